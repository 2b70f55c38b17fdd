import { BaseDomain, type Handler } from "../base";
import { PresenceCore } from "./presence";

export const ToastEvents = {
  OpenChange: 4,
  StateChange: 7,
} as const;

export type ToastContent = { texts: string[] };

type ToastCoreEvents = {
  [ToastEvents.OpenChange]: boolean;
  [ToastEvents.StateChange]: ToastContent;
};

/** Shows a tip for a while; further tips while it is up replace the lines and push the end back. */
export class ToastCore extends BaseDomain<ToastCoreEvents> {
  unique_id = "ToastCore";
  name = "ToastCore";
  present = new PresenceCore();
  delay = 1200;
  timer: ReturnType<typeof setTimeout> | null = null;
  open = false;
  content: ToastContent = { texts: [] };

  constructor(options: { delay?: number } = {}) {
    super();
    if (options.delay) this.delay = options.delay;
    this.present.onShow(() => this.setOpen(true));
    this.present.onHidden(() => this.setOpen(false));
  }

  show(content: ToastContent) {
    this.content = { texts: [...content.texts] };
    this.emit(ToastEvents.StateChange, this.content);
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = this.scheduleHide();
      return;
    }
    this.present.show();
    this.timer = this.scheduleHide();
  }

  hide() {
    this.present.hide();
  }

  clearTimer() {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }

  onOpenChange(handler: Handler<boolean>) {
    return this.on(ToastEvents.OpenChange, handler);
  }
  onStateChange(handler: Handler<ToastContent>) {
    return this.on(ToastEvents.StateChange, handler);
  }

  private scheduleHide() {
    return setTimeout(() => {
      this.timer = null;
      this.hide();
    }, this.delay);
  }

  private setOpen(open: boolean) {
    if (this.open === open) return;
    this.open = open;
    this.emit(ToastEvents.OpenChange, open);
  }
}
