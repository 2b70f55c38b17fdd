import { connectApplication } from "@/connect/application";
import { connectHistory } from "@/connect/history";
import { connectHttpClient } from "@/connect/http_client";
import { ApplicationCore } from "@/domain/app/application";
import { HistoryCore } from "@/domain/history/history";
import { NavigatorCore } from "@/domain/navigator/navigator";
import { onRequestCreated } from "@/domain/request/core";
import { HttpClientCore } from "@/domain/request/http_client";
import { Result } from "@/domain/result";
import { makeUserServices } from "@/domain/user/user";
import { ViewCore } from "@/domain/view/view";
import { request } from "./request";
import { publishRoutes, routes, routesWithPathname } from "./routes";
import { pages } from "./screens";
import { createPageStorage } from "./storage";
import "./time";
import { User } from "./user";

/** A host name under which the request service runs in its "dev" environment. */
export const DEV_HOSTNAME = "dev.tallowby.localhost";

/**
 * Makes the page's single instances in their order and wires them together. The date
 * formatter is set up by importing ./time, and the request service is ./request.
 */
export function createPage() {
  publishRoutes();
  const client = connectHttpClient(new HttpClientCore({ headers: {} }));
  const storage = createPageStorage();
  if (globalThis.location?.hostname === DEV_HOSTNAME) request.setEnv("dev");

  // Made below; requests are only made by screens, once everything exists.
  let app: ApplicationCore<User>;
  let history: HistoryCore;
  onRequestCreated((req) => {
    req.onFailed((error) => {
      app.tip({ text: [error.message] });
      if (error.code === 900) history.push("root.login");
    });
    if (!req.client) req.client = client;
  });

  NavigatorCore.prefix = "/";
  const user = new User({ user: storage.get("user"), client, services: makeUserServices(request) });
  const router = new NavigatorCore();
  const root = new ViewCore({ name: "root", pathname: "/", title: "ROOT" });
  root.isRoot = true;
  history = new HistoryCore({ view: root, router, routes, views: { root } });
  app = new ApplicationCore<User>({
    user,
    storage,
    beforeReady: async () => {
      const { pathname, query } = router;
      const route = routesWithPathname[pathname];
      console.log("[STORE]index", pathname, route, user.isLogin);
      if (!route) history.push("root.notfound");
      else if (route.layout) history.push("root.home_layout.index");
      else history.push(route.name, query, { ignore: true });
      return Result.Ok(null);
    },
  });

  app.setEnv({});
  const disconnect = [connectApplication(app), connectHistory(history)];

  history.onClickLink(({ href }) => {
    const { pathname, query } = NavigatorCore.parse(href);
    const route = routesWithPathname[pathname];
    if (!route) {
      app.tip({ text: ["没有匹配的页面"] });
      return;
    }
    history.push(route.name, query);
  });
  history.onRouteChange(({ reason, view, href, ignore }) => {
    app.setTitle(view.title);
    if (ignore) return;
    if (reason === "push") router.pushState(href);
    else if (reason === "replace") void router.replaceState(href);
  });

  user.onTip((tip) => app.tip(tip));
  user.onLogin((record) => {
    storage.set("user", record);
    const headers = { Authorization: record.token };
    client.appendHeaders(headers);
    request.appendHeaders(headers);
    history.push("root.home_layout.index");
  });
  user.onLogout(() => {
    storage.clear("user");
    history.push("root.login");
  });
  user.onExpired(() => {
    storage.clear("user");
    app.tip({ text: ["token 已过期，请重新登录"] });
    history.push("root.login");
  });

  return {
    app,
    client,
    storage,
    history,
    router,
    root,
    user,
    pages,
    /** Stops listening to the window and the document; the page itself never needs to. */
    disconnect: () => disconnect.forEach((undo) => undo()),
  };
}

export type Page = ReturnType<typeof createPage>;
