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
import { DEFAULT_IGNORE_PATTERNS, makeSessionServices, patternLines, SessionSettings, type SessionStore } from "./session";

const ok = (data: unknown = "") => JSON.stringify({ code: 0, data, msg: "" });
const fail = (msg: string) => JSON.stringify({ code: 101, data: "", msg });

type Answer = (args: Record<string, unknown>) => string | Promise<string>;

function setup(answers: Record<string, Answer> = {}, stored: Record<string, unknown> = {}) {
  const bridge = installFakeBridge({
    fetch_file_profile: ({ path }) => ok({ file_type: String(path).endsWith(".txt") ? "File" : "Directory" }),
    watch_folder: () => ok(),
    cancel_watch_folder: () => ok(),
    set_change_sound: () => ok(),
    set_ignore_patterns: ({ patterns }) => {
      const bad = (patterns as string[]).find((p) => p.includes("["));
      return bad ? fail(`bad ignore pattern "${bad}": a character class "[" in it is not closed with "]"`) : ok();
    },
    pick_folder: () => ok("/chosen"),
    start_arguments: () => ok({ folder: "", watch: false }),
    ...answers,
  });
  const client = connectHttpClient(new HttpClientCore());
  const service = new RequestService({ process: readReply });
  const kept: Record<string, unknown> = { ...stored };
  const writes: [string, unknown][] = [];
  const store: SessionStore = {
    get: (name) => kept[name],
    set: (name: string, value: unknown) => {
      kept[name] = value;
      writes.push([name, value]);
    },
  };
  const settings = new SessionSettings({ services: makeSessionServices(service), store, client });
  const tips: string[][] = [];
  const model = new WatchScreenModel({
    app: { tip: (tip) => tips.push(tip.text) },
    services: makeWatchServices(service),
    listen: listenHost,
    client,
  });
  const commands = () => bridge.calls.map((c) => `${c.command} ${JSON.stringify(c.args)}`);
  return { bridge, settings, model, tips, writes, commands };
}

async function finish<T>(operation: Promise<T>): Promise<T> {
  await vi.advanceTimersByTimeAsync(5000);
  return operation;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  onRequestCreated(null);
});

describe("the kept choices", () => {
  it("start from the defaults and reach the host at start-up", async () => {
    const { settings, commands } = setup();
    expect(settings.state).toMatchObject({ sound: true, patterns: DEFAULT_IGNORE_PATTERNS });
    await finish(settings.applyStored());
    expect(commands()).toEqual([
      'set_change_sound {"enabled":true}',
      'set_ignore_patterns {"patterns":[".git/","node_modules/"]}',
    ]);
  });

  it("are read back from storage, and a malformed record falls back to the defaults", async () => {
    const { settings, commands } = setup({}, { sound: false, ignore: ["build/"] });
    expect(settings.state).toMatchObject({ sound: false, patterns: ["build/"] });
    await finish(settings.applyStored());
    expect(commands()).toEqual(['set_change_sound {"enabled":false}', 'set_ignore_patterns {"patterns":["build/"]}']);
    expect(setup({}, { sound: "no", ignore: [1] }).settings.state).toMatchObject({ sound: true, patterns: DEFAULT_IGNORE_PATTERNS });
  });

  it("keep the sound choice only once the host took it", async () => {
    let refuse = true;
    const { settings, writes } = setup({ set_change_sound: () => (refuse ? Promise.reject("host gone") : ok()) });
    await finish(settings.toggleSound());
    expect(settings.state.sound).toBe(true);
    expect(writes).toEqual([]);
    refuse = false;
    await finish(settings.toggleSound());
    expect(settings.state.sound).toBe(false);
    expect(writes).toEqual([["sound", false]]);
  });

  it("refuse a bad pattern with the host's message and keep the patterns in force", async () => {
    const { settings, writes } = setup();
    settings.togglePanel(true);
    expect(await finish(settings.savePatterns("build/\nsrc/[a-\n"))).toBe(false);
    expect(settings.state).toMatchObject({
      patterns: DEFAULT_IGNORE_PATTERNS,
      panelOpen: true,
      error: 'bad ignore pattern "src/[a-": a character class "[" in it is not closed with "]"',
    });
    expect(writes).toEqual([]);
    expect(await finish(settings.savePatterns("build/  \n\n*.log\r\n"))).toBe(true);
    expect(settings.state).toMatchObject({ patterns: ["build/", "*.log"], panelOpen: false, error: "" });
    expect(writes).toEqual([["ignore", ["build/", "*.log"]]]);
  });

  it("reach the host in the order set, even while the start-up call is in flight", async () => {
    const { settings, commands } = setup();
    const startup = settings.applyStored();
    const saved = settings.savePatterns("build/");
    const toggled = settings.toggleSound();
    await finish(Promise.all([startup, saved, toggled]));
    expect(commands().filter((c) => c.startsWith("set_ignore_patterns"))).toEqual([
      'set_ignore_patterns {"patterns":[".git/","node_modules/"]}',
      'set_ignore_patterns {"patterns":["build/"]}',
    ]);
    expect(commands().filter((c) => c.startsWith("set_change_sound"))).toEqual([
      'set_change_sound {"enabled":true}',
      'set_change_sound {"enabled":false}',
    ]);
    expect(settings.state).toMatchObject({ sound: false, patterns: ["build/"] });
  });

  it("split one pattern a line, dropping blank lines and trailing blanks", () => {
    expect(patternLines(" a \n\n\tb\r\n# c\n")).toEqual([" a", "\tb", "# c"]);
  });
});

describe("a folder chosen without a drag", () => {
  it("goes the way of a one-path drop, and a cancelled chooser changes nothing", async () => {
    let chosen = "";
    const { settings, model, commands, bridge } = setup({ pick_folder: () => ok(chosen) });
    expect(await finish(settings.pickFolder())).toBe("");
    expect(model.state.folder).toBe("");
    expect(model.ui.$dragZone.state.selected).toBe(false);

    chosen = "/home/u/照片";
    const path = await finish(settings.pickFolder());
    await finish(model.openFolder(path));
    expect(model.state.folder).toBe("/home/u/照片");
    expect(model.ui.$dragZone.state).toMatchObject({ selected: true, files: ["/home/u/照片"] });
    expect(commands().slice(-1)).toEqual(['fetch_file_profile {"path":"/home/u/照片"}']);
    expect(bridge.calls.filter((c) => c.command === "watch_folder")).toEqual([]);
  });

  it("from the command line is shown, and watched when asked for", async () => {
    const { model, commands, tips } = setup();
    await finish(model.openAtStart("/w", true));
    expect(model.state).toMatchObject({ folder: "/w", watching: true });
    expect(commands()).toEqual(['fetch_file_profile {"path":"/w"}', 'watch_folder {"pathToWatch":"/w"}']);
    expect(tips).toEqual([["开始监听", "/w"]]);
  });

  it("from the command line that names a file gets the usual tip and no watch", async () => {
    const { model, commands, tips } = setup();
    await finish(model.openAtStart("/notes.txt", true));
    expect(model.state).toMatchObject({ folder: "", watching: false });
    expect(commands()).toEqual(['fetch_file_profile {"path":"/notes.txt"}']);
    expect(tips).toEqual([["暂不支持监听文件"]]);
  });
});
