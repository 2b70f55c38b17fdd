import { BaseDomain, type Handler } from "../base";
import { withQuery } from "../query";
import { PresenceCore, type HideOptions } from "../ui/presence";
import { joinPrefix } from "../navigator/prefix";

export const ViewEvents = {
  SubViewsChange: 0,
  CurViewChange: 1,
  ViewShow: 2,
  Ready: 3,
  Mounted: 4,
  BeforeShow: 5,
  Show: 6,
  BeforeHide: 7,
  Hidden: 8,
  Unmounted: 9,
  Layered: 10,
  Uncover: 11,
  Start: 12,
  StateChange: 13,
  Matched: 14,
  NotFound: 15,
} as const;

export type ViewState = { mounted: boolean; visible: boolean; layered: boolean };
export type ViewAnimation = { in?: string; out?: string };
export type Query = Record<string, string>;

type ViewCoreEvents = {
  [ViewEvents.SubViewsChange]: ViewCore[];
  [ViewEvents.CurViewChange]: ViewCore;
  [ViewEvents.ViewShow]: unknown;
  [ViewEvents.Ready]: void;
  [ViewEvents.Mounted]: void;
  [ViewEvents.BeforeShow]: void;
  [ViewEvents.Show]: void;
  [ViewEvents.BeforeHide]: void;
  [ViewEvents.Hidden]: void;
  [ViewEvents.Unmounted]: void;
  [ViewEvents.Layered]: unknown;
  [ViewEvents.Uncover]: unknown;
  [ViewEvents.Start]: unknown;
  [ViewEvents.StateChange]: ViewState;
  [ViewEvents.Matched]: unknown;
  [ViewEvents.NotFound]: unknown;
};

export type ViewOptions = {
  name: string;
  pathname: string;
  title: string;
  query?: Query;
  animation?: ViewAnimation;
  parent?: ViewCore | null;
  views?: ViewCore[];
};

export type RemoveOptions = HideOptions & { callback?: () => void };

/** A pathname with its ":name" segments filled from params, then the query text. */
export function buildUrl(pathname: string, params: Record<string, string>, query?: Record<string, unknown>): string {
  const path =
    Object.keys(params).length > 0 ? pathname.replace(/:([a-z]+)/g, (_m, key: string) => params[key] ?? "") : pathname;
  return query && Object.keys(query).length > 0 ? withQuery(path, query) : path;
}

/** One node of the view tree: the root, a layout or a screen. */
export class ViewCore extends BaseDomain<ViewCoreEvents> {
  id = this.uid();
  name: string;
  pathname: string;
  title: string;
  query: Query;
  params: Record<string, string> = {};
  animation: ViewAnimation;
  mounted = true;
  loaded = false;
  layered = false;
  isRoot = false;
  parent: ViewCore | null;
  subViews: ViewCore[] = [];
  curView: ViewCore | null = null;
  $presence = new PresenceCore();
  _showed = false;
  #wasVisible = false;
  /** Undoes the subscriptions of a removal still waiting for the hide to end. */
  #removal: (() => void) | null = null;

  constructor(options: ViewOptions) {
    super({ unique_id: options.title });
    this.name = options.name;
    this.pathname = options.pathname;
    this.title = options.title;
    this.query = options.query ?? {};
    this.animation = options.animation ?? {};
    this.parent = options.parent ?? null;
    if (options.views?.length) {
      for (const view of options.views) view.parent = this;
      this.subViews = [...options.views];
      this.curView = options.views[0];
    }
    this.$presence.onStateChange((state) => {
      if (!this.#wasVisible && state.visible) this.setShow();
      else if (this.#wasVisible && !state.visible) this.setHidden();
      this.#wasVisible = state.visible;
      this.mounted = state.mounted;
      this.emit(ViewEvents.StateChange, this.state);
    });
  }

  get visible() {
    return this.$presence.visible;
  }

  get href() {
    return withQuery(this.pathname, this.query);
  }

  get state(): ViewState {
    return { mounted: this.mounted, visible: this.visible, layered: this.layered };
  }

  appendView(view: ViewCore) {
    view.parent = this;
    if (this.subViews.length === 0 && view.visible) this.curView = view;
    if (!this.subViews.includes(view)) this.subViews.push(view);
    console.log("[DOMAIN]route_view - appendView", this.title, this.subViews, view);
    this.emit(ViewEvents.SubViewsChange, [...this.subViews]);
  }

  replaceViews(views: ViewCore[]) {
    this.subViews = views;
    this.emit(ViewEvents.SubViewsChange, [...this.subViews]);
  }

  /**
   * Hides the view and, once its hide has ended, destroys it and takes it out of the list.
   * Showing the view again before then cancels the removal.
   */
  removeView(view: ViewCore, options: RemoveOptions = {}) {
    console.log("[DOMAIN]route_view - removeView", this.title, view.title);
    if (!this.subViews.includes(view)) return;
    const { callback, ...hideOptions } = options;
    // A second removal takes the place of one still pending, so the view is destroyed once.
    view.cancelRemoval();
    const offUnmounted = view.onUnmounted(() => {
      console.log("[DOMAIN]route_view - removeView.onUnmounted");
      view.#removal = null;
      offUnmounted();
      view.destroy();
      this.subViews = this.subViews.filter((v) => v !== view);
      callback?.();
      console.log("[DOMAIN]route_view - removeView before Events.ViewsChange");
      this.emit(ViewEvents.SubViewsChange, [...this.subViews]);
    });
    if (view.visible) {
      // The removed view reports Unmounted when its presence's hide has ended.
      const presence = view.$presence;
      const ended = () => {
        unlisten();
        view.setUnmounted();
      };
      const unlisten = hideOptions.destroy === false ? presence.onHidden(ended) : presence.onUnmounted(ended);
      view.#removal = () => {
        unlisten();
        offUnmounted();
      };
      view.hide(hideOptions);
      this.emit(ViewEvents.SubViewsChange, [...this.subViews]);
    } else {
      // Nothing left to hide: the removal ends at once.
      view.setUnmounted();
    }
  }

  /** Keeps the view: a pending removal will neither destroy it nor take it out of the list. */
  cancelRemoval() {
    const cancel = this.#removal;
    this.#removal = null;
    cancel?.();
  }

  /** The deepest current view. */
  findCurView(): ViewCore {
    return this.curView ? this.curView.findCurView() : this;
  }

  ready() {
    this.emit(ViewEvents.Ready);
  }

  showView(view: ViewCore, options: HideOptions = {}) {
    console.log("[DOMAIN]route_view - showSubView", this.title, view.title, this.curView?.title);
    if (view === this) {
      console.warn("cannot show self");
      return;
    }
    // A view in its exit step (being hidden or removed) counts as leaving and is brought back.
    if (view.visible && !view.$presence.exit) {
      console.warn("the sub view has been visible");
      return;
    }
    view.cancelRemoval();
    if (!this.visible) {
      if (this.parent) this.parent.showView(this, options);
      else if (!this.isRoot) console.warn("no parent");
    }
    if (this.curView !== view && this.curView?.visible) this.curView.hide(options);
    this.appendView(view);
    this.emit(ViewEvents.BeforeShow);
    this.curView = view;
    view.show();
    this.emit(ViewEvents.CurViewChange, view);
  }

  show() {
    if (this.visible && !this.$presence.exit) return;
    this.$presence.show();
  }

  hide(options: HideOptions = {}) {
    console.log("[DOMAIN]route_view - hide", this.title, options);
    if (!this.visible) {
      console.warn("has been un visible");
      return;
    }
    for (const view of this.subViews) if (view.visible) view.hide(options);
    this.emit(ViewEvents.BeforeHide);
    this.$presence.hide(options);
  }

  setShow() {
    console.log("[DOMAIN]route_view/index - showed", this.title, this._showed);
    if (this._showed) return;
    this._showed = true;
    this.emit(ViewEvents.Show);
  }

  setHidden() {
    console.log("[DOMAIN]route_view/index - hidden", this.title, this._showed);
    this._showed = false;
    this.emit(ViewEvents.Hidden);
  }

  mount() {
    this.setMounted();
  }

  unmount() {}

  setMounted() {
    if (this.mounted) return;
    this.mounted = true;
    this.emit(ViewEvents.Mounted);
  }

  setUnmounted() {
    this.mounted = false;
    this.emit(ViewEvents.Unmounted);
  }

  setLoaded() {
    this.loaded = true;
  }

  setUnload() {
    this.loaded = false;
  }

  buildUrl(query?: Record<string, unknown>) {
    return buildUrl(this.pathname, this.params, query);
  }

  buildUrlWithPrefix(query?: Record<string, unknown>) {
    return joinPrefix(this.buildUrl(query));
  }

  onSubViewsChange(handler: Handler<ViewCore[]>) {
    return this.on(ViewEvents.SubViewsChange, handler);
  }
  onCurViewChange(handler: Handler<ViewCore>) {
    return this.on(ViewEvents.CurViewChange, handler);
  }
  onViewShow(handler: Handler<unknown>) {
    return this.on(ViewEvents.ViewShow, handler);
  }
  onReady(handler: Handler<void>) {
    return this.on(ViewEvents.Ready, handler);
  }
  onMounted(handler: Handler<void>) {
    return this.on(ViewEvents.Mounted, handler);
  }
  onBeforeShow(handler: Handler<void>) {
    return this.on(ViewEvents.BeforeShow, handler);
  }
  onShow(handler: Handler<void>) {
    return this.on(ViewEvents.Show, handler);
  }
  onBeforeHide(handler: Handler<void>) {
    return this.on(ViewEvents.BeforeHide, handler);
  }
  onHidden(handler: Handler<void>) {
    return this.on(ViewEvents.Hidden, handler);
  }
  onUnmounted(handler: Handler<void>) {
    return this.on(ViewEvents.Unmounted, handler);
  }
  onLayered(handler: Handler<unknown>) {
    return this.on(ViewEvents.Layered, handler);
  }
  onUncover(handler: Handler<unknown>) {
    return this.on(ViewEvents.Uncover, handler);
  }
  onStart(handler: Handler<unknown>) {
    return this.on(ViewEvents.Start, handler);
  }
  onStateChange(handler: Handler<ViewState>) {
    return this.on(ViewEvents.StateChange, handler);
  }
  onMatched(handler: Handler<unknown>) {
    return this.on(ViewEvents.Matched, handler);
  }
  onNotFound(handler: Handler<unknown>) {
    return this.on(ViewEvents.NotFound, handler);
  }
}
