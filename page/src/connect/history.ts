import type { HistoryCore } from "@/domain/history/history";

type EntryState = { from?: string; to?: string } | null;

/** The nearest "A" element at or above the clicked node. */
function linkOf(node: EventTarget | null): Element | null {
  let cur = node as Node | null;
  while (cur && cur !== document) {
    if (cur instanceof Element && cur.tagName === "A") return cur;
    cur = cur.parentNode;
  }
  return null;
}

/** A path of this page: "/x", but not "//host/x", which leaves the page. */
function isPagePath(href: string) {
  return href.startsWith("/") && !href.startsWith("//");
}

/**
 * Binds the history to the browser: router moves become browser entries, browser back and
 * forward become history moves, and clicks on links to the page's own paths are kept in the
 * page. Gives back a function that undoes the binding.
 */
export function connectHistory(history: HistoryCore): () => void {
  const router = history.$router;
  const undo: (() => void)[] = [];

  history.reload = () => window.location.reload();
  history.back = () => window.history.back();

  undo.push(
    router.onPopState(({ type, pathname, href }) => {
      console.log("[ROOT]index - app.onPopState", type, pathname, href);
      if (type === "back") history.realBack();
      else if (type === "forward") history.forward();
    }),
    router.onPushState(({ from, to, path, pathname }) => {
      console.log("[ROOT]index - before history.pushState", from, to, path, pathname);
      window.history.pushState({ from, to }, "", path);
    }),
    router.onReplaceState(({ from, path, pathname }) => {
      console.log("[ROOT]index - before history.replaceState", from, path, pathname);
      window.history.replaceState({ from }, "", path);
    }),
  );

  const onClick = (event: MouseEvent) => {
    const link = linkOf(event.target);
    if (!link) return;
    const href = link.getAttribute("href") ?? "";
    console.log("[DOMAIN]history/connect.web - link a", href);
    if (!isPagePath(href) || link.getAttribute("target") === "_blank") return;
    event.preventDefault();
    history.handleClickLink({ href, target: null });
  };
  document.addEventListener("click", onClick);
  undo.push(() => document.removeEventListener("click", onClick));

  const onPopState = (event: PopStateEvent) => {
    const state = event.state as EntryState;
    console.log("[DOMAIN]history/connect - window.addEventListener('popstate'", state?.from, state?.to);
    router.handlePopState({
      type: event.type,
      href: window.location.href,
      // Entries written by replaceState (and the first one) carry no `to`: the address bar has it.
      pathname: state?.to ?? window.location.pathname,
    });
  };
  window.addEventListener("popstate", onPopState);
  undo.push(() => window.removeEventListener("popstate", onPopState));

  return () => {
    for (const fn of undo.splice(0)) fn();
  };
}
