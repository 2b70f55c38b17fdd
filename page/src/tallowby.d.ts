/** What the host's web-view shell injects before any page script runs. */
interface TallowbyEvent<T = unknown> {
  event: string;
  payload: T;
}

interface TallowbyBridge {
  /** Resolves with the host's answer text; a refused call rejects with the bare refusal text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<string>;
  /** Resolves with the function that stops listening. */
  listen<T = unknown>(event: string, handler: (event: TallowbyEvent<T>) => void): Promise<() => void>;
  /** Delivers to the page's own listeners only. */
  emit(event: string, payload?: unknown): unknown;
}

interface Window {
  __tallowby__: TallowbyBridge;
}
