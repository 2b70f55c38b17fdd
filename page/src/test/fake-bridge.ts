type Answer = (args: Record<string, unknown>) => string | Promise<string>;

export type FakeBridge = TallowbyBridge & {
  /** Every command call, in order. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** Sends a host event to the page's listeners, as the shell does. */
  fire(event: string, payload: unknown): void;
  listenerCount(event: string): number;
};

/**
 * Installs a stand-in for the shell's page API. A command without an answer is refused with a
 * bare text, as the shell refuses unknown commands.
 */
export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const listeners = new Map<string, Set<(e: TallowbyEvent<any>) => void>>();
  const fake: FakeBridge = {
    calls: [],
    invoke(command, args = {}) {
      fake.calls.push({ command, args });
      const answer = answers[command];
      if (!answer) return Promise.reject(`command ${command} not found`);
      return Promise.resolve().then(() => answer(args));
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler as (e: TallowbyEvent<any>) => void);
      return Promise.resolve(() => {
        set.delete(handler as (e: TallowbyEvent<any>) => void);
      });
    },
    emit(event, payload) {
      fake.fire(event, payload);
    },
    fire(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.__tallowby__ = fake;
  return fake;
}
