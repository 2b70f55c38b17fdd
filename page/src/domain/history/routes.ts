import type { ViewAnimation } from "../view/view";

export type RouteOptions = {
  require?: string[];
  animation?: ViewAnimation;
};

/** The nested route table: each key is a route's own name. */
export type RouteTable = {
  [name: string]: {
    title: string;
    pathname: string;
    options?: RouteOptions;
    children?: RouteTable;
  };
};

export type RouteRecord = {
  name: string;
  title: string;
  pathname: string;
  options?: RouteOptions;
  layout?: true;
  parent: { name: string } | null;
};

export type Routes = Record<string, RouteRecord>;

/** Flattens the table depth first, each route before its children, into records by name and by pathname. */
export function buildRoutes(table: RouteTable) {
  const routes: Routes = {};
  const routesWithPathname: Routes = {};
  const visit = (branch: RouteTable, parent: string | null) => {
    for (const [key, route] of Object.entries(branch)) {
      const name = parent ? `${parent}.${key}` : key;
      const record: RouteRecord = {
        name,
        title: route.title,
        pathname: route.pathname,
        parent: parent ? { name: parent } : null,
      };
      if (route.options) record.options = route.options;
      if (route.children) record.layout = true;
      routes[name] = record;
      routesWithPathname[route.pathname] = record;
      if (route.children) visit(route.children, name);
    }
  };
  visit(table, null);
  return { routes, routesWithPathname };
}
