import { describe, expect, it } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import { HttpClientCore } from "../request/http_client";
import { RequestService } from "../request/service";
import { readReply } from "../request/reader";
import type { ChangeEntry } from "./change-list";
import { parseCsv, parseJsonLines } from "./export";
import { ListToolsCore, makeListToolServices } from "./list-tools";

const ok = (data: unknown = "") => JSON.stringify({ code: 0, data, msg: "" });
const failed = (msg: string) => JSON.stringify({ code: 101, data: "", msg });

const ENTRIES: ChangeEntry[] = [
  { id: 2, type: "删除文件/文件夹", paths: ["/w/照片,1"], time: "2024/01/02 03:04:06" },
  { id: 1, type: "重命名", paths: ["/w/a", "/w/b"], time: "2024/01/02 03:04:05" },
];

function setUp(answers: Parameters<typeof installFakeBridge>[0], clipboard = async (_text: string) => {}) {
  const bridge = installFakeBridge(answers);
  const tips: string[][] = [];
  let cleared = 0;
  const tools = new ListToolsCore({
    app: { tip: (tip) => tips.push(tip.text) },
    client: connectHttpClient(new HttpClientCore()),
    services: makeListToolServices(new RequestService({ process: readReply })),
    clearList: () => {
      cleared += 1;
    },
    writeClipboard: clipboard,
    now: () => new Date(2026, 0, 2, 3, 4, 5),
  });
  return { bridge, tips, tools, cleared: () => cleared };
}

describe("ListToolsCore clear", () => {
  it.each([
    { total: 0, asks: false },
    { total: 1000, asks: false },
    { total: 1001, asks: true },
  ])("with $total entries asks first: $asks", ({ total, asks }) => {
    const { tools, cleared } = setUp({});
    tools.requestClear(total);
    expect(tools.confirmingClear).toBe(asks);
    expect(cleared()).toBe(asks ? 0 : 1);
    if (asks) {
      tools.cancelClear();
      expect(cleared()).toBe(0);
      tools.confirmClear();
      expect(cleared()).toBe(0);
      tools.requestClear(total);
      tools.confirmClear();
      expect(cleared()).toBe(1);
      expect(tools.confirmingClear).toBe(false);
    }
  });
});

describe("ListToolsCore export", () => {
  it.each([
    { path: "/tmp/out.csv", read: (t: string) => parseCsv(t).slice(1).map((r) => r[2]) },
    { path: "/tmp/out.jsonl", read: (t: string) => parseJsonLines(t).flatMap((e) => e.paths) },
  ])("writes what is shown to $path in its format", async ({ path, read }) => {
    let saved: Record<string, unknown> = {};
    const { bridge, tips, tools } = setUp({
      pick_save_path: () => ok(path),
      save_text_file: (args) => {
        saved = args;
        return ok();
      },
    });
    expect(await tools.exportEntries(() => ENTRIES)).toBe(path);
    expect(bridge.calls.map((c) => c.command)).toEqual(["pick_save_path", "save_text_file"]);
    expect(bridge.calls[0].args).toEqual({ suggested_name: "tallowby-20260102-030405.csv" });
    expect(saved.path).toBe(path);
    expect(read(saved.text as string)).toEqual(["/w/照片,1", "/w/a", "/w/b"]);
    expect(tips).toEqual([["已导出 2 条变更", path]]);
    expect(tools.exporting).toBe(false);
  });

  it("writes nothing when the dialog is cancelled", async () => {
    const { bridge, tips, tools } = setUp({ pick_save_path: () => ok("") });
    expect(await tools.exportEntries(() => ENTRIES)).toBe("");
    expect(bridge.calls.map((c) => c.command)).toEqual(["pick_save_path"]);
    expect(tips).toEqual([]);
  });

  it("says why the file could not be written", async () => {
    const { tips, tools } = setUp({
      pick_save_path: () => ok("/ro/out.csv"),
      save_text_file: () => failed("save failed: Permission denied"),
    });
    expect(await tools.exportEntries(() => ENTRIES)).toBe("");
    expect(tips.at(-1)).toEqual(["导出失败", "save failed: Permission denied"]);
    expect(tools.exporting).toBe(false);
  });

  it("says so when nothing is shown", async () => {
    const { bridge, tips, tools } = setUp({ pick_save_path: () => ok("/tmp/x.csv") });
    await tools.exportEntries(() => []);
    expect(bridge.calls.map((c) => c.command)).toEqual(["pick_save_path"]);
    expect(tips).toEqual([["没有可导出的变更"]]);
  });
});

describe("ListToolsCore reveal and copy", () => {
  it.each([
    { reply: ok(), ok: true, tips: [] },
    { reply: failed("file not existing"), ok: false, tips: [["文件已不存在", "/w/a"]] },
    { reply: failed("not inside the watched folder"), ok: false, tips: [["只能显示监听中的文件夹里的文件", "/w/a"]] },
    { reply: failed("no file manager"), ok: false, tips: [["无法在文件管理器中显示", "no file manager"]] },
  ])("reveal answered $reply", async ({ reply, ok: want, tips: wantTips }) => {
    const { bridge, tips, tools } = setUp({ reveal_path: () => reply });
    expect(await tools.reveal("/w/a")).toBe(want);
    expect(bridge.calls).toEqual([{ command: "reveal_path", args: { path: "/w/a" } }]);
    expect(tips).toEqual(wantTips);
  });

  it("reveals each of two quick requests for its own path", async () => {
    const { bridge, tools } = setUp({ reveal_path: () => ok() });
    await Promise.all([tools.reveal("/w/a"), tools.reveal("/w/b")]);
    expect(bridge.calls.map((c) => c.args.path)).toEqual(["/w/a", "/w/b"]);
  });

  it.each([
    { clipboard: async () => {}, tips: [["已复制", "/w/照片"]] },
    {
      clipboard: async () => {
        throw new Error("denied");
      },
      tips: [["复制失败", "denied"]],
    },
  ])("copy tells what happened: $tips", async ({ clipboard, tips: want }) => {
    const copied: string[] = [];
    const { tips, tools } = setUp({}, async (text) => {
      copied.push(text);
      await clipboard();
    });
    await tools.copy("/w/照片");
    expect(copied).toEqual(["/w/照片"]);
    expect(tips).toEqual(want);
  });
});
