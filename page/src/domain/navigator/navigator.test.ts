import { afterEach, describe, expect, it } from "vitest";
import { NavigatorCore } from "./navigator";
import { joinPrefix, stripPrefix } from "./prefix";

function location(href: string) {
  const url = new URL(href);
  return { href: url.href, pathname: url.pathname, search: url.search, origin: url.origin };
}

/** Router events in order, by name. */
function record(router: NavigatorCore) {
  const names: Record<number, string> = { 0: "push", 1: "replace", 2: "pop", 3: "back", 4: "forward", 7: "pathname", 10: "histories" };
  const seen: unknown[] = [];
  router._emitter.on("*", (id: unknown, payload: unknown) => seen.push([names[id as number], payload]));
  return seen;
}

afterEach(() => {
  NavigatorCore.prefix = null;
});

describe("prefix rules", () => {
  it.each([
    [null, "/login", "/login"],
    ["/", "/login", "/login"],
    ["/app", "/app/login", "/login"],
    ["/app", "/app", "/"],
    ["/app", "/apple", "/apple"],
    ["/app", "/login", "/login"],
  ])("prefix %s strips %s to %s", (prefix, pathname, stripped) => {
    NavigatorCore.prefix = prefix;
    expect(stripPrefix(pathname)).toBe(stripped);
  });

  it.each([
    [null, "/login", "/login"],
    ["/", "/login", "/login"],
    ["/app", "/login", "/app/login"],
    ["/", "//evil.example/x", "/evil.example/x"],
  ])("prefix %s joined with %s gives %s", (prefix, path, joined) => {
    NavigatorCore.prefix = prefix;
    expect(joinPrefix(path)).toBe(joined);
  });
});

describe("NavigatorCore", () => {
  it("parse gives the pathname and the query as text", () => {
    NavigatorCore.prefix = "/";
    expect(NavigatorCore.parse("/login?x=1&y=a%20b")).toMatchObject({ pathname: "/login", query: { x: "1", y: "a b" } });
    NavigatorCore.prefix = "/app";
    expect(NavigatorCore.parse("/app/login").pathname).toBe("/login");
    expect(NavigatorCore.parse("http://other.example/a#h")).toMatchObject({ host: "other.example", hash: "#h" });
  });

  it("prepare takes the start address without emitting", () => {
    const router = new NavigatorCore();
    const seen = record(router);
    router.prepare(location("http://localhost/home/index?a=1&b=2#top"));
    expect(router.pathname).toBe("/home/index");
    expect(router.query).toEqual({ a: "1", b: "2" });
    expect(router.origin).toBe("http://localhost");
    expect(router._pending).toEqual({ pathname: "/home/index", search: "?a=1&b=2", type: "initialize" });
    expect(router.state).toMatchObject({ pathname: "/home/index", search: "?a=1&b=2" });
    expect(seen).toEqual([]);
  });

  it("start makes the pending path the only history entry", () => {
    const router = new NavigatorCore();
    router.prepare(location("http://localhost/login"));
    const seen = record(router);
    router.start();
    expect(router.histories).toEqual([{ pathname: "/login" }]);
    expect(seen).toEqual([["pathname", { pathname: "/login", search: "", type: "initialize" }]]);
  });

  it("pushState with the prefix / never writes a doubled slash", () => {
    NavigatorCore.prefix = "/";
    const router = new NavigatorCore();
    router.prepare(location("http://localhost/"));
    const seen = record(router);
    router.pushState("/login?x=1");
    expect(seen).toEqual([
      ["push", { from: "/", to: "/login", path: "/login?x=1", pathname: "/login" }],
      ["histories", [{ pathname: "/login" }]],
    ]);
    expect(router.prevPathname).toBe("/");
  });

  it("replaceState replaces the last history entry", async () => {
    const router = new NavigatorCore();
    router.prepare(location("http://localhost/"));
    router.pushState("/a");
    const seen = record(router);
    await router.replaceState("/b?k=v");
    expect(router.histories).toEqual([{ pathname: "/b" }]);
    expect(seen).toEqual([
      ["replace", { from: "/a", path: "/b?k=v", pathname: "/b" }],
      ["histories", [{ pathname: "/b" }]],
    ]);
  });

  it("a pop to a path not left before is back; to the path the last back left is forward", () => {
    const router = new NavigatorCore();
    router.prepare(location("http://localhost/"));
    router.pushState("/a");
    router.pushState("/b");
    const seen = record(router);
    router.handlePopState({ type: "popstate", pathname: "/a", href: "http://localhost/a" });
    expect(router.histories).toEqual([{ pathname: "/a" }]);
    expect(router.prevHistories).toEqual([{ pathname: "/b" }]);
    router.handlePopState({ type: "popstate", pathname: "/b", href: "http://localhost/b" });
    expect(router.histories).toEqual([{ pathname: "/a" }, { pathname: "/b" }]);
    expect(router.prevHistories).toEqual([]);
    expect(router._pending.type).toBe("forward");
    expect(seen).toEqual([
      ["back", undefined],
      ["histories", [{ pathname: "/a" }]],
      ["pop", { type: "back", pathname: "/a", href: "http://localhost/a" }],
      ["forward", undefined],
      ["histories", [{ pathname: "/a" }, { pathname: "/b" }]],
      ["pop", { type: "forward", pathname: "/b", href: "http://localhost/b" }],
    ]);
  });

  it("ignores pop events of another type", () => {
    const router = new NavigatorCore();
    const seen = record(router);
    router.handlePopState({ type: "hashchange", pathname: "/x", href: "" });
    expect(seen).toEqual([]);
    expect(router.pathname).toBe("/");
  });
});
