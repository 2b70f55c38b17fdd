import { describe, expect, it, vi } from "vitest";
import { Result } from "../result";
import { HttpClientCore } from "./http_client";
import { readReply } from "./reader";
import { RequestService } from "./service";

describe("RequestService", () => {
  const hostnames = { dev: "http://dev", test: "http://test", prod: "http://prod" };

  it.each([
    ["dev", "http://dev"],
    ["test", "http://test"],
    ["beta", "http://prod"],
    ["prod", "http://prod"],
    ["staging", "http://prod"],
    ["toString", "http://prod"],
  ])("setEnv %s gives the host name %s and records the name", (env, hostname) => {
    const service = new RequestService({ hostnames });
    service.setEnv(env);
    expect(service.getHostname()).toBe(hostname);
    expect(service.getEnv()).toBe(env);
  });

  it("an unknown environment keeps a host name set by hand", () => {
    const service = new RequestService({ hostnames });
    service.setHostname("http://mine");
    service.setEnv("staging");
    expect(service.getHostname()).toBe("http://mine");
  });

  it("builds a POST payload whose shared headers win over the call's", () => {
    const service = new RequestService({ headers: { Authorization: "t1" }, process: readReply });
    const payload = service.post("watch_folder", { pathToWatch: "/a" }, { headers: { Authorization: "mine", X: "1" } });
    expect(payload).toEqual({
      hostname: "",
      url: "watch_folder",
      method: "POST",
      body: { pathToWatch: "/a" },
      headers: { Authorization: "t1", X: "1" },
      process: readReply,
    });
    expect(service.post("cancel_watch_folder").body).toEqual({});
  });

  it("builds a GET payload with the query text in the url", () => {
    const service = new RequestService();
    expect(service.get("/profile", { a: 1, b: undefined }).url).toBe("/profile?a=1");
    expect(service.get("/profile").url).toBe("/profile");
  });

  it("edits the shared headers", () => {
    const service = new RequestService({ headers: { A: "1" } });
    service.appendHeaders({ B: "2" });
    service.deleteHeaders("A");
    expect(service.getHeaders()).toEqual({ B: "2" });
    service.setHeaders({ C: "3" });
    expect(service.post("x").headers).toEqual({ C: "3" });
  });

  it("logs its steps only when debugging", () => {
    const log = vi.spyOn(console, "log");
    const service = new RequestService();
    service.setEnv("dev");
    expect(log).not.toHaveBeenCalled();
    service.setDebug(true);
    service.setEnv("dev");
    expect(log).toHaveBeenCalledWith("[REQUEST]utils - setEnv", "dev");
  });
});

describe("HttpClientCore", () => {
  it("hands fetch the request record and answers with its data", async () => {
    const client = new HttpClientCore({ hostname: "h/", headers: { A: "1", B: "1" } });
    const fetch = vi.fn(async () => ({ data: "reply" }));
    client.fetch = fetch;
    expect(await client.post("cmd", { x: 1 }, { id: "9", headers: { B: "2" } })).toEqual(Result.Ok("reply"));
    await client.get("list", { q: "a b" }, { id: "9" });
    expect(fetch.mock.calls).toEqual([
      [{ url: "h/cmd", method: "POST", data: { x: 1 }, id: "9", headers: { A: "1", B: "2" } }],
      [{ url: "h/list?q=a%20b", method: "GET", id: "9", headers: { A: "1", B: "1" } }],
    ]);
  });

  it.each([
    ["an Error", new Error("refused"), "refused"],
    ["a bare text", "command not found", "未知错误"],
    ["nothing", undefined, "未知错误"],
  ])("turns a rejection with %s into a failure", async (_label, reason, message) => {
    const client = new HttpClientCore();
    client.fetch = () => Promise.reject(reason);
    const r = await client.post("cmd");
    expect(r.error?.message).toBe(message);
    expect(r.error?.code).toBeUndefined();
  });

  it("unbridged, it answers an empty record and says so", async () => {
    const log = vi.spyOn(console, "log");
    const r = await new HttpClientCore().post("cmd");
    expect(r).toEqual(Result.Ok({}));
    expect(log).toHaveBeenCalledWith("请在 connect 中实现 fetch 方法");
  });
});

describe("readReply", () => {
  it.each([
    ["code 0", '{"code":0,"data":{"file_type":"File"},"msg":""}', null, undefined, { file_type: "File" }],
    ["code 101", '{"code":101,"data":null,"msg":"watch failed"}', "watch failed", 101, null],
    ["code 900 with data", '{"code":900,"data":[1],"msg":"expired"}', "expired", 900, [1]],
    ["code as text", '{"code":"0","data":1,"msg":"odd"}', "odd", "0", 1],
    ["no msg", '{"code":101,"data":null}', "未知错误", 101, null],
    ["an envelope that is already parsed", { code: 0, data: 5, msg: "" }, null, undefined, 5],
  ])("reads %s", (_label, reply, message, code, data) => {
    const r = readReply(Result.Ok(reply));
    expect(r.error?.message ?? null).toBe(message);
    expect(r.error?.code).toBe(code);
    expect(r.data).toEqual(data);
  });

  it.each([
    ["not json", "oops", /JSON/],
    ["cut short", '{"code":0,', /JSON/],
    ["a bare number", "5", /not an envelope/],
    ["null", "null", /not an envelope/],
    ["a list", "[]", /not an envelope/],
  ])("on a reply that is %s tells the user 未知错误 and keeps the reason for the console", (_label, reply, reason) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const r = readReply(Result.Ok(reply));
    expect(r.error?.message).toBe("未知错误");
    expect(r.data).toBeNull();
    expect(error).toHaveBeenCalledWith("[DOMAIN]request/reader - unreadable reply", expect.stringMatching(reason), reply);
  });

  it("passes a transport failure on as a failure with its message only", () => {
    const r = readReply(Result.Err("refused", 3, "d"));
    expect(r.error?.message).toBe("refused");
    expect(r.error?.code).toBeUndefined();
    expect(r.data).toBeNull();
  });
});
