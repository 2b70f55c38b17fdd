import { buildRoutes, type RouteTable } from "@/domain/history/routes";

export const routeTable: RouteTable = {
  root: {
    title: "ROOT",
    pathname: "/",
    children: {
      home_layout: {
        title: "HomeLayout",
        pathname: "/home",
        children: {
          index: {
            title: "Glimmerdock - Home",
            pathname: "/home/index",
            options: { require: ["login"] },
          },
        },
      },
      login: { title: "登录", pathname: "/login" },
      register: { title: "注册", pathname: "/register" },
      notfound: { title: "404", pathname: "/notfound" },
    },
  },
};

export const { routes, routesWithPathname } = buildRoutes(routeTable);

/** Makes the route records reachable from the console and the end-to-end tests. */
export function publishRoutes(target: Record<string, unknown> = globalThis as unknown as Record<string, unknown>) {
  target.__routes__ = routes;
  target.__routes_with_pathname__ = routesWithPathname;
}
