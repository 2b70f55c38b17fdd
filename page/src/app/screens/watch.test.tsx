import { render, screen } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { HttpClientCore } from "@/domain/request/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import { createPageStorage } from "../storage";
import type { ScreenProps } from "./types";
import { WatchScreen } from "./watch";

const ok = (data: unknown = null) => JSON.stringify({ code: 0, data, msg: "" });
const EVENTS = ["drag-enter", "drag-drop", "drag-leave", "data"];

function mount() {
  const bridge = installFakeBridge({
    fetch_file_profile: () => ok({ file_type: "Directory" }),
    watch_folder: () => ok(),
    cancel_watch_folder: () => ok(),
  });
  const tips: string[][] = [];
  const props = {
    app: { tip: (tip: { text: string[] }) => tips.push(tip.text) },
    client: connectHttpClient(new HttpClientCore()),
  } as unknown as ScreenProps;
  const { unmount } = render(() => <WatchScreen {...props} />);
  return { bridge, tips, unmount };
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("WatchScreen disposed", () => {
  it.each([
    { state: "with no folder", drop: false, press: false, sent: [], tips: [["没有文件夹"]] },
    { state: "with a folder, not watching", drop: true, press: false, sent: [], tips: [] },
    {
      state: "while watching",
      drop: true,
      press: true,
      sent: ["cancel_watch_folder"],
      tips: [["已停止监听", "/w"]],
    },
  ])("$state: stops as it must and withdraws every subscription", async ({ drop, press, sent, tips: expected }) => {
    const { bridge, tips, unmount } = mount();
    expect(EVENTS.map((e) => bridge.listenerCount(e))).toEqual([1, 1, 1, 1]);
    if (drop) {
      bridge.fire("drag-drop", { paths: ["/w"] });
      await vi.advanceTimersByTimeAsync(800);
    }
    if (press) {
      screen.getByRole("button", { name: "开始监听" }).click();
      await vi.advanceTimersByTimeAsync(800);
    }
    const before = bridge.calls.length;
    tips.length = 0;
    unmount();
    await vi.advanceTimersByTimeAsync(800);
    expect(bridge.calls.slice(before).map((c) => c.command)).toEqual(sent);
    expect(tips).toEqual(expected);
    expect(EVENTS.map((e) => bridge.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});

describe("WatchScreen folder block", () => {
  it("shows the hint until a drop, and the folder's path cut to two lines", async () => {
    const { bridge } = mount();
    expect(screen.getByTestId("drop-hint").firstElementChild?.textContent).toBe("拖动文件夹到此处");
    expect(screen.getByTestId("drop-hint-pick").textContent).toBe("选择文件夹");
    const long = `/${"a".repeat(300)}`;
    bridge.fire("drag-drop", { paths: [long] });
    await vi.advanceTimersByTimeAsync(800);
    const path = screen.getByTestId("folder-path");
    expect(path.textContent).toBe(long);
    expect(path.className).toContain("line-clamp-2");
    expect(path.className).toContain("break-all");
    expect(screen.getByRole("button", { name: "开始监听" }).textContent).toBe("开始监听");
    expect(screen.queryByTestId("drop-hint")).toBeNull();
  });
});

describe("WatchScreen session controls", () => {
  it("open a folder without a drag, keep the sound choice and refuse a bad pattern in place", async () => {
    let chosen = "";
    const bridge = installFakeBridge({
      fetch_file_profile: () => ok({ file_type: "Directory" }),
      pick_folder: () => ok(chosen),
      start_arguments: () => ok({ folder: "", watch: false }),
      set_change_sound: () => ok(""),
      set_ignore_patterns: ({ patterns }) =>
        (patterns as string[]).includes("[")
          ? JSON.stringify({ code: 101, data: "", msg: 'bad ignore pattern "[": a character class "[" in it is not closed with "]"' })
          : ok(""),
    });
    const storage = createPageStorage();
    const props = {
      app: { tip: () => {} },
      client: connectHttpClient(new HttpClientCore()),
      storage,
    } as unknown as ScreenProps;
    render(() => <WatchScreen {...props} />);
    await vi.advanceTimersByTimeAsync(800);

    // Cancelled: the hint stays.
    screen.getByTestId("drop-hint-pick").click();
    await vi.advanceTimersByTimeAsync(800);
    expect(screen.getByTestId("drop-hint")).toBeTruthy();
    chosen = "/home/u/照片";
    screen.getByTestId("drop-hint-pick").click();
    await vi.advanceTimersByTimeAsync(1600);
    expect(screen.getByTestId("folder-path").textContent).toBe("/home/u/照片");
    expect(bridge.calls.map((c) => c.command).slice(-2)).toEqual(["pick_folder", "fetch_file_profile"]);

    const sound = screen.getByTestId("sound-toggle");
    expect(sound.getAttribute("aria-pressed")).toBe("true");
    sound.click();
    await vi.advanceTimersByTimeAsync(900);
    expect(sound.getAttribute("aria-pressed")).toBe("false");
    expect(bridge.calls.at(-1)).toEqual({ command: "set_change_sound", args: { enabled: false } });
    expect(storage.values.sound).toBe(false);

    screen.getByTestId("ignore-settings").click();
    const input = screen.getByTestId("ignore-input") as HTMLTextAreaElement;
    expect(input.value).toBe(".git/\nnode_modules/");
    input.value = "build/\n[";
    input.dispatchEvent(new InputEvent("input", { bubbles: true }));
    screen.getByTestId("ignore-save").click();
    await vi.advanceTimersByTimeAsync(800);
    expect(screen.getByTestId("ignore-error").textContent).toContain('bad ignore pattern "["');
    expect(screen.getByTestId("ignore-panel")).toBeTruthy();
    expect(storage.values.ignore).toBeUndefined();
  });
});
