import { describe, expect, it, vi } from "vitest";
import { BaseDomain, EventHub } from "./base";

type TestEvents = { 0: number; 1: string };

class Thing extends BaseDomain<TestEvents> {}

describe("unique numbers", () => {
  it("starts at 1 and is shared by BaseDomain and EventHub", async () => {
    vi.resetModules();
    const fresh = await import("./base");
    const thing = new fresh.BaseDomain();
    const hub = fresh.EventHub();
    expect([fresh.uid(), thing.uid(), hub.uid(), fresh.uid()]).toEqual([1, 2, 3, 4]);
  });
});

describe("BaseDomain", () => {
  it("takes its identifier from the options and shows the string tag Domain", () => {
    expect(new Thing().unique_id).toBe("BaseDomain");
    expect(new Thing({ unique_id: "X" }).unique_id).toBe("X");
    expect(Object.prototype.toString.call(new Thing())).toBe("[object Domain]");
  });

  it("delivers payloads to handlers in order of subscription, and '*' handlers last", () => {
    const thing = new Thing();
    const seen: unknown[] = [];
    thing.on(0, (n) => seen.push(["a", n]));
    thing.on(0, (n) => seen.push(["b", n]));
    thing._emitter.on("*", (name: unknown, payload: unknown) => seen.push(["*", name, payload]));
    thing.emit(0, 7);
    expect(seen).toEqual([["a", 7], ["b", 7], ["*", 0, 7]]);
  });

  it("un-subscribes once: a second call leaves another registration of the same handler alone", () => {
    const thing = new Thing();
    const handler = vi.fn();
    const first = thing.on(0, handler);
    thing.on(0, handler);
    first();
    first();
    thing.emit(0, 1);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(thing.listeners[0]).toHaveLength(1);
  });

  it("off removes the handler from the emitter only", () => {
    const thing = new Thing();
    const handler = vi.fn();
    thing.on(0, handler);
    thing.off(0, handler);
    thing.emit(0, 1);
    expect(handler).not.toHaveBeenCalled();
    expect(thing.listeners[0]).toHaveLength(1);
  });

  it("offEvent drops every handler of one name and tolerates names without any", () => {
    const thing = new Thing();
    const zero = vi.fn();
    const one = vi.fn();
    thing.on(0, zero);
    thing.on(0, zero);
    thing.on(1, one);
    thing.offEvent(0);
    thing.offEvent(1 as 0);
    thing.offEvent("__tip");
    thing.emit(0, 1);
    expect(zero).not.toHaveBeenCalled();
    expect(thing.listeners[0]).toEqual([]);
  });

  it("destroy announces itself, then no handler on any name hears anything", () => {
    const thing = new Thing();
    const handlers = [vi.fn(), vi.fn(), vi.fn()];
    thing.on(0, handlers[0]);
    thing.on(1, handlers[1]);
    thing.onTip(handlers[2]);
    const destroyed = vi.fn();
    thing.onDestroy(destroyed);
    thing.destroy();
    thing.emit(0, 1);
    thing.emit(1, "x");
    thing.tip({ text: ["t"] });
    thing.destroy();
    expect(destroyed).toHaveBeenCalledTimes(1);
    for (const h of handlers) expect(h).not.toHaveBeenCalled();
  });

  it("tip emits the record and gives back its lines joined by line feeds", () => {
    const thing = new Thing();
    const tips = vi.fn();
    thing.onTip(tips);
    expect(thing.tip({ text: ["登录失败", "未知错误"] })).toBe("登录失败\n未知错误");
    expect(tips).toHaveBeenCalledWith({ text: ["登录失败", "未知错误"] });
  });

  it("log gives styled console arguments only when debugging", () => {
    const thing = new Thing({ unique_id: "ViewCore" });
    expect(thing.log("a", 1)).toEqual([]);
    thing.debug = true;
    expect(thing.log("a", 1)).toEqual([
      "%c CORE %c ViewCore %c",
      "color:white;background:#dfa639;border-top-left-radius:2px;border-bottom-left-radius:2px;",
      "color:white;background:#19be6b;border-top-right-radius:2px;border-bottom-right-radius:2px;",
      "color:#19be6b;",
      "a",
      1,
    ]);
  });

  it("errorTip writes a red-badged line only when debugging", () => {
    const log = vi.spyOn(console, "log");
    const thing = new Thing({ unique_id: "X" });
    thing.errorTip("quiet");
    expect(log).not.toHaveBeenCalled();
    thing.debug = true;
    thing.errorTip("boom");
    expect(log).toHaveBeenCalledWith(
      "%c CORE %c X %c",
      "color:white;background:red;border-top-left-radius:2px;border-bottom-left-radius:2px;",
      expect.any(String),
      "color:#19be6b;",
      "boom",
    );
  });
});

describe("EventHub", () => {
  it("subscribes, un-subscribes and destroys like a domain object", () => {
    const hub = EventHub<{ 0: string }>();
    const a = vi.fn();
    const b = vi.fn();
    const destroyed = vi.fn();
    const offA = hub.on(0, a);
    hub.on(0, b);
    hub.on("__destroy", destroyed);
    hub.emit(0, "one");
    offA();
    offA();
    hub.emit(0, "two");
    hub.destroy();
    hub.emit(0, "three");
    expect(a.mock.calls).toEqual([["one"]]);
    expect(b.mock.calls).toEqual([["one"], ["two"]]);
    expect(destroyed).toHaveBeenCalledWith(null);
  });

  it("off removes a handler", () => {
    const hub = EventHub<{ 0: string }>();
    const a = vi.fn();
    hub.on(0, a);
    hub.off(0, a);
    hub.emit(0, "x");
    expect(a).not.toHaveBeenCalled();
  });
});
