import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { routes } from "@/app/routes";
import { HistoryCore } from "@/domain/history/history";
import { NavigatorCore } from "@/domain/navigator/navigator";
import { ViewCore } from "@/domain/view/view";
import { connectHistory } from "./history";

let disconnect: (() => void) | null = null;

function connect() {
  window.history.replaceState(null, "", "/");
  const root = new ViewCore({ name: "root", pathname: "/", title: "ROOT" });
  root.isRoot = true;
  const router = new NavigatorCore();
  router.prepare(window.location);
  const history = new HistoryCore({ view: root, router, routes, views: { root } });
  // What start-up wires: route changes written to the address bar.
  history.onRouteChange(({ reason, href, ignore }) => {
    if (reason === "push" && !ignore) router.pushState(href);
    if (reason === "replace") router.replaceState(href);
  });
  disconnect = connectHistory(history);
  return { router, history };
}

function pop(state: unknown) {
  window.dispatchEvent(new PopStateEvent("popstate", { state }));
}

beforeEach(() => {
  vi.useFakeTimers();
  NavigatorCore.prefix = "/";
});

afterEach(() => {
  disconnect?.();
  disconnect = null;
  NavigatorCore.prefix = null;
  document.body.innerHTML = "";
});

describe("connectHistory", () => {
  it("writes router pushes and replaces into the browser's history", () => {
    const { history } = connect();
    const push = vi.spyOn(window.history, "pushState");
    const replace = vi.spyOn(window.history, "replaceState");
    history.push("root.login", { x: "1" });
    expect(push).toHaveBeenCalledWith({ from: "/", to: "/login" }, "", "/login?x=1");
    expect(window.location.pathname).toBe("/login");
    history.replace("root.register");
    expect(replace).toHaveBeenCalledWith({ from: "/login" }, "", "/register");
  });

  it("turns browser back and forward into history moves", () => {
    const { router, history } = connect();
    history.push("root.login");
    history.push("root.register");
    pop({ from: "/", to: "/login" });
    expect(history.cursor).toBe(0);
    expect(router.href).toBe("/login");
    vi.advanceTimersByTime(120);
    pop({ from: "/login", to: "/register" });
    expect(history.cursor).toBe(1);
    expect(router.href).toBe("/register");
  });

  it("a pop onto an entry without `to` takes the pathname from the address bar", () => {
    const { router, history } = connect();
    history.push("root.login");
    history.push("root.register");
    history.realBack();
    // The browser is back on the start entry, which carries no state.
    window.history.replaceState(null, "", "/login");
    const handle = vi.spyOn(router, "handlePopState");
    pop(null);
    expect(handle).toHaveBeenCalledWith({ type: "popstate", pathname: "/login", href: `${window.location.origin}/login` });
  });

  it("gives the history the browser's back and reload", () => {
    const { history } = connect();
    const back = vi.spyOn(window.history, "back").mockImplementation(() => {});
    history.back();
    expect(back).toHaveBeenCalled();
  });

  it.each([
    ["a page path", '<a href="/login">x</a>', true],
    ["a page path, clicked on a child", '<a href="/login?x=1"><span>x</span></a>', true],
    ["a page path opening a new window", '<a href="/login" target="_blank">x</a>', false],
    ["another site", '<a href="https://other.example/login">x</a>', false],
    ["another site without scheme", '<a href="//other.example/login">x</a>', false],
    ["a relative path", '<a href="login">x</a>', false],
    ["no link at all", "<p>x</p>", false],
  ])("a click on %s is kept in the page: %s", (_label, html, kept) => {
    const { history } = connect();
    const links = vi.fn();
    history.onClickLink(links);
    document.body.innerHTML = html;
    const target = document.body.querySelector("span, a, p")!;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(kept);
    expect(links).toHaveBeenCalledTimes(kept ? 1 : 0);
    if (kept) expect(links.mock.calls[0][0]).toEqual({ href: target.closest("a")!.getAttribute("href"), target: null });
  });

  it("undoes everything when disconnected", () => {
    const { router, history } = connect();
    disconnect?.();
    const push = vi.spyOn(window.history, "pushState");
    const links = vi.fn();
    history.onClickLink(links);
    history.push("root.login");
    document.body.innerHTML = '<a href="/login">x</a>';
    document.querySelector("a")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    const handle = vi.spyOn(router, "handlePopState");
    pop({ to: "/" });
    expect(push).not.toHaveBeenCalled();
    expect(links).not.toHaveBeenCalled();
    expect(handle).not.toHaveBeenCalled();
  });
});
