import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BaseDomain } from "../base";
import { Result } from "../result";
import { onRequestCreated, RequestCore } from "./core";
import { HttpClientCore, type HttpRequest } from "./http_client";
import { readReply } from "./reader";
import { RequestService } from "./service";

const service = new RequestService({ process: readReply });
const watchFolder = (path: string) => service.post<null>("watch_folder", { pathToWatch: path });
const fetchProfile = (path: string) => service.post<{ file_type: string }>("fetch_file_profile", { path });

/** A client whose transport answers when the test says so. */
function deferredClient() {
  const client = new HttpClientCore();
  const requests: HttpRequest[] = [];
  const answers: { resolve: (text: string) => void; reject: (reason: unknown) => void }[] = [];
  client.fetch = (request) => {
    requests.push(request);
    return new Promise((resolve, reject) => {
      answers.push({ resolve: (text) => resolve({ data: text }), reject });
    });
  };
  return { client, requests, answers };
}

/** Records every event id of the request, with the payload of the loading events. */
function record(request: BaseDomain<any>) {
  const events: unknown[] = [];
  request._emitter.on("*", (name: unknown, payload: unknown) => {
    events.push(name === 2 ? `2:${payload}` : name);
  });
  return events;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  onRequestCreated(null);
});

describe("RequestCore run", () => {
  it("a successful reply gives the events in order and stores the response", async () => {
    const { client, answers, requests } = deferredClient();
    const request = new RequestCore(fetchProfile, { client });
    const events = record(request);
    const done = request.run("/tmp/a");
    expect(events).toEqual(["2:true", 7, 0]);
    expect(request.loading).toBe(true);
    answers[0].resolve('{"code":0,"data":{"file_type":"Directory"},"msg":""}');
    await vi.advanceTimersByTimeAsync(800);
    const r = await done;
    expect(events).toEqual(["2:true", 7, 0, "2:false", 7, 5, 3, 7, 8]);
    expect(r).toEqual({ data: { file_type: "Directory" }, error: null });
    expect(request.state).toEqual({ loading: false, error: null, response: { file_type: "Directory" } });
    expect(requests[0]).toMatchObject({
      url: "fetch_file_profile",
      method: "POST",
      data: { path: "/tmp/a" },
      id: request.id,
    });
  });

  it("a failure reply gives code, message and data to the caller and the failure handlers", async () => {
    const { client, answers } = deferredClient();
    const failed = vi.fn();
    const request = new RequestCore(watchFolder, { client, onFailed: failed });
    const events = record(request);
    const done = request.run("/tmp/a");
    answers[0].resolve('{"code":900,"data":{"why":1},"msg":"token expired"}');
    await vi.advanceTimersByTimeAsync(800);
    const r = await done;
    expect(events).toEqual(["2:true", 7, 0, "2:false", 7, 5, 4, 7]);
    expect(r.error?.message).toBe("token expired");
    expect(r.error?.code).toBe(900);
    expect(r.data).toEqual({ why: 1 });
    expect(failed).toHaveBeenCalledWith(r.error);
    expect(request.error).toBe(r.error);
    expect(request.response).toBeNull();
  });

  it("a fast answer still completes only after 800 ms", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(watchFolder, { client });
    const success = vi.fn();
    request.onSuccess(success);
    const done = request.run("/a");
    await vi.advanceTimersByTimeAsync(50);
    answers[0].resolve('{"code":0,"data":null,"msg":""}');
    await vi.advanceTimersByTimeAsync(749);
    expect(request.loading).toBe(true);
    expect(success).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(request.loading).toBe(false);
    expect(success).toHaveBeenCalledTimes(1);
  });

  it("a slow answer completes when it arrives", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(watchFolder, { client });
    const done = vi.fn();
    request.run("/a").then(done);
    await vi.advanceTimersByTimeAsync(2000);
    expect(done).not.toHaveBeenCalled();
    answers[0].resolve('{"code":0,"data":null,"msg":""}');
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalled();
  });

  it("with delay null it completes with the answer", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(watchFolder, { client, delay: null });
    const done = request.run("/a");
    answers[0].resolve('{"code":0,"data":"ok","msg":""}');
    const r = await done;
    expect(r.data).toBe("ok");
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["no service", undefined, true, "缺少 service"],
    ["a service that is no function", "watch_folder", true, "service 不是函数"],
    ["no client", watchFolder, false, "缺少 client"],
  ])("with %s it fails without a change or an event", async (_label, svc, withClient, message) => {
    const { client } = deferredClient();
    const request = new RequestCore(svc as typeof watchFolder, withClient ? { client } : {});
    const events = record(request);
    const r = await request.run("/a");
    expect(r.error?.message).toBe(message);
    expect(events).toEqual([]);
    expect(request.loading).toBe(false);
  });

  it("a run while a call is in flight joins it: one command, no events, the same outcome", async () => {
    const { client, answers, requests } = deferredClient();
    const request = new RequestCore(fetchProfile, { client });
    const first = request.run("/a");
    const events = record(request);
    const second = request.run("/b");
    answers[0].resolve('{"code":0,"data":{"file_type":"File"},"msg":""}');
    await vi.advanceTimersByTimeAsync(800);
    const [r1, r2] = await Promise.all([first, second]);
    expect(requests).toHaveLength(1);
    expect(r2).toEqual(r1);
    expect(r2.data).toEqual({ file_type: "File" });
    // Only the first call reports.
    expect(events.filter((e) => e === 3)).toHaveLength(1);
  });

  it("a run joining a call that fails gets the failure, not a success", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(watchFolder, { client });
    const first = request.run("/a");
    const second = request.run("/a");
    answers[0].resolve('{"code":101,"data":null,"msg":"watch failed"}');
    await vi.advanceTimersByTimeAsync(800);
    expect((await first).error?.message).toBe("watch failed");
    expect((await second).error?.message).toBe("watch failed");
  });

  it("a new run after the call ended sends a new command and resets the state first", async () => {
    const { client, answers, requests } = deferredClient();
    const request = new RequestCore(watchFolder, { client, delay: null });
    const first = request.run("/a");
    answers[0].resolve('{"code":101,"data":null,"msg":"watch failed"}');
    await first;
    expect(request.error?.message).toBe("watch failed");
    const second = request.run("/a");
    expect(request.error).toBeNull();
    answers[1].resolve('{"code":0,"data":null,"msg":""}');
    await second;
    expect(requests).toHaveLength(2);
  });

  it("a CANCEL failure emits canceled only and leaves the error unset", async () => {
    const { client, answers } = deferredClient();
    const failed = vi.fn();
    const request = new RequestCore(watchFolder, {
      client,
      delay: null,
      onFailed: failed,
      process: () => Result.Err("stopped", "CANCEL"),
    });
    const events = record(request);
    const done = request.run("/a");
    answers[0].resolve('{"code":0,"data":null,"msg":""}');
    const r = await done;
    expect(r.error?.code).toBe("CANCEL");
    expect(events).toEqual(["2:true", 7, 0, "2:false", 7, 5, 6]);
    expect(failed).not.toHaveBeenCalled();
    expect(request.error).toBeNull();
  });

  it("the process option transforms the read reply", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(fetchProfile, {
      client,
      delay: null,
      process: (r) => (r.error ? r : Result.Ok({ file_type: r.data.file_type.toLowerCase() })),
    });
    const done = request.run("/a");
    answers[0].resolve('{"code":0,"data":{"file_type":"File"},"msg":""}');
    expect((await done).data).toEqual({ file_type: "file" });
  });

  it("an unknown method fails without calling the client and ends idle", async () => {
    const { client, requests } = deferredClient();
    const request = new RequestCore(() => ({ ...service.get("x"), method: "PUT" }), { client });
    const events = record(request);
    const r = await request.run();
    expect(r.error?.message).toBe("未知的 method 'PUT'");
    expect(requests).toHaveLength(0);
    expect(request.loading).toBe(false);
    expect(events).toEqual(["2:true", 7, 0, "2:false", 7]);
  });

  it.each([
    ["a service that throws an error", () => { throw new TypeError("bad path"); }, undefined, "bad path", ["2:true", 7, 0, "2:false", 7, 4, 7]],
    ["a service that throws a bare text", () => { throw "no path"; }, undefined, "no path", ["2:true", 7, 0, "2:false", 7, 4, 7]],
    [
      "a process option that throws",
      watchFolder,
      () => { throw new Error("cannot read"); },
      "cannot read",
      ["2:true", 7, 0, "2:false", 7, 5, 4, 7],
    ],
  ])("%s gives a failed Result, ends loading and lets a later run through", async (_label, svc, process, message, order) => {
    const { client, answers, requests } = deferredClient();
    const failed = vi.fn();
    const request = new RequestCore(svc as typeof watchFolder, { client, delay: null, onFailed: failed, process });
    const events = record(request);
    const done = request.run("/a");
    answers[0]?.resolve('{"code":0,"data":null,"msg":""}');
    const r = await done;
    expect(r.error?.message).toBe(message);
    expect(request.loading).toBe(false);
    expect(request.error).toBe(r.error);
    expect(failed).toHaveBeenCalledWith(r.error);
    expect(events).toEqual(order);
    // The request is idle again: the next run sends its own command.
    request.service = watchFolder;
    request.process = undefined;
    const next = request.run("/b");
    answers.at(-1)!.resolve('{"code":0,"data":"ok","msg":""}');
    expect((await next).data).toBe("ok");
    expect(requests.at(-1)).toMatchObject({ data: { pathToWatch: "/b" } });
  });

  it("a GET passes the url with its query text to the client", async () => {
    const { client, requests } = deferredClient();
    const request = new RequestCore(() => service.get("/api/admin/user/profile", { id: "a b" }), { client });
    request.run();
    expect(requests[0]).toMatchObject({ url: "/api/admin/user/profile?id=a%20b", method: "GET" });
  });
});

describe("RequestCore state", () => {
  it("has the decimal text of a unique number as id", () => {
    const a = new RequestCore(watchFolder);
    const b = new RequestCore(watchFolder);
    expect(a.id).toMatch(/^\d+$/);
    expect(Number(b.id)).toBeGreaterThan(Number(a.id));
  });

  it("a truthy defaultResponse is the response until a call succeeds, and again at each call", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(fetchProfile, { client, delay: null, defaultResponse: { file_type: "?" } });
    expect(request.response).toEqual({ file_type: "?" });
    request.clear();
    const done = request.run("/a");
    expect(request.response).toEqual({ file_type: "?" });
    answers[0].resolve('{"code":0,"data":{"file_type":"File"},"msg":""}');
    await done;
    expect(request.response).toEqual({ file_type: "File" });
  });

  it("clear and modifyResponse emit state and response; modifyResponse on null emits nothing", () => {
    const request = new RequestCore(fetchProfile);
    const events = record(request);
    request.modifyResponse((r) => r);
    expect(events).toEqual([]);
    request.response = { file_type: "File" };
    request.modifyResponse(() => ({ file_type: "Directory" }));
    expect(request.response).toEqual({ file_type: "Directory" });
    request.clear();
    expect(request.response).toBeNull();
    expect(events).toEqual([7, 8, 7, 8]);
  });

  it("onFailed with override drops the failure handlers subscribed before; onError does not", async () => {
    const { client, answers } = deferredClient();
    const request = new RequestCore(watchFolder, { client, delay: null });
    const early = vi.fn();
    const replacing = vi.fn();
    const added = vi.fn();
    request.onFailed(early);
    request.onFailed(replacing, { override: true });
    request.onError(added);
    const done = request.run("/a");
    answers[0].resolve('{"code":101,"data":null,"msg":"watch failed"}');
    await done;
    expect(early).not.toHaveBeenCalled();
    expect(replacing).toHaveBeenCalledTimes(1);
    expect(added).toHaveBeenCalledTimes(1);
  });

  it("cancel without a client fails; with one it asks the client for this id", () => {
    expect(new RequestCore(watchFolder).cancel().error?.message).toBe("缺少 client");
    const { client } = deferredClient();
    const cancel = vi.spyOn(client, "cancel");
    const request = new RequestCore(watchFolder, { client });
    const r = request.cancel();
    expect(cancel).toHaveBeenCalledWith(request.id);
    expect(r.error?.message).toBe("请在 connect 中实现 cancel 方法");
  });
});

describe("onRequestCreated", () => {
  it("hands every later request to the hook, after the option handlers, and only the last hook", () => {
    const { client } = deferredClient();
    const before = new RequestCore(watchFolder);
    const first = vi.fn();
    const second = vi.fn((request: RequestCore<any>) => {
      request.client ??= client;
    });
    onRequestCreated(first);
    onRequestCreated(second);
    const made = new RequestCore(watchFolder, { onFailed: () => {} });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(made);
    expect(made.client).toBe(client);
    expect(before.client).toBeUndefined();
    expect(made.listeners[4]).toHaveLength(1);
  });
});
