/**
 * The path under which the page's routes live, shared by every router. Unset (null) until
 * start-up; an unset prefix joins and strips like no prefix at all.
 */
let prefix: string | null = null;

export function getPrefix() {
  return prefix;
}

export function setPrefix(value: string | null) {
  prefix = value;
}

/** Only a slash followed by letters or digits is a real prefix; "/" never is. */
function realPrefix(): string | null {
  return prefix && /^\/[A-Za-z0-9]/.test(prefix) ? prefix.replace(/\/+$/, "") : null;
}

/** Takes the prefix off the front of a pathname, on a segment boundary. */
export function stripPrefix(pathname: string): string {
  const p = realPrefix();
  if (!p) return pathname;
  if (pathname === p) return "/";
  return pathname.startsWith(`${p}/`) ? pathname.slice(p.length) : pathname;
}

/** Prefix and path joined; a doubled slash at the start becomes one. */
export function joinPrefix(path: string): string {
  return `${prefix ?? ""}${path}`.replace(/^\/\/+/, "/");
}
