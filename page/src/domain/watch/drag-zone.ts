import { BaseDomain, type Handler } from "../base";

export const DragZoneEvents = {
  StateChange: 0,
  Change: 1,
} as const;

export type DragZoneState = { hovering: boolean; selected: boolean; files: string[] };

type DragZoneCoreEvents = {
  [DragZoneEvents.StateChange]: DragZoneState;
  [DragZoneEvents.Change]: string[];
};

/** Dragging and dropping onto the window: a drag hovering, and the paths of the last drop. */
export class DragZoneCore extends BaseDomain<DragZoneCoreEvents> {
  unique_id = "DragZoneCore";
  hovering = false;
  selected = false;
  files: string[] = [];

  constructor(options: { onChange?: Handler<string[]> } = {}) {
    super();
    if (options.onChange) this.onChange(options.onChange);
  }

  get state(): DragZoneState {
    return { hovering: this.hovering, selected: this.selected, files: [...this.files] };
  }

  handleDragover() {
    this.hovering = true;
    this.publish();
  }

  handleDragleave() {
    this.hovering = false;
    this.publish();
  }

  /** Takes the dropped paths; anything but a list of texts counts as an empty drop. */
  handleDrop(paths?: unknown) {
    const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
    this.hovering = false;
    if (list.length === 0) {
      this.selected = false;
      this.files = [];
    } else {
      this.files = [...list];
      this.selected = true;
    }
    this.emit(DragZoneEvents.Change, [...list]);
    // Read after the change handlers: one that called clear leaves the zone cleared.
    this.publish();
  }

  clear() {
    this.files = [];
    this.selected = false;
    this.publish();
  }

  onStateChange(handler: Handler<DragZoneState>) {
    return this.on(DragZoneEvents.StateChange, handler);
  }

  onChange(handler: Handler<string[]>) {
    return this.on(DragZoneEvents.Change, handler);
  }

  private publish() {
    this.emit(DragZoneEvents.StateChange, this.state);
  }
}
