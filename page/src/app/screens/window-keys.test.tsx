import { fireEvent, render, screen } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { HttpClientCore } from "@/domain/request/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import type { ScreenProps } from "./types";
import { WatchScreen } from "./watch";

const ok = (data: unknown = null) => JSON.stringify({ code: 0, data, msg: "" });

async function mount() {
  const bridge = installFakeBridge({
    fetch_file_profile: () => ok({ file_type: "Directory" }),
    watch_folder: () => ok(),
    cancel_watch_folder: () => ok(),
    pick_folder: () => ok(""),
    start_arguments: () => ok({ folder: "", watch: false }),
    set_change_sound: () => ok(),
    set_ignore_patterns: () => ok(),
  });
  const props = {
    app: { tip: () => undefined },
    client: connectHttpClient(new HttpClientCore()),
  } as unknown as ScreenProps;
  const { unmount } = render(() => <WatchScreen {...props} />);
  bridge.fire("drag-drop", { paths: ["/w"] });
  await vi.advanceTimersByTimeAsync(800);
  return { bridge, unmount };
}

const key = (key: string, mods: KeyboardEventInit = {}, target: Element | Document = document.body) =>
  fireEvent.keyDown(target, { key, bubbles: true, cancelable: true, ...mods });

beforeEach(() => {
  vi.useFakeTimers();
});

describe("the window's keys", () => {
  it("Esc closes the ignore panel, also from inside its text area, and the clear confirmation", async () => {
    const { bridge } = await mount();
    fireEvent.click(screen.getByTestId("ignore-settings"));
    expect(screen.queryByTestId("ignore-panel")).not.toBeNull();
    key("Escape", {}, screen.getByTestId("ignore-input"));
    expect(screen.queryByTestId("ignore-panel")).toBeNull();

    for (let i = 0; i < 1001; i++) bridge.fire("data", { change_type: "创建文件", paths: [`/w/${i}`] });
    await vi.advanceTimersByTimeAsync(50);
    fireEvent.click(screen.getByTestId("clear-list"));
    expect(screen.queryByTestId("clear-confirm")).not.toBeNull();
    // Esc only closes the question; the list stays.
    expect(key("Escape")).toBe(false);
    expect(screen.queryByTestId("clear-confirm")).toBeNull();
    expect(screen.getByTestId("list-counts").textContent).toBe("1,001 / 1,001");
    // Nothing open: Esc is left to the page.
    expect(key("Escape")).toBe(true);
  });

  it("Ctrl+O asks the host for the folder chooser; Ctrl+F goes to the filter", async () => {
    const { bridge } = await mount();
    expect(key("o", { ctrlKey: true })).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.filter((c) => c.command === "pick_folder")).toHaveLength(1);
    const filter = screen.getByTestId("filter-text") as HTMLInputElement;
    fireEvent.input(filter, { target: { value: "abc" } });
    filter.blur();
    key("f", { ctrlKey: true });
    expect(document.activeElement).toBe(filter);
    expect([filter.selectionStart, filter.selectionEnd]).toEqual([0, 3]);
  });

  it("are withdrawn with the screen", async () => {
    const { bridge, unmount } = await mount();
    unmount();
    key("o", { ctrlKey: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.filter((c) => c.command === "pick_folder")).toHaveLength(0);
  });
});
