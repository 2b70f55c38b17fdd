/** The shell's page API; missing only when the page runs outside the host. */
export function bridge(): TallowbyBridge {
  const api = (globalThis as { __tallowby__?: TallowbyBridge }).__tallowby__;
  if (!api) throw new Error("window.__tallowby__ is missing: the page must run inside the tallowby host");
  return api;
}

/**
 * Listens to a shell event and gives back a plain un-listener, usable at once even though the
 * shell answers asynchronously: un-listening before the shell has answered still takes effect.
 */
export function listenHost<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  bridge()
    .listen<T>(event, (e) => {
      if (!stopped) handler(e.payload);
    })
    .then(
      (fn) => {
        if (stopped) fn();
        else unlisten = fn;
      },
      (err: unknown) => console.error(`[CONNECT]bridge - listen ${event} failed`, err),
    );
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
}
