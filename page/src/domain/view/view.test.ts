import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPrefix } from "../navigator/prefix";
import { buildUrl, ViewCore } from "./view";

function view(name: string, extra: Partial<ConstructorParameters<typeof ViewCore>[0]> = {}) {
  return new ViewCore({ name, pathname: `/${name}`, title: name.toUpperCase(), ...extra });
}

function tree() {
  const root = new ViewCore({ name: "root", pathname: "/", title: "ROOT" });
  root.isRoot = true;
  const layout = view("layout");
  layout.parent = root;
  return { root, layout, a: view("a"), b: view("b") };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  setPrefix(null);
});

describe("ViewCore", () => {
  it("is made mounted and invisible, with its options", () => {
    const child = view("child");
    const v = view("v", { query: { q: "a b" }, views: [child] });
    expect(v.state).toEqual({ mounted: true, visible: false, layered: false });
    expect(v.unique_id).toBe("V");
    expect(v.href).toBe("/v?q=a%20b");
    expect(child.parent).toBe(v);
    expect(v.curView).toBe(child);
  });

  it("showView shows the layout first, then the view; reports Show once", () => {
    const { root, layout, a } = tree();
    const shows = vi.fn();
    a.onShow(shows);
    const curChanges = vi.fn();
    layout.onCurViewChange(curChanges);
    layout.showView(a);
    expect(root.subViews).toEqual([layout]);
    expect(layout.visible).toBe(true);
    expect(layout.subViews).toEqual([a]);
    expect(a.visible).toBe(true);
    expect(layout.curView).toBe(a);
    expect(curChanges).toHaveBeenCalledWith(a);
    expect(root.findCurView()).toBe(a);
    vi.advanceTimersByTime(200);
    expect(shows).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["itself", (l: ViewCore) => l, "cannot show self"],
    ["a visible view", (_l: ViewCore, a: ViewCore) => a, "the sub view has been visible"],
  ])("showView of %s warns and changes nothing", (_label, pick, warning) => {
    const { layout, a } = tree();
    layout.showView(a);
    const subViews = vi.fn();
    layout.onSubViewsChange(subViews);
    layout.showView(pick(layout, a));
    expect(console.warn).toHaveBeenCalledWith(warning);
    expect(subViews).not.toHaveBeenCalled();
  });

  it("showView on a view without parent warns, unless it is the root", () => {
    const orphan = view("orphan");
    orphan.showView(view("x"));
    expect(console.warn).toHaveBeenCalledWith("no parent");
    vi.mocked(console.warn).mockClear();
    const { root, a } = tree();
    root.showView(a);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("a sibling shown with destroy false hides the old one at once, kept mounted and listed", () => {
    const { layout, a, b } = tree();
    layout.showView(a);
    const hidden = vi.fn();
    a.onHidden(hidden);
    layout.showView(b, { destroy: false });
    expect(a.state).toEqual({ mounted: true, visible: false, layered: false });
    expect(a.$presence.exit).toBe(false);
    expect(hidden).toHaveBeenCalledTimes(1);
    expect(layout.subViews).toEqual([a, b]);
    layout.showView(a, { destroy: false });
    expect(a.visible).toBe(true);
  });

  it("hide plays the exit: invisible and unmounted 120 ms later, sub views too", () => {
    const { root, layout, a } = tree();
    root.showView(layout);
    layout.showView(a);
    const beforeHide = vi.fn();
    layout.onBeforeHide(beforeHide);
    layout.hide();
    expect(beforeHide).toHaveBeenCalled();
    expect(layout.$presence.exit).toBe(true);
    vi.advanceTimersByTime(120);
    expect([layout.visible, layout.mounted, a.visible, a.mounted]).toEqual([false, false, false, false]);
  });

  it("hide of an invisible view warns", () => {
    view("x").hide();
    expect(console.warn).toHaveBeenCalledWith("has been un visible");
  });

  it("a removed view leaves the list and is destroyed when its exit ends; the callback runs then", () => {
    const { layout, a, b } = tree();
    layout.showView(a);
    layout.showView(b, { destroy: false });
    const callback = vi.fn();
    const lists: string[][] = [];
    layout.onSubViewsChange((views) => lists.push(views.map((v) => v.name)));
    const handler = vi.fn();
    b.onShow(handler);
    layout.removeView(b, { reason: "back", destroy: true, callback });
    expect(layout.subViews).toContain(b);
    expect(callback).not.toHaveBeenCalled();
    vi.advanceTimersByTime(120);
    expect(layout.subViews).toEqual([a]);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(lists).toEqual([["a", "b"], ["a"]]);
    expect(b.listeners[6]).toEqual([]);
  });

  it.each([
    ["with destroy false", (layout: ViewCore, a: ViewCore) => layout.removeView(a, { destroy: false })],
    ["already hidden", (layout: ViewCore, a: ViewCore) => (a.hide({ destroy: false }), layout.removeView(a))],
  ])("a removal %s completes at once", (_label, remove) => {
    const { layout, a } = tree();
    layout.showView(a);
    const unmounted = vi.fn();
    a.onUnmounted(unmounted);
    remove(layout, a);
    expect(unmounted).toHaveBeenCalled();
    expect(layout.subViews).toEqual([]);
  });

  it("removeView of a view that is not a sub view does nothing", () => {
    const { layout, a } = tree();
    layout.removeView(a);
    vi.advanceTimersByTime(200);
    expect(a.listeners[9] ?? []).toEqual([]);
  });

  it("appendView adds once and makes a first visible view current", () => {
    const { layout, a } = tree();
    a.show();
    layout.appendView(a);
    layout.appendView(a);
    expect(layout.subViews).toEqual([a]);
    expect(layout.curView).toBe(a);
    expect(a.parent).toBe(layout);
  });

  it("setMounted reports only a change; setUnmounted always", () => {
    const v = view("v");
    const mounted = vi.fn();
    v.onMounted(mounted);
    v.setMounted();
    expect(mounted).not.toHaveBeenCalled();
    v.setUnmounted();
    v.mount();
    expect(mounted).toHaveBeenCalledTimes(1);
  });
});

describe("buildUrl", () => {
  it.each([
    ["/user/:id", { id: "7" }, { tab: "a b" }, "/user/7?tab=a%20b"],
    ["/user/:id/:missing", { id: "7" }, {}, "/user/7/"],
    ["/user/:id", {}, undefined, "/user/:id"],
    ["/home/index", {}, { a: undefined }, "/home/index"],
  ])("%s with %j and %j gives %s", (pathname, params, query, url) => {
    expect(buildUrl(pathname, params, query)).toBe(url);
  });

  it("joins the prefix without doubling the slash", () => {
    const v = view("login");
    setPrefix("/");
    expect(v.buildUrlWithPrefix()).toBe("/login");
    setPrefix("/app");
    expect(v.buildUrlWithPrefix({ x: 1 })).toBe("/app/login?x=1");
  });
});
