import { beforeEach, describe, expect, it, vi } from "vitest";
import { routes, routeTable } from "@/app/routes";
import { NavigatorCore } from "../navigator/navigator";
import { ViewCore } from "../view/view";
import { HistoryCore, type RouteChange } from "./history";
import { buildRoutes } from "./routes";

function makeHistory() {
  const root = new ViewCore({ name: "root", pathname: "/", title: "ROOT" });
  root.isRoot = true;
  const router = new NavigatorCore();
  const history = new HistoryCore({ view: root, router, routes, views: { root } });
  const changes: RouteChange[] = [];
  history.onRouteChange((c) => changes.push(c));
  return { root, router, history, changes };
}

const HOME = "root.home_layout.index";

beforeEach(() => {
  vi.useFakeTimers();
});

describe("route records", () => {
  it("flattens the page's table depth first, each route before its children", () => {
    const { routes: byName, routesWithPathname } = buildRoutes(routeTable);
    expect(Object.keys(byName)).toEqual([
      "root",
      "root.home_layout",
      "root.home_layout.index",
      "root.login",
      "root.register",
      "root.notfound",
    ]);
    expect(byName.root).toEqual({ name: "root", title: "ROOT", pathname: "/", layout: true, parent: null });
    expect(byName[HOME]).toEqual({
      name: HOME,
      title: "Glimmerdock - Home",
      pathname: "/home/index",
      options: { require: ["login"] },
      parent: { name: "root.home_layout" },
    });
    expect(byName["root.login"]).not.toHaveProperty("layout");
    expect(routesWithPathname["/home"].name).toBe("root.home_layout");
  });

  it("of two routes with one pathname, the later wins by pathname", () => {
    const { routesWithPathname } = buildRoutes({ a: { title: "A", pathname: "/x" }, b: { title: "B", pathname: "/x" } });
    expect(routesWithPathname["/x"].name).toBe("b");
  });
});

describe("HistoryCore push", () => {
  it("the first push of the home screen makes its layout under the root", () => {
    const { root, router, history, changes } = makeHistory();
    history.push(HOME, {}, { ignore: true });
    const screen = history.views["/home/index"];
    const layout = history.views["root.home_layout"];
    expect(screen.parent).toBe(layout);
    expect(layout.parent).toBe(root);
    expect(root.subViews).toEqual([layout]);
    expect(layout.subViews).toEqual([screen]);
    expect([screen.visible, layout.visible]).toEqual([true, true]);
    expect(history.stacks).toEqual([screen]);
    expect(history.cursor).toBe(0);
    expect([router.href, router.name]).toEqual(["/home/index", HOME]);
    expect(changes).toEqual([
      { reason: "push", view: screen, name: HOME, href: "/home/index", pathname: "/home/index", query: {}, ignore: true },
    ]);
    expect(history.state).toEqual({
      href: "/home/index",
      cursor: 0,
      stacks: [{ id: "/home/index", key: "/home/index", title: "Glimmerdock - Home", query: "{}", visible: true }],
    });
  });

  it("the same route with another query is another view; with the same query while current, nothing", () => {
    const { history, changes } = makeHistory();
    history.push("root.login", { a: "1" });
    history.push("root.login", { a: "2" });
    history.push("root.login", { a: "2" });
    expect(Object.keys(history.views).filter((k) => k.startsWith("/login"))).toEqual(["/login?a=1", "/login?a=2"]);
    expect(changes).toHaveLength(2);
    expect(history.state.stacks.map((s) => s.id)).toEqual(["/login?a=1", "/login?a=2"]);
  });

  it("A, B, A shows the cached view of A again; the replaced sibling hides at once and stays mounted", () => {
    const { root, history } = makeHistory();
    history.push("root.login");
    const a = history.views["/login"];
    history.push("root.register");
    const b = history.views["/register"];
    expect(a.state).toEqual({ mounted: true, visible: false, layered: false });
    expect(a.$presence.exit).toBe(false);
    history.push("root.login");
    expect(history.stacks).toEqual([a, b, a]);
    expect(history.cursor).toBe(2);
    expect(root.subViews).toEqual([a, b]);
    expect(a.visible).toBe(true);
    expect(b.visible).toBe(false);
  });

  it.each([
    ["a layout route", "root.home_layout", "[DOMAIN]history/index - the target url is layout"],
    ["an unknown route", "root.nowhere", "[DOMAIN]history/index - push 2. no matched route"],
  ])("push of %s is logged and dropped", (_label, name, line) => {
    const { history, changes } = makeHistory();
    history.push(name);
    expect(console.log).toHaveBeenCalledWith(line, name);
    expect(changes).toEqual([]);
    expect(history.cursor).toBe(-1);
  });

  it("a route whose parent cannot be reached is logged and dropped, its view cached", () => {
    const root = new ViewCore({ name: "root", pathname: "/", title: "ROOT" });
    const { routes: orphanRoutes } = buildRoutes({ lone: { title: "Lone", pathname: "/lone" } });
    const history = new HistoryCore({ view: root, router: new NavigatorCore(), routes: orphanRoutes, views: { root } });
    history.push("lone");
    expect(console.log).toHaveBeenCalledWith("[DOMAIN]history/index - push 3. ", "lone");
    expect(history.views["/lone"]).toBeDefined();
    expect(history.stacks).toEqual([]);
  });
});

describe("HistoryCore back and forward", () => {
  function threeDeep() {
    const made = makeHistory();
    made.history.push("root.login");
    made.history.push("root.register");
    made.history.push("root.notfound");
    return made;
  }

  it("realBack shows the entry below, removes those above from the tree and the cache, keeps the stack", () => {
    const { root, router, history, changes } = threeDeep();
    const [login, register] = history.stacks;
    const backs = vi.fn();
    history.onBack(backs);
    history.realBack();
    expect(history.cursor).toBe(1);
    expect(router.href).toBe("/register");
    expect(register.visible).toBe(true);
    expect(changes.at(-1)).toMatchObject({ reason: "back", view: register, name: "root.register", href: "/register" });
    expect(backs).toHaveBeenCalled();
    vi.advanceTimersByTime(120);
    expect(root.subViews).toEqual([login, register]);
    expect(history.views["/notfound"]).toBeUndefined();
    expect(history.stacks).toHaveLength(3);
  });

  it("realBack lets the left view play its exit, then unmounts and destroys it for good", () => {
    const { root, history } = threeDeep();
    const left = history.stacks[2];
    const destroyed = vi.fn();
    left.onDestroy(destroyed);
    history.realBack();
    // Destroying removal: the view stays drawn in its exit step instead of vanishing at once.
    expect(left.$presence.exit).toBe(true);
    expect(left.visible).toBe(true);
    expect(root.subViews).toContain(left);
    vi.advanceTimersByTime(119);
    expect(destroyed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(left.$presence.mounted).toBe(false);
    expect(left.mounted).toBe(false);
    expect(destroyed).toHaveBeenCalledTimes(1);
    expect(root.subViews).not.toContain(left);
  });

  it("forward removes the entries above its target from the tree and the cache, keeping the stack", () => {
    const { root, history } = makeHistory();
    for (const name of ["root.login", "root.register", "root.notfound"]) history.push(name);
    const [login, register, notfound] = history.stacks;
    // Entries above the cursor still in the tree: the cursor is put back by hand.
    history.cursor = 0;
    history.$router.href = login.href;
    history.forward();
    expect(history.cursor).toBe(1);
    expect(register.visible).toBe(true);
    expect(notfound.$presence.exit).toBe(true);
    vi.advanceTimersByTime(120);
    expect(root.subViews).toEqual([login, register]);
    expect(history.views["/notfound"]).toBeUndefined();
    expect(history.views["/register"]).toBe(register);
    expect(history.stacks).toEqual([login, register, notfound]);
  });

  it("forward returns to the entry above", () => {
    const { router, history, changes } = threeDeep();
    history.realBack();
    vi.advanceTimersByTime(120);
    const forwards = vi.fn();
    history.onForward(forwards);
    history.forward();
    expect(history.cursor).toBe(2);
    expect(router.href).toBe("/notfound");
    expect(history.stacks[2].visible).toBe(true);
    expect(changes.at(-1)).toMatchObject({ reason: "forward", name: "root.notfound" });
    expect(forwards).toHaveBeenCalled();
  });

  it("after two pushes and one back, a push drops the entry above the cursor", () => {
    const { history } = makeHistory();
    history.push("root.login");
    history.push("root.register");
    history.realBack();
    history.push("root.notfound");
    expect(history.stacks.map((v) => v.name)).toEqual(["root.login", "root.notfound"]);
    expect(history.cursor).toBe(1);
  });

  it.each([
    ["a forward", (h: HistoryCore) => h.forward()],
    ["a push of the same route", (h: HistoryCore) => h.push("root.notfound")],
  ])("%s within the exit step of a back keeps the view the address names", (_label, move) => {
    const { root, router, history } = threeDeep();
    const notfound = history.stacks[2];
    const destroyed = vi.fn();
    notfound.onDestroy(destroyed);
    history.realBack();
    vi.advanceTimersByTime(60);
    move(history);
    vi.advanceTimersByTime(500);
    expect(router.href).toBe("/notfound");
    expect(history.cursor).toBe(2);
    expect(notfound.visible).toBe(true);
    expect(notfound.$presence.exit).toBe(false);
    expect(root.curView).toBe(notfound);
    expect(root.subViews).toContain(notfound);
    expect(history.views["/notfound"]).toBe(notfound);
    expect(destroyed).not.toHaveBeenCalled();
    // A later back removes it once, for good.
    history.realBack();
    vi.advanceTimersByTime(500);
    expect(destroyed).toHaveBeenCalledTimes(1);
    expect(root.subViews).not.toContain(notfound);
    expect(history.views["/notfound"]).toBeUndefined();
  });

  it("a back within the exit step of a forward shows the view left by the forward again", () => {
    const { router, history } = threeDeep();
    const register = history.stacks[1];
    history.realBack();
    vi.advanceTimersByTime(500);
    history.forward();
    vi.advanceTimersByTime(60);
    history.realBack();
    vi.advanceTimersByTime(500);
    expect(router.href).toBe("/register");
    expect(register.visible).toBe(true);
    expect(register.mounted).toBe(true);
  });

  it("back at the bottom and forward at the top do nothing", () => {
    const { history, changes } = makeHistory();
    history.push("root.login");
    history.realBack();
    history.forward();
    expect(changes).toHaveLength(1);
    expect(history.cursor).toBe(0);
  });
});

describe("HistoryCore replace", () => {
  it("replaces the current entry with a new view and drops the old one from tree and cache", () => {
    const { root, router, history, changes } = makeHistory();
    history.push("root.login");
    const login = history.views["/login"];
    history.replace("root.register", { from: "login" });
    const register = history.views["/register?from=login"];
    expect(history.stacks).toEqual([register]);
    expect(history.cursor).toBe(0);
    expect(router.href).toBe("/register?from=login");
    expect(changes.at(-1)).toMatchObject({ reason: "replace", view: register, href: "/register?from=login" });
    vi.advanceTimersByTime(120);
    expect(root.subViews).toEqual([register]);
    expect(history.views["/login"]).toBeUndefined();
    expect(login.listeners[9]).toEqual([]);
  });

  it("after a back it replaces the entry at the cursor, not the one ahead", () => {
    const { history } = makeHistory();
    history.push("root.login");
    history.push("root.register");
    history.realBack();
    history.replace("root.notfound");
    expect(history.cursor).toBe(0);
    expect(history.stacks.map((v) => v.name)).toEqual(["root.notfound", "root.register"]);
    expect(history.stacks[0].visible).toBe(true);
  });

  it("on an empty history the replacing view becomes the first entry", () => {
    const { history } = makeHistory();
    history.replace("root.login");
    expect(history.cursor).toBe(0);
    expect(history.stacks.map((v) => v.name)).toEqual(["root.login"]);
  });

  it.each([
    ["an unknown route", "root.nowhere", "[DOMAIN]history/index - replace 2. no matched route"],
    ["the current address", "root.login", "[DOMAIN]history/index - replace target url is"],
  ])("replace with %s is logged and dropped", (_label, name, line) => {
    const { history, changes } = makeHistory();
    history.push("root.login");
    history.replace(name);
    expect(console.log).toHaveBeenCalledWith(line, ...(name === "root.login" ? ["/login", "and cur href is", "/login"] : [name]));
    expect(changes).toHaveLength(1);
  });
});

describe("HistoryCore helpers", () => {
  it("ensureParent reuses a cached layout view", () => {
    const { history } = makeHistory();
    history.push(HOME);
    const layout = history.views["root.home_layout"];
    const other = new ViewCore({ name: HOME, pathname: "/home/index", title: "x", query: { a: "1" } });
    history.ensureParent(other);
    expect(other.parent).toBe(layout);
  });

  it.each([
    [HOME, { a: "1" }, "/home/index?a=1"],
    ["root.login", undefined, "/login"],
    ["root.nowhere", undefined, "/notfound"],
  ])("buildURL of %s", (name, query, url) => {
    expect(makeHistory().history.buildURL(name, query)).toBe(url);
  });

  it("buildURLWithPrefix joins the prefix", () => {
    NavigatorCore.prefix = "/app";
    try {
      expect(makeHistory().history.buildURLWithPrefix("root.login")).toBe("/app/login");
    } finally {
      NavigatorCore.prefix = null;
    }
  });

  it.each([
    ["root.home_layout", true],
    ["root.login", false],
    ["root.nowhere", null],
  ])("isLayout of %s is %s", (name, layout) => {
    expect(makeHistory().history.isLayout(name)).toBe(layout);
  });

  it("back is a notice until connected; handleClickLink passes the link on", () => {
    const { history } = makeHistory();
    history.back();
    expect(console.log).toHaveBeenCalledWith("请实现 back 方法");
    const links = vi.fn();
    history.onClickLink(links);
    history.handleClickLink({ href: "/login", target: null });
    expect(links).toHaveBeenCalledWith({ href: "/login", target: null });
  });
});
