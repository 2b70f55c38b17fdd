import { BaseDomain, type Handler } from "../base";
import { getPrefix, joinPrefix, setPrefix, stripPrefix } from "./prefix";

export const NavigatorEvents = {
  PushState: 0,
  ReplaceState: 1,
  PopState: 2,
  Back: 3,
  Forward: 4,
  Reload: 5,
  Start: 6,
  PathnameChange: 7,
  Relaunch: 8,
  HistoriesChange: 10,
} as const;

export type PopType = "back" | "forward";
export type PendingAddress = { pathname: string; search: string; type: "initialize" | PopType };
export type HistoryEntry = { pathname: string };
export type PushStatePayload = { from: string; to: string; path: string; pathname: string };
export type ReplaceStatePayload = { from: string; path: string; pathname: string };
export type PopStatePayload = { type: PopType; pathname: string; href: string };

/** What prepare needs of the window's location. */
export type LocationLike = Pick<Location, "href" | "pathname" | "search" | "origin">;

export type NavigatorState = {
  pathname: string;
  search: string;
  params: Record<string, string>;
  query: Record<string, string>;
  location: Partial<LocationLike>;
};

type NavigatorCoreEvents = {
  [NavigatorEvents.PushState]: PushStatePayload;
  [NavigatorEvents.ReplaceState]: ReplaceStatePayload;
  [NavigatorEvents.PopState]: PopStatePayload;
  [NavigatorEvents.Back]: void;
  [NavigatorEvents.Forward]: void;
  [NavigatorEvents.Reload]: unknown;
  [NavigatorEvents.Start]: unknown;
  [NavigatorEvents.PathnameChange]: PendingAddress;
  [NavigatorEvents.Relaunch]: unknown;
  [NavigatorEvents.HistoriesChange]: HistoryEntry[];
};

export type ParsedAddress = {
  pathname: string;
  query: Record<string, string>;
  href: string;
  origin: string;
  protocol: string;
  host: string;
  hostname: string;
  port: string;
  search: string;
  hash: string;
};

function decodeQuery(text: string): Record<string, string> {
  return Object.fromEntries(new URLSearchParams(text));
}

function currentBase(): string {
  return globalThis.location?.href ?? "http://localhost/";
}

/** The router: models the address and the visited paths, and announces every change. */
export class NavigatorCore extends BaseDomain<NavigatorCoreEvents> {
  static get prefix() {
    return getPrefix();
  }
  static set prefix(value: string | null) {
    setPrefix(value);
  }

  /** Splits an address (relative ones against the window's location) into its parts. */
  static parse(address: string): ParsedAddress {
    const url = new URL(address, currentBase());
    return {
      pathname: stripPrefix(url.pathname),
      query: decodeQuery(url.search),
      href: url.href,
      origin: url.origin,
      protocol: url.protocol,
      host: url.host,
      hostname: url.hostname,
      port: url.port,
      search: url.search,
      hash: url.hash,
    };
  }

  unique_id = "NavigatorCore";
  name = "root";
  pathname = "/";
  query: Record<string, string> = {};
  params: Record<string, string> = {};
  location: Partial<LocationLike> = {};
  href = "/";
  histories: HistoryEntry[] = [];
  prevHistories: HistoryEntry[] = [];
  prevPathname: string | null = null;
  origin = "";
  _pending: PendingAddress = { pathname: "/", search: "", type: "initialize" };

  get state(): NavigatorState {
    return {
      pathname: this.pathname,
      search: this._pending.search,
      params: this.params,
      query: this.query,
      location: this.location,
    };
  }

  /** Takes the start address from the window's location. */
  prepare(location: LocationLike) {
    const pathname = stripPrefix(location.pathname);
    this.pathname = pathname;
    this.origin = location.origin;
    this.location = location;
    // The query text runs from the first "?" to the next "?" or "#".
    const start = location.href.indexOf("?");
    this.query = start === -1 ? {} : decodeQuery(location.href.slice(start + 1).split(/[?#]/)[0]);
    this._pending = { pathname, search: location.search, type: "initialize" };
  }

  start() {
    this.pathname = this._pending.pathname;
    this.histories = [{ pathname: this.pathname }];
    this.emit(NavigatorEvents.PathnameChange, { ...this._pending });
  }

  setPathname(pathname: string) {
    this.pathname = pathname;
  }

  setPrevPathname(pathname: string | null) {
    this.prevPathname = pathname;
  }

  pushState(address: string) {
    const { pathname, search } = this.resolve(address);
    const from = this.pathname;
    this.prevPathname = from;
    this.pathname = pathname;
    this.histories.push({ pathname });
    this.emit(NavigatorEvents.PushState, { from, to: pathname, path: pathname + search, pathname });
    this.emit(NavigatorEvents.HistoriesChange, [...this.histories]);
  }

  async replaceState(address: string) {
    const { pathname, search } = this.resolve(address);
    const from = this.pathname;
    this.prevPathname = from;
    this.pathname = pathname;
    if (this.histories.length > 0) this.histories[this.histories.length - 1] = { pathname };
    else this.histories.push({ pathname });
    this.emit(NavigatorEvents.ReplaceState, { from, path: pathname + search, pathname });
    this.emit(NavigatorEvents.HistoriesChange, [...this.histories]);
  }

  handlePopState(event: { type: string; pathname: string; href: string }) {
    const { type, pathname, href } = event;
    console.log("[DOMAIN]navigator/index - handlePopState", type, this.pathname, this.prevHistories);
    if (type !== "popstate") return;
    this.pathname = pathname;
    const last = this.prevHistories[this.prevHistories.length - 1];
    const forward = last !== undefined && last.pathname === pathname;
    this._pending = { pathname, search: "", type: forward ? "forward" : "back" };
    if (forward) {
      this.histories.push(this.prevHistories.pop()!);
      this.emit(NavigatorEvents.Forward);
      this.emit(NavigatorEvents.HistoriesChange, [...this.histories]);
      this.emit(NavigatorEvents.PopState, { type: "forward", pathname, href });
      return;
    }
    this.emit(NavigatorEvents.Back);
    const left = this.histories[this.histories.length - 1];
    if (left) this.prevHistories.push(left);
    console.log(
      "[DOMAIN]navigator - before pop",
      this.histories.map((h) => h.pathname),
    );
    this.histories.pop();
    this.emit(NavigatorEvents.HistoriesChange, [...this.histories]);
    this.emit(NavigatorEvents.PopState, { type: "back", pathname, href });
  }

  onPushState(handler: Handler<PushStatePayload>) {
    return this.on(NavigatorEvents.PushState, handler);
  }
  onReplaceState(handler: Handler<ReplaceStatePayload>) {
    return this.on(NavigatorEvents.ReplaceState, handler);
  }
  onPopState(handler: Handler<PopStatePayload>) {
    return this.on(NavigatorEvents.PopState, handler);
  }
  onBack(handler: Handler<void>) {
    return this.on(NavigatorEvents.Back, handler);
  }
  onForward(handler: Handler<void>) {
    return this.on(NavigatorEvents.Forward, handler);
  }
  onReload(handler: Handler<unknown>) {
    return this.on(NavigatorEvents.Reload, handler);
  }
  onStart(handler: Handler<unknown>) {
    return this.on(NavigatorEvents.Start, handler);
  }
  onPathnameChange(handler: Handler<PendingAddress>) {
    return this.on(NavigatorEvents.PathnameChange, handler);
  }
  onRelaunch(handler: Handler<unknown>) {
    return this.on(NavigatorEvents.Relaunch, handler);
  }
  onHistoriesChange(handler: Handler<HistoryEntry[]>) {
    return this.on(NavigatorEvents.HistoriesChange, handler);
  }
  onHistoryChange(handler: Handler<HistoryEntry[]>) {
    return this.onHistoriesChange(handler);
  }

  private resolve(address: string) {
    const url = new URL(joinPrefix(address), this.origin || currentBase());
    return { pathname: url.pathname, search: url.search };
  }
}
