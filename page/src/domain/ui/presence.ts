import { BaseDomain, type Handler } from "../base";

export const PresenceEvents = {
  StateChange: 0,
  Shown: 2,
  Hidden: 4,
  Unmounted: 6,
} as const;

/** How long the enter and exit steps take. */
export const PRESENCE_STEP_MS = 120;

export type PresenceState = {
  mounted: boolean;
  enter: boolean;
  visible: boolean;
  exit: boolean;
  text: "exit" | "enter" | "visible" | "unknown";
};

type PresenceCoreEvents = {
  [PresenceEvents.StateChange]: PresenceState;
  [PresenceEvents.Shown]: void;
  [PresenceEvents.Hidden]: void;
  [PresenceEvents.Unmounted]: void;
};

export type HideOptions = { destroy?: boolean; reason?: string };

/** Shown or hidden content with timed enter and exit steps. */
export class PresenceCore extends BaseDomain<PresenceCoreEvents> {
  unique_id = "PresenceCore";
  name = "PresenceCore";
  mounted = false;
  enter = false;
  visible = false;
  exit = false;
  #exitTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: { mounted?: boolean; visible?: boolean } = {}) {
    super();
    this.visible = options.visible ?? false;
    this.mounted = this.visible || (options.mounted ?? false);
  }

  get state(): PresenceState {
    const text = this.exit ? "exit" : this.enter ? "enter" : this.visible ? "visible" : "unknown";
    return { mounted: this.mounted, enter: this.enter, visible: this.visible, exit: this.exit, text };
  }

  show() {
    // Showing again during the exit step keeps the content instead of letting the exit remove it.
    this.cancelExit();
    this.mounted = true;
    this.enter = true;
    this.visible = true;
    this.exit = false;
    this.emit(PresenceEvents.StateChange, this.state);
    setTimeout(() => this.emit(PresenceEvents.Shown), PRESENCE_STEP_MS);
  }

  hide(options: HideOptions = {}) {
    if (options.destroy === false) {
      this.visible = false;
      this.emit(PresenceEvents.Hidden);
      this.emit(PresenceEvents.StateChange, this.state);
      return;
    }
    // An exit already running ends the content by itself.
    if (this.#exitTimer !== null) return;
    this.exit = true;
    this.emit(PresenceEvents.StateChange, this.state);
    this.#exitTimer = setTimeout(() => {
      this.#exitTimer = null;
      this.visible = false;
      this.emit(PresenceEvents.Hidden);
      this.emit(PresenceEvents.StateChange, this.state);
      this.unmount();
    }, PRESENCE_STEP_MS);
  }

  unmount() {
    this.cancelExit();
    this.setFlags(false);
    this.emit(PresenceEvents.Unmounted);
    this.emit(PresenceEvents.StateChange, this.state);
  }

  reset() {
    this.cancelExit();
    this.setFlags(false);
    this.emit(PresenceEvents.StateChange, this.state);
  }

  toggle() {
    if (this.visible) this.hide();
    else this.show();
  }

  onShow(handler: Handler<void>) {
    return this.on(PresenceEvents.Shown, handler);
  }
  onHidden(handler: Handler<void>) {
    return this.on(PresenceEvents.Hidden, handler);
  }
  onUnmounted(handler: Handler<void>) {
    return this.on(PresenceEvents.Unmounted, handler);
  }
  onStateChange(handler: Handler<PresenceState>) {
    return this.on(PresenceEvents.StateChange, handler);
  }

  private setFlags(on: boolean) {
    this.mounted = on;
    this.enter = on;
    this.visible = on;
    this.exit = on;
  }

  private cancelExit() {
    if (this.#exitTimer === null) return;
    clearTimeout(this.#exitTimer);
    this.#exitTimer = null;
  }
}
