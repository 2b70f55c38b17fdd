import { beforeEach, describe, expect, it, vi } from "vitest";
import { PresenceCore, PresenceEvents } from "./presence";

const NAMES: Record<number, string> = { 0: "state", 2: "shown", 4: "hidden", 6: "unmounted" };

function record(presence: PresenceCore) {
  const seen: string[] = [];
  presence._emitter.on("*", (id: unknown, payload: unknown) => {
    seen.push(id === PresenceEvents.StateChange ? `state:${(payload as { text: string }).text}` : NAMES[id as number]);
  });
  return seen;
}

function flags(p: PresenceCore) {
  return [p.mounted, p.enter, p.visible, p.exit];
}

beforeEach(() => {
  vi.useFakeTimers();
});


describe("PresenceCore", () => {
  it.each([
    [{}, [false, false]],
    [{ mounted: true }, [true, false]],
    [{ visible: true }, [true, true]],
  ])("created with %j is mounted/visible %j", (options, [mounted, visible]) => {
    const p = new PresenceCore(options);
    expect([p.mounted, p.visible]).toEqual([mounted, visible]);
  });

  it("show turns everything on at once and reports shown 120 ms later", () => {
    const p = new PresenceCore();
    const seen = record(p);
    p.show();
    expect(flags(p)).toEqual([true, true, true, false]);
    vi.advanceTimersByTime(119);
    expect(seen).toEqual(["state:enter"]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["state:enter", "shown"]);
  });

  it("hide plays the exit, then after 120 ms hides and unmounts", () => {
    const p = new PresenceCore({ visible: true });
    const seen = record(p);
    p.hide();
    expect(p.state).toMatchObject({ visible: true, exit: true, text: "exit" });
    vi.advanceTimersByTime(120);
    expect(seen).toEqual(["state:exit", "hidden", "state:exit", "unmounted", "state:unknown"]);
    expect(flags(p)).toEqual([false, false, false, false]);
  });

  it("hide with destroy false hides at once and keeps the content mounted", () => {
    const p = new PresenceCore();
    p.show();
    const seen = record(p);
    p.hide({ destroy: false });
    expect(seen).toEqual(["hidden", "state:enter"]);
    expect(flags(p)).toEqual([true, true, false, false]);
    p.show();
    expect(p.visible).toBe(true);
  });

  it("show during the exit keeps the content up", () => {
    const p = new PresenceCore();
    p.show();
    p.hide();
    vi.advanceTimersByTime(60);
    p.show();
    vi.advanceTimersByTime(500);
    expect(flags(p)).toEqual([true, true, true, false]);
  });

  it("a second hide during the exit unmounts once", () => {
    const p = new PresenceCore({ visible: true });
    const seen = record(p);
    p.hide();
    p.hide();
    vi.advanceTimersByTime(240);
    expect(seen.filter((s) => s === "unmounted")).toHaveLength(1);
  });

  it.each([
    ["unmount", ["unmounted", "state:unknown"]],
    ["reset", ["state:unknown"]],
  ] as const)("%s turns everything off", (op, events) => {
    const p = new PresenceCore({ visible: true });
    const seen = record(p);
    p[op]();
    expect(flags(p)).toEqual([false, false, false, false]);
    expect(seen).toEqual(events);
  });

  it("toggle shows a hidden presence and hides a visible one", () => {
    const p = new PresenceCore();
    p.toggle();
    expect(p.visible).toBe(true);
    p.toggle();
    expect(p.exit).toBe(true);
  });

  it("state text names the furthest phase", () => {
    const p = new PresenceCore();
    expect(p.state.text).toBe("unknown");
    p.visible = true;
    expect(p.state.text).toBe("visible");
    p.enter = true;
    expect(p.state.text).toBe("enter");
    p.exit = true;
    expect(p.state.text).toBe("exit");
  });
});
