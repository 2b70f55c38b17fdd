import { BaseDomain, type Handler } from "../base";
import type { NavigatorCore } from "../navigator/navigator";
import { joinPrefix } from "../navigator/prefix";
import { withQuery } from "../query";
import { buildUrl, ViewCore, type Query } from "../view/view";
import type { RouteRecord, Routes } from "./routes";

export const HistoryEvents = {
  TopViewChange: 0,
  RouteChange: 1,
  ClickLink: 2,
  Back: 3,
  Forward: 4,
  StateChange: 5,
} as const;

export type RouteChangeReason = "push" | "replace" | "back" | "forward";

export type RouteChange = {
  reason: RouteChangeReason;
  view: ViewCore;
  name: string;
  href: string;
  pathname: string;
  query: Query;
  ignore?: boolean;
};

export type ClickLink = { href: string; target: string | null };

export type HistoryStackEntry = {
  id: string;
  key: string;
  title: string;
  query: string;
  visible: boolean;
};

export type HistoryState = { href: string; cursor: number; stacks: HistoryStackEntry[] };

type HistoryCoreEvents = {
  [HistoryEvents.TopViewChange]: unknown;
  [HistoryEvents.RouteChange]: RouteChange;
  [HistoryEvents.ClickLink]: ClickLink;
  [HistoryEvents.Back]: void;
  [HistoryEvents.Forward]: void;
  [HistoryEvents.StateChange]: HistoryState;
};

type HistoryOptions = {
  view: ViewCore;
  router: NavigatorCore;
  routes: Routes;
  views: Record<string, ViewCore>;
};

const LOG = "[DOMAIN]history/index - ";

/** Owns the view cache and the stack of views the user went through, and moves along it. */
export class HistoryCore extends BaseDomain<HistoryCoreEvents> {
  unique_id = "HistoryCore";
  $router: NavigatorCore;
  $view: ViewCore;
  routes: Routes;
  views: Record<string, ViewCore>;
  stacks: ViewCore[] = [];
  cursor = -1;

  constructor(options: HistoryOptions) {
    super();
    this.$router = options.router;
    this.$view = options.view;
    this.routes = options.routes;
    this.views = options.views;
  }

  get state(): HistoryState {
    return {
      href: this.$router.href,
      cursor: this.cursor,
      stacks: this.stacks.map((view) => ({
        id: withQuery(view.pathname, view.query),
        key: view.pathname,
        title: view.title,
        query: JSON.stringify(view.query, null, 2),
        visible: view.visible,
      })),
    };
  }

  push(name: string, query: Query = {}, options: { ignore?: boolean } = {}) {
    const route = this.routes[name];
    if (!route) {
      console.log(`${LOG}push 2. no matched route`, name);
      return;
    }
    if (route.layout) {
      console.log(`${LOG}the target url is layout`, name);
      return;
    }
    const href = withQuery(route.pathname, query);
    if (href === this.$router.href) return;
    const view = this.viewFor(route, href, query, "error1", `push 3. `);
    if (!view) return;
    this.enter(view);
    this.stacks = this.stacks.slice(0, this.cursor + 1);
    this.stacks.push(view);
    this.cursor += 1;
    view.parent!.showView(view, { reason: "show_sibling", destroy: false });
    this.emit(HistoryEvents.RouteChange, { ...this.change("push", view, name), ignore: options.ignore });
    this.emit(HistoryEvents.StateChange, this.state);
  }

  replace(name: string, query: Query = {}) {
    const route = this.routes[name];
    if (!route) {
      console.log(`${LOG}replace 2. no matched route`, name);
      return;
    }
    const href = withQuery(route.pathname, query);
    if (href === this.$router.href) {
      console.log(`${LOG}replace target url is`, href, "and cur href is", this.$router.href);
      return;
    }
    const cached = this.views[href] !== undefined;
    const view = this.viewFor(route, href, query, "replace 1", "replace 3. ");
    if (!view) return;
    this.enter(view);
    // The current entry is the one replaced, even when entries lie ahead of it after a back.
    const index = Math.max(this.cursor, 0);
    const old = this.stacks[index];
    if (old && old !== view) {
      if (cached) old.parent?.removeView(old);
      else old.parent?.removeView(old, { reason: "show_sibling", callback: () => this.forget(old) });
    }
    this.stacks[index] = view;
    this.cursor = index;
    view.parent!.showView(view);
    this.emit(HistoryEvents.RouteChange, this.change("replace", view, view.name));
    this.emit(HistoryEvents.StateChange, this.state);
  }

  realBack() {
    const target = this.stacks[this.cursor - 1];
    if (!target?.parent) return;
    this.enter(target);
    this.cursor -= 1;
    this.removeAhead("back", true);
    target.parent.showView(target, { reason: "back", destroy: true });
    this.emit(HistoryEvents.RouteChange, this.change("back", target, target.name));
    this.emit(HistoryEvents.Back);
    this.emit(HistoryEvents.StateChange, this.state);
  }

  forward() {
    const target = this.stacks[this.cursor + 1];
    if (!target?.parent) return;
    this.enter(target);
    this.cursor += 1;
    this.removeAhead("forward");
    target.parent.showView(target);
    this.emit(HistoryEvents.RouteChange, this.change("forward", target, target.name));
    this.emit(HistoryEvents.Forward);
    this.emit(HistoryEvents.StateChange, this.state);
  }

  /** Replaced by connectHistory with the browser's back. */
  back = () => {
    console.log("请实现 back 方法");
  };

  /** Replaced by connectHistory with a reload of the window. */
  reload = () => {};

  /** Links a view to its ancestors, making and caching layout views on the way. */
  ensureParent(view: ViewCore) {
    if (view.parent) {
      if (view.parent.pathname !== "/") this.ensureParent(view.parent);
      return;
    }
    const route = this.routes[view.name];
    if (!route?.parent) return;
    const parentName = route.parent.name;
    const cached = this.views[parentName];
    if (cached) {
      view.parent = cached;
      if (parentName !== "root") this.ensureParent(cached);
      return;
    }
    const parentRoute = this.routes[parentName];
    if (!parentRoute) return;
    const layout = new ViewCore({ name: parentRoute.name, pathname: parentRoute.pathname, title: parentRoute.title });
    this.views[parentName] = layout;
    view.parent = layout;
    this.ensureParent(layout);
  }

  buildURL(name: string, query?: Query) {
    const route = this.routes[name];
    if (!route) {
      console.log(`${LOG}push 2. no matched route`, name);
      return this.routes["root.notfound"]?.pathname ?? "";
    }
    return buildUrl(route.pathname, {}, query);
  }

  buildURLWithPrefix(name: string, query?: Query) {
    return joinPrefix(this.buildURL(name, query));
  }

  isLayout(name: string): boolean | null {
    const route = this.routes[name];
    return route ? !!route.layout : null;
  }

  handleClickLink(link: ClickLink) {
    this.emit(HistoryEvents.ClickLink, link);
  }

  onTopViewChange(handler: Handler<unknown>) {
    return this.on(HistoryEvents.TopViewChange, handler);
  }
  onRouteChange(handler: Handler<RouteChange>) {
    return this.on(HistoryEvents.RouteChange, handler);
  }
  onClickLink(handler: Handler<ClickLink>) {
    return this.on(HistoryEvents.ClickLink, handler);
  }
  onBack(handler: Handler<void>) {
    return this.on(HistoryEvents.Back, handler);
  }
  onForward(handler: Handler<void>) {
    return this.on(HistoryEvents.Forward, handler);
  }
  onStateChange(handler: Handler<HistoryState>) {
    return this.on(HistoryEvents.StateChange, handler);
  }

  /** The cached view of an address, or a new cached one; null (logged) when it has no parent. */
  private viewFor(route: RouteRecord, href: string, query: Query, cachedLog: string, newLog: string) {
    const cached = this.views[href];
    if (cached) {
      this.ensureParent(cached);
      cached.query = query;
      if (!cached.parent) {
        console.log(`${LOG}${cachedLog}`);
        return null;
      }
      return cached;
    }
    const view = new ViewCore({
      name: route.name,
      pathname: route.pathname,
      title: route.title,
      query,
      animation: route.options?.animation,
    });
    this.views[href] = view;
    this.ensureParent(view);
    if (!view.parent) {
      console.log(`${LOG}${newLog}`, route.name);
      return null;
    }
    return view;
  }

  private enter(view: ViewCore) {
    this.$router.href = view.href;
    this.$router.name = view.name;
  }

  private removeAhead(reason: "back" | "forward", destroy?: boolean) {
    for (const view of this.stacks.slice(this.cursor + 1)) {
      view.parent?.removeView(view, { reason, destroy, callback: () => this.forget(view) });
    }
  }

  /** Drops a removed view from the cache, unless its address already holds another view. */
  private forget(view: ViewCore) {
    if (this.views[view.href] === view) delete this.views[view.href];
  }

  private change(reason: RouteChangeReason, view: ViewCore, name: string): RouteChange {
    return { reason, view, name, href: view.href, pathname: view.pathname, query: view.query };
  }
}
