import { BaseDomain, type Handler } from "../base";
import { Result } from "../result";
import type { StorageCore } from "./storage";

export const ApplicationEvents = {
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
} as const;

export type DeviceSize = "sm" | "md" | "lg" | "xl" | "2xl";
export type Orientation = "vertical" | "horizontal";
export type Theme = "system" | "light" | "dark";
export type ScreenSize = { width: number; height: number };
export type AppEnv = {
  wechat: boolean;
  ios: boolean;
  android: boolean;
  pc: boolean;
  weapp: boolean;
  prod: string;
};

export type ApplicationState = {
  ready: boolean;
  theme: Theme;
  env: AppEnv;
  deviceSize: DeviceSize;
};

type E = typeof ApplicationEvents;
type ApplicationCoreEvents = {
  [ApplicationEvents.Tip]: void;
  [ApplicationEvents.Error]: unknown;
  [ApplicationEvents.Login]: unknown;
  [ApplicationEvents.Logout]: void;
  [ApplicationEvents.ForceUpdate]: void;
  [ApplicationEvents.DeviceSizeChange]: DeviceSize;
  [ApplicationEvents.Ready]: void;
  [ApplicationEvents.Show]: void;
  [ApplicationEvents.Hidden]: void;
  [ApplicationEvents.Resize]: ScreenSize;
  [ApplicationEvents.Blur]: void;
  [ApplicationEvents.Keydown]: { code: string };
  [ApplicationEvents.Keyup]: { code: string };
  [ApplicationEvents.OrientationChange]: Orientation;
  [ApplicationEvents.EscapeKeyDown]: void;
  [ApplicationEvents.StateChange]: ApplicationState;
};

/** Size class of a screen width, tested from the widest down. */
export function deviceSizeOf(width: number): DeviceSize {
  if (width >= 1536) return "2xl";
  if (width >= 1200) return "xl";
  if (width >= 992) return "lg";
  if (width >= 768) return "md";
  return "sm";
}

type ApplicationOptions<U> = {
  user: U;
  storage: StorageCore<any>;
  beforeReady?: () => Promise<Result<unknown>>;
};

function unconnected(name: string): never {
  throw new Error(`请实现 ${name} 方法`);
}

function unconnectedTheme(name: string): Result<never> {
  const text = `请在 connect.web 中实现 ${name} 方法`;
  console.warn(text);
  return Result.Err(text) as Result<never>;
}

/** The page's root object: readiness, surroundings, and the way tips reach the user. */
export class ApplicationCore<U = unknown> extends BaseDomain<ApplicationCoreEvents> {
  unique_id = "ApplicationCore";
  readonly Events: E = ApplicationEvents;
  $user: U;
  $storage: StorageCore<any>;
  lifetimes: { beforeReady?: () => Promise<Result<unknown>> };
  ready = false;
  screen: ScreenSize = { width: 0, height: 0 };
  keyboard: Record<string, true> = {};
  env: AppEnv = { wechat: false, ios: false, android: false, pc: false, weapp: false, prod: "develop" };
  orientation: Orientation = "vertical";
  curDeviceSize: DeviceSize = "md";
  theme: Theme = "system";
  safeArea = false;

  constructor(options: ApplicationOptions<U>) {
    super();
    this.$user = options.user;
    this.$storage = options.storage;
    this.lifetimes = { beforeReady: options.beforeReady };
  }

  get state(): ApplicationState {
    return { ready: this.ready, theme: this.theme, env: this.env, deviceSize: this.curDeviceSize };
  }

  async start(size: ScreenSize): Promise<Result<null>> {
    this.screen = { width: size.width, height: size.height };
    this.curDeviceSize = deviceSizeOf(size.width);
    const { beforeReady } = this.lifetimes;
    if (beforeReady) {
      const r = await beforeReady();
      if (r.error) return Result.Err(r.error);
    }
    this.ready = true;
    this.emit(ApplicationEvents.Ready);
    this.emit(ApplicationEvents.StateChange, this.state);
    return Result.Ok(null);
  }

  setEnv(env: Partial<AppEnv>) {
    this.env = { ...this.env, ...env };
  }

  setSize(size: ScreenSize) {
    this.screen = size;
  }

  resize(size: ScreenSize) {
    this.screen = size;
    this.emit(ApplicationEvents.Resize, size);
  }

  handleResize(size: ScreenSize) {
    this.screen = size;
    const next = deviceSizeOf(size.width);
    if (next !== this.curDeviceSize) {
      this.curDeviceSize = next;
      this.emit(ApplicationEvents.DeviceSizeChange, next);
    }
    this.emit(ApplicationEvents.Resize, size);
  }

  handleScreenOrientationChange(angle: number) {
    this.orientation = angle === 0 ? "vertical" : "horizontal";
    this.emit(ApplicationEvents.OrientationChange, this.orientation);
  }

  keydown(code: string) {
    this.keyboard[code] = true;
    this.emit(ApplicationEvents.Keydown, { code });
  }

  keyup(code: string) {
    delete this.keyboard[code];
    if (code === "Escape") this.escape();
    this.emit(ApplicationEvents.Keyup, { code });
  }

  escape() {
    this.emit(ApplicationEvents.EscapeKeyDown);
  }

  blur() {
    this.emit(ApplicationEvents.Blur);
  }

  tipUpdate() {
    this.emit(ApplicationEvents.ForceUpdate);
  }

  vibrate() {}

  // Operations that need the browser; connectApplication replaces them.
  setTitle = (_title: string): void => unconnected("setTitle");
  copy = (_text: string): void => unconnected("copy");
  getComputedStyle = (_el: Element): CSSStyleDeclaration => unconnected("getComputedStyle");
  disablePointer = (): void => unconnected("disablePointer");
  enablePointer = (): void => unconnected("enablePointer");
  getSystemTheme = (_query?: { matches: boolean }): Result<Theme> => unconnectedTheme("getSystemTheme");
  applyTheme = (_theme?: unknown): Result<null> => unconnectedTheme("applyTheme");
  setTheme = (_theme: Theme): void => {};
  getTheme = (): Result<Theme> => unconnectedTheme("getTheme");
  notify = (..._args: unknown[]): void => {
    console.log("请实现 notify 方法");
  };

  onError(handler: Handler<unknown>) {
    return this.on(ApplicationEvents.Error, handler);
  }
  onUpdate(handler: Handler<void>) {
    return this.on(ApplicationEvents.ForceUpdate, handler);
  }
  onDeviceSizeChange(handler: Handler<DeviceSize>) {
    return this.on(ApplicationEvents.DeviceSizeChange, handler);
  }
  onReady(handler: Handler<void>) {
    return this.on(ApplicationEvents.Ready, handler);
  }
  onShow(handler: Handler<void>) {
    return this.on(ApplicationEvents.Show, handler);
  }
  onHidden(handler: Handler<void>) {
    return this.on(ApplicationEvents.Hidden, handler);
  }
  onResize(handler: Handler<ScreenSize>) {
    return this.on(ApplicationEvents.Resize, handler);
  }
  onBlur(handler: Handler<void>) {
    return this.on(ApplicationEvents.Blur, handler);
  }
  onKeydown(handler: Handler<{ code: string }>) {
    return this.on(ApplicationEvents.Keydown, handler);
  }
  onKeyup(handler: Handler<{ code: string }>) {
    return this.on(ApplicationEvents.Keyup, handler);
  }
  onOrientationChange(handler: Handler<Orientation>) {
    return this.on(ApplicationEvents.OrientationChange, handler);
  }
  onEscapeKeyDown(handler: Handler<void>) {
    return this.on(ApplicationEvents.EscapeKeyDown, handler);
  }
  onStateChange(handler: Handler<ApplicationState>) {
    return this.on(ApplicationEvents.StateChange, handler);
  }
}
