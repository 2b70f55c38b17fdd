import { BaseDomain, type Handler } from "../base";

type Values = Record<string, unknown>;

export type StorageClient = { setItem(key: string, text: string): void };

type StorageEvents<V> = { 0: V };

type StorageOptions<V extends Values> = {
  key: string;
  client: StorageClient;
  defaultValues: V;
  values?: Partial<V> | null;
};

type MergeOptions = { reverse?: boolean; limit?: number };

const QUIET_MS = 100;

function isRecord(value: unknown): value is Values {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * Reads the record stored under `key`. Text that is not a JSON record is ignored with a
 * warning: one bad write must not keep the page from starting.
 */
export function readStoredValues(client: Pick<Storage, "getItem">, key: string): Values | null {
  const text = client.getItem(key);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (isRecord(value)) return value;
  } catch {
    // fall through to the warning
  }
  console.warn(`[STORE]storage - the value under "${key}" is not a JSON record, using the defaults`);
  return null;
}

/** A record of named values, written whole as JSON text under one key. */
export class StorageCore<V extends Values> extends BaseDomain<StorageEvents<V>> {
  unique_id = "StorageCore";
  key: string;
  values: V;
  defaultValues: V;
  client: StorageClient;
  /** Changes waiting for the quiet time to pass, by name. */
  #pending: Partial<V> = {};
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: StorageOptions<V>) {
    super();
    this.key = options.key;
    this.client = options.client;
    this.defaultValues = options.defaultValues;
    this.values = { ...options.defaultValues, ...options.values };
  }

  get state(): V {
    return this.values;
  }

  get<K extends keyof V>(name: K, fallback?: Partial<V>): V[K] {
    const value = this.values[name];
    if (value !== undefined) return value;
    if (fallback) return fallback[name] as V[K];
    throw new Error("the default value no existing");
  }

  /**
   * Debounced write: 100 ms after the last call in a burst, every name set during the burst is
   * written at once, each with its last value.
   */
  set<K extends keyof V>(name: K, value: V[K]) {
    this.#pending[name] = value;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      const changes = this.#pending;
      this.#pending = {};
      this.write({ ...this.values, ...changes });
    }, QUIET_MS);
  }

  setDirectly<K extends keyof V>(name: K, value: V[K]) {
    this.dropPending(name);
    this.write({ ...this.values, [name]: value });
  }

  merge<K extends keyof V>(name: K, addition: unknown, options: MergeOptions = {}): V[K] {
    let current: unknown = this.get(name);
    if (!current) current = {};
    let result: unknown;
    if (Array.isArray(current)) {
      const list = options.reverse ? ([] as unknown[]).concat(addition, current) : current.concat(addition);
      result = options.limit ? list.slice(0, options.limit) : list;
    } else if (isRecord(current) && isRecord(addition)) {
      result = { ...current, ...addition };
    } else {
      console.warn("the params of merge must be object");
      return current as V[K];
    }
    this.set(name, result as V[K]);
    return result as V[K];
  }

  clear<K extends keyof V>(name: K): V[K] | null {
    if (this.values[name] === undefined) return null;
    // A pending write of this name would otherwise bring the cleared value back.
    this.dropPending(name);
    this.write({ ...this.values, [name]: this.defaultValues[name] });
    return this.values[name];
  }

  onStateChange(handler: Handler<V>) {
    return this.on(0, handler);
  }

  private dropPending(name: keyof V) {
    delete this.#pending[name];
    if (Object.keys(this.#pending).length === 0 && this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }

  private write(values: V) {
    this.values = values;
    this.client.setItem(this.key, JSON.stringify(values));
    this.emit(0, { ...values });
  }
}
