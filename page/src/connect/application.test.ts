import { afterEach, describe, expect, it, vi } from "vitest";
import { ApplicationCore } from "@/domain/app/application";
import { StorageCore } from "@/domain/app/storage";
import { connectApplication } from "./application";

let disconnect: (() => void) | null = null;

function connect(options: { ua?: string; dark?: boolean } = {}) {
  if (options.ua) vi.spyOn(navigator, "userAgent", "get").mockReturnValue(options.ua);
  const media = Object.assign(new EventTarget(), { matches: options.dark ?? false });
  window.matchMedia = vi.fn(() => media as unknown as MediaQueryList);
  const client = { setItem: vi.fn() };
  const storage = new StorageCore<Record<string, unknown>>({ key: "global", client, defaultValues: {} });
  const app = new ApplicationCore({ user: null, storage });
  disconnect = connectApplication(app);
  return { app, media, storage, client };
}

afterEach(() => {
  disconnect?.();
  disconnect = null;
  document.body.style.pointerEvents = "";
});

describe("connectApplication", () => {
  it("sets the document title and copies through an off-screen text area", () => {
    const { app } = connect();
    app.setTitle("登录");
    expect(document.title).toBe("登录");
    const exec = vi.fn((_command: string) => {
      const area = document.querySelector("textarea")!;
      expect(area.value).toBe("C:\\x");
      expect(area.getAttribute("style")).toBe("position: absolute; top: -999px; left: -999px;");
      return true;
    });
    document.execCommand = exec;
    app.copy("C:\\x");
    expect(exec).toHaveBeenCalledWith("copy");
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("feeds key codes, visibility and blur to the application", () => {
    const { app } = connect();
    const seen: string[] = [];
    app.onKeydown(({ code }) => seen.push(`down ${code}`));
    app.onEscapeKeyDown(() => seen.push("escape"));
    app.onHidden(() => seen.push("hidden"));
    app.onShow(() => seen.push("show"));
    app.onBlur(() => seen.push("blur"));
    document.dispatchEvent(new KeyboardEvent("keydown", { code: "Escape" }));
    document.dispatchEvent(new KeyboardEvent("keyup", { code: "Escape" }));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    visibility.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("blur"));
    expect(seen).toEqual(["down Escape", "escape", "hidden", "show", "blur"]);
  });

  it.each([
    ["the window's angle 90", "horizontal", 90, undefined],
    ["the window's angle 0", "vertical", 0, 270],
    ["the screen's angle 270", "horizontal", undefined, 270],
    ["no angle at all", "vertical", undefined, undefined],
  ])("an orientation change with %s turns the application %s, until disconnected", (_label, orientation, legacy, screenAngle) => {
    Object.defineProperty(window, "orientation", { value: legacy, configurable: true });
    Object.defineProperty(window.screen, "orientation", {
      value: screenAngle === undefined ? undefined : { angle: screenAngle },
      configurable: true,
    });
    try {
      const { app } = connect();
      app.orientation = orientation === "vertical" ? "horizontal" : "vertical";
      const seen = vi.fn();
      app.onOrientationChange(seen);
      window.dispatchEvent(new Event("orientationchange"));
      expect(app.orientation).toBe(orientation);
      expect(seen).toHaveBeenCalledExactlyOnceWith(orientation);
      disconnect?.();
      window.dispatchEvent(new Event("orientationchange"));
      expect(seen).toHaveBeenCalledTimes(1);
    } finally {
      delete (window as { orientation?: number }).orientation;
      delete (window.screen as { orientation?: unknown }).orientation;
    }
  });

  it("takes the window size when the document has loaded", () => {
    const { app } = connect();
    window.dispatchEvent(new Event("DOMContentLoaded"));
    expect(app.screen).toEqual({ width: window.innerWidth, height: window.innerHeight });
  });

  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) MicroMessenger/8.0", { wechat: true, ios: true, android: false }],
    ["Mozilla/5.0 (Linux; Android 14)", { wechat: false, ios: false, android: true }],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", { wechat: false, ios: false, android: false }],
  ])("reads the environment from %s", (ua, flags) => {
    const { app } = connect({ ua });
    expect(app.env).toMatchObject({ ...flags, pc: false, weapp: false, prod: "develop" });
  });

  it.each([
    ["iPhone", 390, 844, true],
    ["iPhone", 375, 667, false],
    ["Android", 390, 844, false],
  ])("on %s with a %ix%i screen the safe area is %s", (device, width, height, safeArea) => {
    vi.spyOn(window.screen, "availWidth", "get").mockReturnValue(width);
    vi.spyOn(window.screen, "availHeight", "get").mockReturnValue(height);
    const { app } = connect({ ua: `Mozilla/5.0 (${device})` });
    expect(app.safeArea).toBe(safeArea);
  });

  it("follows the colour scheme and writes it into the document on applyTheme", () => {
    const { app, media } = connect();
    expect(app.getSystemTheme({ matches: false }).data).toBe("light");
    media.dispatchEvent(Object.assign(new Event("change"), { matches: true }));
    expect(app.theme).toBe("dark");
    expect(app.applyTheme().error).toBeNull();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(document.documentElement.style.colorScheme).toBe("dark");
  });

  it("getSystemTheme evaluates the media query itself when given none", () => {
    const { app } = connect({ dark: true });
    expect(app.getSystemTheme().data).toBe("dark");
  });

  it("setTheme stores the theme and tells the state", () => {
    vi.useFakeTimers();
    const { app, storage } = connect();
    const state = vi.fn();
    app.onStateChange(state);
    app.setTheme("dark");
    vi.advanceTimersByTime(100);
    expect(state).toHaveBeenCalledWith(expect.objectContaining({ theme: "dark" }));
    expect(storage.get("theme")).toBe("dark");
  });

  it("turns pointer events off and back to what the body had", () => {
    document.body.style.pointerEvents = "auto";
    const { app } = connect();
    app.disablePointer();
    expect(document.body.style.pointerEvents).toBe("none");
    app.enablePointer();
    expect(document.body.style.pointerEvents).toBe("auto");
  });

  it("stops feeding events once disconnected", () => {
    const { app } = connect();
    const keydown = vi.fn();
    app.onKeydown(keydown);
    disconnect?.();
    document.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA" }));
    expect(keydown).not.toHaveBeenCalled();
  });
});
