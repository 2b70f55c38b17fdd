import { createSignal, onCleanup, type Accessor } from "solid-js";

/**
 * A signal holding a domain object's state, kept current by its state event for as long as
 * the calling component lives.
 */
export function createStateSignal<S>(
  initial: S,
  subscribe: (handler: (state: S) => void) => () => void,
): Accessor<S> {
  const [state, setState] = createSignal<S>(initial);
  onCleanup(subscribe((next) => setState(() => next)));
  return state;
}
