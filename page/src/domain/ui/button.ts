import { BaseDomain, type Handler } from "../base";

export const ButtonEvents = {
  Click: 0,
  StateChange: 1,
} as const;

export type ButtonState = { loading: boolean; disabled: boolean };

type ButtonCoreEvents<T> = {
  [ButtonEvents.Click]: T | undefined;
  [ButtonEvents.StateChange]: ButtonState;
};

/** A click that is dropped while the button is loading or disabled. */
export class ButtonCore<T = unknown> extends BaseDomain<ButtonCoreEvents<T>> {
  unique_id = "ButtonCore";
  id = this.uid();
  cur: T | undefined = undefined;
  state: ButtonState = { loading: false, disabled: false };

  constructor(options: { onClick?: (value: T | undefined) => void } = {}) {
    super();
    if (options.onClick) this.onClick(options.onClick);
  }

  click() {
    if (this.state.loading || this.state.disabled) return;
    this.emit(ButtonEvents.Click, this.cur);
  }

  setLoading(loading: boolean) {
    if (this.state.loading === loading) return;
    this.update({ loading });
  }

  disable() {
    this.update({ disabled: true });
  }

  enable() {
    this.update({ disabled: false });
  }

  /** Stores the value passed to click handlers; gives back the button for chaining. */
  bind(value: T) {
    this.cur = value;
    return this;
  }

  onClick(handler: Handler<T | undefined>) {
    return this.on(ButtonEvents.Click, handler);
  }
  onStateChange(handler: Handler<ButtonState>) {
    return this.on(ButtonEvents.StateChange, handler);
  }

  private update(change: Partial<ButtonState>) {
    this.state = { ...this.state, ...change };
    this.emit(ButtonEvents.StateChange, { ...this.state });
  }
}
