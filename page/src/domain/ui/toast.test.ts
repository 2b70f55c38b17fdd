import { beforeEach, describe, expect, it, vi } from "vitest";
import { ToastCore } from "./toast";

function watch(toast: ToastCore) {
  const open: boolean[] = [];
  toast.onOpenChange((o) => open.push(o));
  return open;
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("ToastCore", () => {
  it("a single tip: up at 0, open at 120, exit at 1200, gone at 1320", () => {
    const toast = new ToastCore();
    const open = watch(toast);
    const texts = vi.fn();
    toast.onStateChange(texts);
    toast.show({ texts: ["开始监听", "/tmp/a"] });
    expect(texts).toHaveBeenCalledWith({ texts: ["开始监听", "/tmp/a"] });
    expect(toast.present.mounted).toBe(true);
    vi.advanceTimersByTime(120);
    expect(open).toEqual([true]);
    vi.advanceTimersByTime(1079);
    expect(toast.present.exit).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.present.exit).toBe(true);
    vi.advanceTimersByTime(119);
    expect(toast.present.mounted).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.present.mounted).toBe(false);
    expect(open).toEqual([true, false]);
  });

  it("a second tip while up replaces the lines and leaves 1320 ms after it, with one enter", () => {
    const toast = new ToastCore();
    const open = watch(toast);
    const states = vi.fn();
    toast.present.onStateChange(states);
    toast.show({ texts: ["a"] });
    vi.advanceTimersByTime(500);
    toast.show({ texts: ["b"] });
    expect(toast.content.texts).toEqual(["b"]);
    vi.advanceTimersByTime(1199);
    expect(toast.present.state).toMatchObject({ mounted: true, visible: true, exit: false });
    vi.advanceTimersByTime(1);
    expect(toast.present.exit).toBe(true);
    vi.advanceTimersByTime(120);
    expect(toast.present.mounted).toBe(false);
    expect(states.mock.calls.filter(([s]) => s.text === "enter")).toHaveLength(1);
    expect(open).toEqual([true, false]);
  });

  it("a tip during the exit keeps the toast up for a full time again", () => {
    const toast = new ToastCore();
    const open = watch(toast);
    toast.show({ texts: ["a"] });
    vi.advanceTimersByTime(1260);
    toast.show({ texts: ["b"] });
    vi.advanceTimersByTime(120);
    expect(toast.present.state).toMatchObject({ mounted: true, visible: true, exit: false });
    vi.advanceTimersByTime(1200);
    expect(toast.present.mounted).toBe(false);
    expect(open).toEqual([true, false]);
  });

  it("takes a delay unless it is 0", () => {
    expect(new ToastCore({ delay: 3000 }).delay).toBe(3000);
    expect(new ToastCore({ delay: 0 }).delay).toBe(1200);
  });

  it("clearTimer keeps the toast up", () => {
    const toast = new ToastCore();
    toast.show({ texts: ["a"] });
    toast.clearTimer();
    vi.advanceTimersByTime(5000);
    expect(toast.present.visible).toBe(true);
    toast.hide();
    vi.advanceTimersByTime(120);
    expect(toast.present.mounted).toBe(false);
  });
});
