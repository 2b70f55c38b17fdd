import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listenHost } from "@/connect/bridge";
import { connectHttpClient } from "@/connect/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import { onRequestCreated } from "../request/core";
import { HttpClientCore } from "../request/http_client";
import { readReply } from "../request/reader";
import { RequestService } from "../request/service";
import { WatchScreenModel } from "./model";
import { makeWatchServices } from "./services";

const ok = (data: unknown = null) => JSON.stringify({ code: 0, data, msg: "" });
const fail = (msg: string) => JSON.stringify({ code: 101, data: null, msg });
const folder = () => ok({ file_type: "Directory" });
const file = () => ok({ file_type: "File" });

type Answer = (args: Record<string, unknown>) => string | Promise<string>;

/** Answers held until the test releases them, in call order. */
function held() {
  const waiting: { args: Record<string, unknown>; release: (text: string) => void }[] = [];
  const answer: Answer = (args) => new Promise((resolve) => waiting.push({ args, release: resolve }));
  return { answer, waiting };
}

/** A model over the real client, request service and reply reader, against a fake shell. */
function setup(answers: Record<string, Answer> = {}) {
  const bridge = installFakeBridge({
    fetch_file_profile: ({ path }) => (String(path).endsWith(".txt") ? file() : folder()),
    watch_folder: () => ok(),
    cancel_watch_folder: () => ok(),
    ...answers,
  });
  const client = connectHttpClient(new HttpClientCore());
  const service = new RequestService({ process: readReply });
  const tips: string[][] = [];
  const model = new WatchScreenModel({
    app: { tip: (tip) => tips.push(tip.text) },
    services: makeWatchServices(service),
    listen: listenHost,
    client,
    clock: () => new Date(2024, 0, 2, 3, 4, 5).getTime(),
  });
  const zone = model.ui.$dragZone;
  const drop = (...paths: string[]) => zone.handleDrop(paths);
  const commands = () => bridge.calls.map((c) => `${c.command} ${Object.values(c.args).join(",")}`);
  return { bridge, model, zone, tips, drop, commands };
}

/** Lets every request in flight reach its 800 ms floor and answer. */
const settle = () => vi.advanceTimersByTimeAsync(800);

/** Waits for an operation that makes a request. */
async function finish(operation: Promise<unknown>) {
  await settle();
  await operation;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  onRequestCreated(null);
});

describe("a drop", () => {
  it.each([
    { paths: [], tip: ["请拖动文件夹到此处"] },
    { paths: ["/a", "/b"], tip: ["暂支持单个文件夹"] },
  ])("of $paths.length paths tips $tip, clears the zone and keeps folder, watch and list", async ({ paths, tip }) => {
    const { model, zone, tips, drop, bridge } = setup();
    drop("/kept");
    await settle();
    await finish(model.start());
    bridge.fire("data", { change_type: "修改文件", paths: ["/kept/x"] });
    zone.handleDragover();
    tips.length = 0;

    drop(...paths);
    await settle();
    expect(tips).toEqual([tip]);
    expect(zone.state).toEqual({ hovering: false, selected: false, files: [] });
    expect(model.folder).toBe("/kept");
    expect(model.watching).toBe(true);
    expect(model.messages.length).toBe(1);
  });

  it.each([
    { what: "a folder", path: "/data", folder: "/data", tips: [], selected: true },
    { what: "a file", path: "/data/a.txt", folder: "", tips: [["暂不支持监听文件"]], selected: false },
  ])("of $what empties the list and ends with folder '$folder'", async ({ path, folder, tips: expected, selected }) => {
    const { model, zone, tips, drop, bridge, commands } = setup();
    bridge.fire("data", { change_type: "创建文件/文件夹", paths: ["/old"] });
    drop(path);
    expect(model.messages.length).toBe(0);
    expect(model.folder).toBe("");
    await vi.advanceTimersByTimeAsync(799);
    expect(model.folder).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect(commands()).toEqual([`fetch_file_profile ${path}`]);
    expect(model.folder).toBe(folder);
    expect(tips).toEqual(expected);
    expect(zone.selected).toBe(selected);
  });

  it("whose profile fails tips the host's message and clears the zone, so the hint shows again", async () => {
    const { model, zone, tips, drop } = setup({ fetch_file_profile: () => fail("file not existing") });
    drop("/gone");
    expect(zone.selected).toBe(true);
    await settle();
    expect(tips).toEqual([["file not existing"]]);
    expect(model.folder).toBe("");
    expect(zone.selected).toBe(false);
  });

  it("takes a profile without file_type as a folder", async () => {
    const { model, drop } = setup({ fetch_file_profile: () => ok({}) });
    drop("/odd");
    await settle();
    expect(model.folder).toBe("/odd");
  });

  it("of folder B while A is watched stops A first, then shows B ready to start", async () => {
    const { model, tips, drop, bridge, commands } = setup();
    drop("/A");
    await settle();
    await finish(model.start());
    bridge.fire("data", { change_type: "修改文件", paths: ["/A/x"] });
    tips.length = 0;

    drop("/B");
    expect(commands().slice(-2)).toEqual(["cancel_watch_folder /A", "fetch_file_profile /B"]);
    expect(model.messages.length).toBe(0);
    expect(model.ui.$btn.state.loading).toBe(true);
    await settle();
    expect(tips).toEqual([["已停止监听", "/A"]]);
    expect(model.folder).toBe("/B");
    expect(model.watching).toBe(false);
    expect(model.ui.$btn.state.loading).toBe(false);
  });

  it("whose stop of the old folder fails leaves watching on beside the new folder", async () => {
    const { model, tips, drop } = setup({ cancel_watch_folder: () => fail("unwatch failed") });
    drop("/A");
    await settle();
    await finish(model.start());
    tips.length = 0;
    drop("/B");
    await settle();
    expect(tips).toEqual([["unwatch failed"]]);
    expect(model.folder).toBe("/B");
    expect(model.watching).toBe(true);
  });
});

describe("the button", () => {
  it("starts with the spinner for at least 800 ms, then stops, each with its tip", async () => {
    const { model, tips, drop, commands } = setup();
    drop("/w");
    await settle();
    const $btn = model.ui.$btn;
    $btn.click();
    expect($btn.state.loading).toBe(true);
    $btn.click();
    await vi.advanceTimersByTimeAsync(799);
    expect($btn.state.loading).toBe(true);
    expect(model.watching).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect($btn.state.loading).toBe(false);
    expect(model.watching).toBe(true);
    expect(tips).toEqual([["开始监听", "/w"]]);

    $btn.click();
    await settle();
    expect(model.watching).toBe(false);
    expect(tips.at(-1)).toEqual(["已停止监听", "/w"]);
    expect(commands()).toEqual(["fetch_file_profile /w", "watch_folder /w", "cancel_watch_folder /w"]);
  });

  it("tips the failure of a start and stays ready", async () => {
    const { model, tips, drop } = setup({ watch_folder: () => fail("watch failed") });
    drop("/w");
    await settle();
    model.ui.$btn.click();
    await settle();
    expect(tips).toEqual([["watch failed"]]);
    expect(model.watching).toBe(false);
  });

  it("shows the refusal of a command the shell does not know as 未知错误", async () => {
    const { model, tips, drop, bridge } = setup();
    drop("/w");
    await settle();
    // The fake refuses commands it has no answer for, with a bare text.
    delete (bridge as unknown as { invoke: unknown }).invoke;
    bridge.invoke = (command) => Promise.reject(`command ${command} not found`);
    model.ui.$btn.click();
    await settle();
    expect(tips).toEqual([["未知错误"]]);
  });
});

describe("start and stop guards", () => {
  it.each([
    { op: "start", prepare: "none", tips: [["没有文件夹"]] },
    { op: "stop", prepare: "none", tips: [["没有文件夹"]] },
    { op: "cancelWatch", prepare: "none", tips: [["没有文件夹"]] },
    { op: "stop", prepare: "ready", tips: [] },
    { op: "start", prepare: "watching", tips: [["已经在监听", "/g"]] },
  ] as const)("$op with $prepare tips $tips and sends nothing", async ({ op, prepare, tips: expected }) => {
    const { model, tips, drop, bridge } = setup();
    if (prepare !== "none") {
      drop("/g");
      await settle();
    }
    if (prepare === "watching") await finish(model.start());
    const sent = bridge.calls.length;
    tips.length = 0;
    await model[op]();
    expect(tips).toEqual(expected);
    expect(bridge.calls.length).toBe(sent);
  });
});

describe("no orphan watch", () => {
  it("a drop during a start waits for it, then stops the started folder", async () => {
    const watch = held();
    const { model, drop, commands, tips } = setup({ watch_folder: watch.answer });
    drop("/A");
    await settle();
    model.ui.$btn.click();
    await vi.advanceTimersByTimeAsync(0);
    drop("/B");
    expect(model.folder).toBe("/A");
    watch.waiting[0].release(ok());
    await settle();
    await settle();
    expect(commands()).toEqual([
      "fetch_file_profile /A",
      "watch_folder /A",
      "cancel_watch_folder /A",
      "fetch_file_profile /B",
    ]);
    expect(tips).toEqual([
      ["开始监听", "/A"],
      ["已停止监听", "/A"],
    ]);
    expect(model.folder).toBe("/B");
    expect(model.watching).toBe(false);
  });

  it("a drop during a stop waits for it and begins no second stop", async () => {
    const { model, drop, commands } = setup();
    drop("/A");
    await settle();
    await finish(model.start());
    model.ui.$btn.click();
    drop("/B");
    await settle();
    await settle();
    expect(commands().filter((c) => c.startsWith("cancel_watch_folder"))).toEqual(["cancel_watch_folder /A"]);
    expect(model.folder).toBe("/B");
    expect(model.watching).toBe(false);
  });

  it("cancelWatch during a start stops the folder once the start has ended", async () => {
    const { model, drop, commands } = setup();
    drop("/A");
    await settle();
    model.ui.$btn.click();
    const cancelled = model.cancelWatch();
    model.dispose();
    await settle();
    await settle();
    await cancelled;
    expect(commands().slice(-2)).toEqual(["watch_folder /A", "cancel_watch_folder /A"]);
    expect(model.watching).toBe(false);
  });
});

describe("overlapping drops", () => {
  it.each([
    { first: "/A", second: "/notes.txt", folder: "", tips: [["暂不支持监听文件"]] },
    { first: "/notes.txt", second: "/B", folder: "/B", tips: [] },
  ])("$first then $second: each path is judged on its own profile", async ({ first, second, folder, tips: expected }) => {
    const { model, drop, commands, tips, zone } = setup();
    drop(first);
    await vi.advanceTimersByTimeAsync(300);
    drop(second);
    await settle();
    await settle();
    expect(commands()).toEqual([`fetch_file_profile ${first}`, `fetch_file_profile ${second}`]);
    expect(model.folder).toBe(folder);
    expect(tips).toEqual(expected);
    expect(zone.selected).toBe(folder !== "");
  });
});

describe("changes from the host", () => {
  it("are listed newest first, in any state, and the list keeps every entry", async () => {
    const { model, bridge } = setup();
    const seen: number[] = [];
    model.onChange((s) => seen.push(s.messages.length));
    for (let i = 0; i < 5000; i += 1) bridge.fire("data", { change_type: "创建文件/文件夹", paths: [`/n/${i}`] });
    bridge.fire("data", { change_type: "删除文件/文件夹", paths: ["/n/last"] });
    expect(model.messages.length).toBe(5001);
    expect(model.messages.at(0)).toMatchObject({ type: "删除文件/文件夹", paths: ["/n/last"], time: "2024/01/02 03:04:05" });
    expect(model.messages.at(5000)?.paths).toEqual(["/n/0"]);
    expect(seen.length).toBe(5001);
  });

  it("keep each snapshot as it was when published", () => {
    const { model, bridge } = setup();
    const snapshots: ReturnType<typeof model.messages.toArray>[] = [];
    const views: (typeof model.messages)[] = [];
    model.onChange((s) => views.push(s.messages));
    bridge.fire("data", { change_type: "修改文件", paths: ["/1"] });
    snapshots.push(views[0].toArray());
    bridge.fire("data", { change_type: "修改文件名称", paths: ["/2", "/3"] });
    expect(views[0].toArray()).toEqual(snapshots[0]);
    expect(views[1].toArray().map((e) => e.paths)).toEqual([["/2", "/3"], ["/1"]]);
  });

  it.each([
    ["an empty label", { change_type: "", paths: ["/x"] }],
    ["no label", { paths: ["/x"] }],
    ["a label that is no text", { change_type: 3, paths: ["/x"] }],
    ["no payload", null],
    ["a bare text", "创建文件/文件夹"],
  ])("with %s add nothing", (_what, payload) => {
    const { model, bridge } = setup();
    const published = vi.fn();
    model.onChange(published);
    bridge.fire("data", payload);
    expect(model.messages.length).toBe(0);
    expect(published).not.toHaveBeenCalled();
  });

  it("keep only the text paths of a crafted payload", () => {
    const { model, bridge } = setup();
    bridge.fire("data", { change_type: "修改文件", paths: ["/ok", 5, null] });
    bridge.fire("data", { change_type: "修改文件", paths: "/not-a-list" });
    expect(model.messages.toArray().map((e) => e.paths)).toEqual([[], ["/ok"]]);
  });
});

describe("dispose", () => {
  it("withdraws the drop and data subscriptions", async () => {
    const { model, bridge, zone, tips } = setup();
    expect(bridge.listenerCount("data")).toBe(1);
    model.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.listenerCount("data")).toBe(0);
    zone.handleDrop(["/late"]);
    bridge.fire("data", { change_type: "修改文件", paths: ["/x"] });
    await settle();
    expect(bridge.calls).toEqual([]);
    expect(tips).toEqual([]);
    expect(model.messages.length).toBe(0);
  });
});

describe("the arrival time", () => {
  it("is the local time of each change, to the second", async () => {
    vi.setSystemTime(new Date(2024, 0, 2, 3, 4, 5, 900));
    installFakeBridge({});
    const model = new WatchScreenModel({
      app: { tip() {} },
      services: makeWatchServices(new RequestService({ process: readReply })),
      listen: listenHost,
      client: new HttpClientCore(),
    });
    const fire = (path: string) => window.__tallowby__.emit("data", { change_type: "修改文件", paths: [path] });
    fire("/a");
    vi.setSystemTime(new Date(2024, 0, 2, 3, 4, 6, 100));
    fire("/b");
    vi.setSystemTime(new Date(2024, 11, 31, 23, 59, 59));
    fire("/c");
    expect(model.messages.toArray().map((e) => e.time)).toEqual([
      "2024/12/31 23:59:59",
      "2024/01/02 03:04:06",
      "2024/01/02 03:04:05",
    ]);
  });
});

describe("the watched folder's fate", () => {
  it.each([
    {
      fate: { path: "/r/a/w", reason: "moved", new_path: "/r/b/w", ended: false },
      folder: "/r/b/w",
      watching: true,
      tip: ["监听的文件夹已移动到 /r/b/w"],
    },
    {
      fate: { path: "/r/a/w/", reason: "deleted", new_path: "", ended: true },
      folder: "/r/a/w",
      watching: false,
      tip: ["监听的文件夹已被删除", "/r/a/w/"],
    },
    {
      fate: { path: "/r/a/w", reason: "moved-away", new_path: "", ended: true },
      folder: "/r/a/w",
      watching: false,
      tip: ["监听的文件夹已被移走", "/r/a/w"],
    },
    {
      fate: { path: "/r/a/w", reason: "unreadable", new_path: "", ended: false },
      folder: "/r/a/w",
      watching: true,
      tip: ["无法读取 /r/a/w"],
    },
    { fate: { path: "/r/a/w", reason: "readable", new_path: "", ended: false }, folder: "/r/a/w", watching: true, tip: null },
    // Not the folder shown, or not a fate: nothing changes.
    { fate: { path: "/other", reason: "deleted", new_path: "", ended: true }, folder: "/r/a/w", watching: true, tip: null },
    { fate: { path: "/r/a/w", reason: "moved", new_path: "", ended: false }, folder: "/r/a/w", watching: true, tip: null },
    { fate: { path: "/r/a/w", reason: "eaten", ended: true }, folder: "/r/a/w", watching: true, tip: null },
    { fate: "deleted", folder: "/r/a/w", watching: true, tip: null },
  ])("$fate.reason of $fate.path shows $folder, watching $watching", async ({ fate, folder, watching, tip }) => {
    const { model, tips, drop, bridge } = setup();
    drop("/r/a/w");
    await settle();
    await finish(model.start());
    const seen: boolean[] = [];
    model.onChange((s) => seen.push(s.watching));
    tips.length = 0;

    bridge.fire("watched-folder", fate);
    expect(model.folder).toBe(folder);
    expect(model.watching).toBe(watching);
    expect(tips).toEqual(tip ? [tip] : []);
    if (!watching) expect(seen).toContain(false);
  });

  it("is ignored once the watch was stopped, and a start goes to the folder's new path", async () => {
    const { model, tips, drop, bridge, commands } = setup();
    drop("/r/a/w");
    await settle();
    await finish(model.start());
    bridge.fire("watched-folder", { path: "/r/a/w", reason: "moved", new_path: "/r/b/w", ended: false });
    await finish(model.stop());
    tips.length = 0;
    bridge.fire("watched-folder", { path: "/r/b/w", reason: "deleted", new_path: "", ended: true });
    expect(tips).toEqual([]);
    await finish(model.start());
    expect(commands()).toEqual(expect.arrayContaining(["cancel_watch_folder /r/b/w", "watch_folder /r/b/w"]));
  });
});
