import { render, screen, within } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { HttpClientCore } from "@/domain/request/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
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
      within(screen.getByTestId("folder-block")).getByRole("button").click();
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
    expect(screen.getByTestId("drop-hint").textContent).toBe("拖动文件夹到此处");
    const long = `/${"a".repeat(300)}`;
    bridge.fire("drag-drop", { paths: [long] });
    await vi.advanceTimersByTimeAsync(800);
    const path = screen.getByTestId("folder-path");
    expect(path.textContent).toBe(long);
    expect(path.className).toContain("line-clamp-2");
    expect(path.className).toContain("break-all");
    expect(within(screen.getByTestId("folder-block")).getByRole("button").textContent).toBe("开始监听");
    expect(screen.queryByTestId("drop-hint")).toBeNull();
  });
});
