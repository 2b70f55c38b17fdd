import { describe, expect, it } from "vitest";
import { publishRoutes, routes, routesWithPathname } from "./routes";
import { formatTime } from "./time";

describe("page routes", () => {
  it("are published on the global object", () => {
    const target: Record<string, unknown> = {};
    publishRoutes(target);
    expect(target.__routes__).toBe(routes);
    expect(target.__routes_with_pathname__).toBe(routesWithPathname);
  });

  it.each([
    ["/", "root", "ROOT"],
    ["/home", "root.home_layout", "HomeLayout"],
    ["/home/index", "root.home_layout.index", "Glimmerdock - Home"],
    ["/login", "root.login", "登录"],
    ["/register", "root.register", "注册"],
    ["/notfound", "root.notfound", "404"],
  ])("%s is %s titled %s", (pathname, name, title) => {
    expect(routesWithPathname[pathname]).toMatchObject({ name, title });
  });
});

describe("formatTime", () => {
  it.each([
    [new Date(2024, 0, 2, 3, 4, 5), "2024/01/02 03:04:05"],
    [new Date(2023, 11, 31, 23, 59, 59), "2023/12/31 23:59:59"],
  ])("formats %s as %s on the 24-hour clock", (date, text) => {
    expect(formatTime(date)).toBe(text);
  });
});
