import { beforeEach, describe, expect, it, vi } from "vitest";
import { RequestCore } from "@/domain/request/core";
import { HttpClientCore } from "@/domain/request/http_client";
import { readReply } from "@/domain/request/reader";
import { RequestService } from "@/domain/request/service";
import { installFakeBridge } from "@/test/fake-bridge";
import { connectHttpClient } from "./http_client";

const service = new RequestService({ hostnames: { dev: "", test: "", prod: "" }, process: readReply });
const watchFolder = (path: string) => service.post<null>("watch_folder", { pathToWatch: path });

beforeEach(() => {
  vi.useFakeTimers();
});

describe("connectHttpClient", () => {
  it("calls the host command named by the url with the body as argument record, and nothing else", async () => {
    const bridge = installFakeBridge({ fetch_file_profile: () => "reply text" });
    const client = connectHttpClient(new HttpClientCore({ headers: { Authorization: "t" } }));
    const r = await client.post("fetch_file_profile", { path: "/a" }, { id: "3" });
    expect(r.data).toBe("reply text");
    expect(bridge.calls).toEqual([{ command: "fetch_file_profile", args: { path: "/a" } }]);
    await client.get("fetch_file_profile");
    expect(bridge.calls[1].args).toEqual({});
  });

  it("without the shell the call fails with a clear message", async () => {
    const client = connectHttpClient(new HttpClientCore());
    const r = await client.post("watch_folder", {});
    expect(r.error?.message).toMatch(/__tallowby__/);
  });
});

describe("a request through the bridge", () => {
  it.each([
    ["a success", () => '{"code":0,"data":null,"msg":""}', null, undefined],
    ["a failure envelope", () => '{"code":101,"data":null,"msg":"watch failed"}', "watch failed", 101],
    ["a refusal with a bare text", undefined, "未知错误", undefined],
  ])("ends %s after at least 800 ms", async (_label, answer, message, code) => {
    const bridge = installFakeBridge(answer ? { watch_folder: answer } : {});
    const client = connectHttpClient(new HttpClientCore());
    const request = new RequestCore(watchFolder, { client });
    const done = vi.fn();
    request.run("/tmp/w").then(done);
    await vi.advanceTimersByTimeAsync(799);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    const r = done.mock.calls[0][0];
    expect(bridge.calls).toEqual([{ command: "watch_folder", args: { pathToWatch: "/tmp/w" } }]);
    expect(r.error?.message ?? null).toBe(message);
    expect(r.error?.code).toBe(code);
    expect(request.loading).toBe(false);
  });
});
