import { describe, expect, it, vi } from "vitest";
import { Result } from "../result";
import { ApplicationCore, ApplicationEvents, deviceSizeOf } from "./application";
import { StorageCore } from "./storage";

function makeApp(beforeReady?: () => Promise<Result<unknown>>) {
  const storage = new StorageCore({ key: "global", client: { setItem: vi.fn() }, defaultValues: {} });
  return new ApplicationCore({ user: { name: "u" }, storage, beforeReady });
}

/** Names of the application's events in the order emitted, with their payloads. */
function record(app: ApplicationCore) {
  const names = Object.fromEntries(Object.entries(ApplicationEvents).map(([k, v]) => [v, k]));
  const seen: unknown[] = [];
  app._emitter.on("*", (id: unknown, payload: unknown) => seen.push([names[id as number], payload]));
  return seen;
}

describe("event ids", () => {
  // Connectors and screens subscribe and emit by these numbers.
  const IDS = {
    Tip: 0,
    Error: 1,
    Login: 2,
    Logout: 3,
    ForceUpdate: 4,
    DeviceSizeChange: 5,
    Ready: 6,
    Show: 7,
    Hidden: 8,
    Resize: 9,
    Blur: 10,
    Keydown: 11,
    Keyup: 12,
    OrientationChange: 13,
    EscapeKeyDown: 14,
    StateChange: 15,
  };

  it("are the fixed numbers, on the class and on every instance", () => {
    expect(ApplicationEvents).toEqual(IDS);
    expect(makeApp().Events).toEqual(IDS);
  });

  it.each([
    ["onError", 1],
    ["onUpdate", 4],
    ["onDeviceSizeChange", 5],
    ["onReady", 6],
    ["onShow", 7],
    ["onHidden", 8],
    ["onResize", 9],
    ["onBlur", 10],
    ["onKeydown", 11],
    ["onKeyup", 12],
    ["onOrientationChange", 13],
    ["onEscapeKeyDown", 14],
    ["onStateChange", 15],
  ] as const)("%s hears event %i and nothing else", (method, id) => {
    const app = makeApp();
    const heard = vi.fn();
    (app[method] as (h: () => void) => void)(heard);
    for (let other = 0; other <= 15; other += 1) if (other !== id) app._emitter.emit(other, "x");
    expect(heard).not.toHaveBeenCalled();
    app._emitter.emit(id, "payload");
    expect(heard).toHaveBeenCalledWith("payload");
  });

  it.each([
    ["tipUpdate", [4], (app: ApplicationCore) => app.tipUpdate()],
    ["blur", [10], (app: ApplicationCore) => app.blur()],
    ["escape", [14], (app: ApplicationCore) => app.escape()],
    ["keyup of Escape", [14, 12], (app: ApplicationCore) => app.keyup("Escape")],
    ["keydown", [11], (app: ApplicationCore) => app.keydown("KeyA")],
    ["resize", [9], (app: ApplicationCore) => app.resize({ width: 1, height: 1 })],
    ["handleResize to a new class", [5, 9], (app: ApplicationCore) => app.handleResize({ width: 1600, height: 1 })],
    ["handleScreenOrientationChange", [13], (app: ApplicationCore) => app.handleScreenOrientationChange(90)],
  ])("%s emits the ids %j", (_label, ids, act) => {
    const app = makeApp();
    const seen: unknown[] = [];
    app._emitter.on("*", (id: unknown) => seen.push(id));
    act(app);
    expect(seen).toEqual(ids);
  });
});

describe("size classes", () => {
  it.each([
    [0, "sm"],
    [767, "sm"],
    [768, "md"],
    [991, "md"],
    [992, "lg"],
    [1199, "lg"],
    [1200, "xl"],
    [1535, "xl"],
    [1536, "2xl"],
  ])("width %i is %s", (width, size) => {
    expect(deviceSizeOf(width)).toBe(size);
  });

  it("handleResize tells a new size class before the resize, and only the resize within one class", () => {
    const app = makeApp();
    const seen = record(app);
    app.handleResize({ width: 800, height: 600 });
    app.handleResize({ width: 1000, height: 600 });
    expect(seen).toEqual([
      ["Resize", { width: 800, height: 600 }],
      ["DeviceSizeChange", "lg"],
      ["Resize", { width: 1000, height: 600 }],
    ]);
    expect(app.curDeviceSize).toBe("lg");
  });

  it("setSize changes the screen silently; resize tells it", () => {
    const app = makeApp();
    const seen = record(app);
    app.setSize({ width: 1, height: 2 });
    expect(seen).toEqual([]);
    app.resize({ width: 3, height: 4 });
    expect(app.screen).toEqual({ width: 3, height: 4 });
    expect(seen).toEqual([["Resize", { width: 3, height: 4 }]]);
  });
});

describe("start", () => {
  it("runs beforeReady, then becomes ready and emits Ready then StateChange", async () => {
    const steps: string[] = [];
    const app = makeApp(async () => {
      steps.push("beforeReady");
      return Result.Ok(null);
    });
    app.onReady(() => steps.push(`ready:${app.ready}`));
    app.onStateChange((s) => steps.push(`state:${JSON.stringify(s)}`));
    const r = await app.start({ width: 1300, height: 700 });
    expect(r).toEqual(Result.Ok(null));
    expect(app.screen).toEqual({ width: 1300, height: 700 });
    expect(steps).toEqual([
      "beforeReady",
      "ready:true",
      `state:${JSON.stringify({
        ready: true,
        theme: "system",
        env: { wechat: false, ios: false, android: false, pc: false, weapp: false, prod: "develop" },
        deviceSize: "xl",
      })}`,
    ]);
  });

  it("a failing beforeReady gives its error and leaves the page not ready, silently", async () => {
    const app = makeApp(async () => Result.Err("no way", 5));
    const seen = record(app);
    const r = await app.start({ width: 100, height: 100 });
    expect(r.error?.message).toBe("no way");
    expect(r.error?.code).toBe(5);
    expect(app.ready).toBe(false);
    expect(seen).toEqual([]);
  });

  it("without beforeReady it is ready at once", async () => {
    const app = makeApp();
    expect((await app.start({ width: 1, height: 1 })).error).toBeNull();
    expect(app.ready).toBe(true);
  });
});

describe("keys and orientation", () => {
  it("keyup of Escape emits EscapeKeyDown before Keyup and forgets the key", () => {
    const app = makeApp();
    const seen = record(app);
    app.keydown("Escape");
    expect(app.keyboard).toEqual({ Escape: true });
    app.keyup("Escape");
    expect(app.keyboard).toEqual({});
    expect(seen).toEqual([
      ["Keydown", { code: "Escape" }],
      ["EscapeKeyDown", undefined],
      ["Keyup", { code: "Escape" }],
    ]);
  });

  it.each([
    [0, "vertical"],
    [90, "horizontal"],
    [180, "horizontal"],
    [-90, "horizontal"],
  ])("angle %i is %s", (angle, orientation) => {
    const app = makeApp();
    const seen = record(app);
    app.handleScreenOrientationChange(angle);
    expect(app.orientation).toBe(orientation);
    expect(seen).toEqual([["OrientationChange", orientation]]);
  });

  it("setEnv overlays the flags", () => {
    const app = makeApp();
    app.setEnv({ ios: true });
    expect(app.env).toMatchObject({ ios: true, android: false, prod: "develop" });
  });
});

describe("before connectApplication", () => {
  it.each(["setTitle", "copy", "getComputedStyle", "disablePointer", "enablePointer"] as const)(
    "%s throws an error naming itself",
    (name) => {
      const app = makeApp();
      expect(() => (app[name] as (...a: unknown[]) => unknown)("x")).toThrow(`请实现 ${name} 方法`);
    },
  );

  it.each(["getSystemTheme", "applyTheme", "getTheme"] as const)("%s warns and fails", (name) => {
    const warn = vi.spyOn(console, "warn");
    const r = makeApp()[name]();
    const text = `请在 connect.web 中实现 ${name} 方法`;
    expect(r.error?.message).toBe(text);
    expect(warn).toHaveBeenCalledWith(text);
  });

  it("setTheme changes nothing", () => {
    const app = makeApp();
    app.setTheme("dark");
    expect(app.theme).toBe("system");
  });
});
