import mitt from "mitt";

export type EventName = string | number;
export type Handler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** A message for the user: one toast line per entry. */
export type Tip = { text: string[] };

/** Events every domain object carries besides its numbered ones. */
export type BaseEvents = {
  __tip: Tip;
  __destroy: void;
};

type AnyEvents = Record<EventName, unknown>;
type AllEvents<E> = E & BaseEvents;

interface Emitter {
  on(type: EventName, handler: (...args: any[]) => void): void;
  off(type: EventName, handler?: (...args: any[]) => void): void;
  emit(type: EventName, payload?: unknown): void;
}

function makeEmitter(): Emitter {
  // mitt keys its handler map by any value, numbers included.
  return mitt() as unknown as Emitter;
}

let counter = 0;

/** Page-wide unique numbers; the first one handed out is 1. */
export function uid(): number {
  counter += 1;
  return counter;
}

const STYLE_CORE = "color:white;background:#dfa639;border-top-left-radius:2px;border-bottom-left-radius:2px;";
const STYLE_CORE_ERROR = "color:white;background:red;border-top-left-radius:2px;border-bottom-left-radius:2px;";
const STYLE_ID = "color:white;background:#19be6b;border-top-right-radius:2px;border-bottom-right-radius:2px;";
const STYLE_VALUES = "color:#19be6b;";

/** Subscribes through the emitter and records the un-subscriber so it can be undone in bulk. */
function subscribe(
  emitter: Emitter,
  record: Unlisten[],
  event: EventName,
  handler: (payload: any) => void,
): Unlisten {
  emitter.on(event, handler);
  let active = true;
  const unlisten = () => {
    // A second call must not remove another registration of the same handler.
    if (!active) return;
    active = false;
    const i = record.indexOf(unlisten);
    if (i !== -1) record.splice(i, 1);
    emitter.off(event, handler);
  };
  record.push(unlisten);
  return unlisten;
}

export type DomainOptions = {
  unique_id?: string;
  debug?: boolean;
};

export class BaseDomain<E extends AnyEvents = {}> {
  unique_id = "BaseDomain";
  debug = false;
  _emitter: Emitter = makeEmitter();
  listeners: Partial<Record<EventName, Unlisten[]>> = {};

  constructor(options: DomainOptions = {}) {
    if (options.unique_id) this.unique_id = options.unique_id;
    if (options.debug !== undefined) this.debug = options.debug;
  }

  get [Symbol.toStringTag]() {
    return "Domain";
  }

  uid() {
    return uid();
  }

  on<K extends keyof AllEvents<E> & EventName>(event: K, handler: Handler<AllEvents<E>[K]>): Unlisten {
    const record = (this.listeners[event] ??= []);
    return subscribe(this._emitter, record, event, handler);
  }

  off<K extends keyof AllEvents<E> & EventName>(event: K, handler: Handler<AllEvents<E>[K]>) {
    this._emitter.off(event, handler);
  }

  offEvent(event: keyof AllEvents<E> & EventName) {
    for (const unlisten of [...(this.listeners[event] ?? [])]) unlisten();
  }

  emit<K extends keyof AllEvents<E> & EventName>(event: K, payload?: AllEvents<E>[K]) {
    this._emitter.emit(event, payload);
  }

  /** Emits the tip and gives back its lines as one text, ready for Result.Err. */
  tip(tip: Tip): string {
    this._emitter.emit("__tip", tip);
    return tip.text.join("\n");
  }

  onTip(handler: Handler<Tip>) {
    return this.on("__tip", handler);
  }

  onDestroy(handler: Handler<void>) {
    return this.on("__destroy", handler);
  }

  destroy() {
    // Announce first so that onDestroy subscribers hear it, then drop every subscription.
    this._emitter.emit("__destroy");
    for (const event of Object.keys(this.listeners)) {
      for (const unlisten of [...(this.listeners[event] ?? [])]) unlisten();
    }
  }

  /** Arguments for one styled console line; spread them into console.log. Empty unless debugging. */
  log(...values: unknown[]): unknown[] {
    if (!this.debug) return [];
    return this.styled(STYLE_CORE, values);
  }

  errorTip(...values: unknown[]) {
    if (!this.debug) return;
    console.log(...this.styled(STYLE_CORE_ERROR, values));
  }

  private styled(badge: string, values: unknown[]): unknown[] {
    return [`%c CORE %c ${this.unique_id} %c`, badge, STYLE_ID, STYLE_VALUES, ...values];
  }
}

export type EventHub<E extends AnyEvents = AnyEvents> = {
  uid(): number;
  on<K extends keyof AllEvents<E> & EventName>(event: K, handler: Handler<AllEvents<E>[K]>): Unlisten;
  off<K extends keyof AllEvents<E> & EventName>(event: K, handler: Handler<AllEvents<E>[K]>): void;
  emit<K extends keyof AllEvents<E> & EventName>(event: K, payload?: AllEvents<E>[K]): void;
  destroy(): void;
};

/** The event machinery of BaseDomain as a plain record, for code that is not a class. */
export function EventHub<E extends AnyEvents = AnyEvents>(): EventHub<E> {
  const emitter = makeEmitter();
  const record: Unlisten[] = [];
  return {
    uid,
    on(event, handler) {
      return subscribe(emitter, record, event, handler as Handler<any>);
    },
    off(event, handler) {
      emitter.off(event, handler as Handler<any>);
    },
    emit(event, payload) {
      emitter.emit(event, payload);
    },
    destroy() {
      emitter.emit("__destroy", null);
      for (const unlisten of [...record]) unlisten();
    },
  };
}
