/** One change as the screen lists it. `id` counts arrivals and keys the row. */
export type ChangeEntry = {
  id: number;
  type: string;
  paths: string[];
  time: string;
};

/**
 * The changes received, newest first, as an immutable view over an append-only log: taking a
 * snapshot costs nothing however long the list grows, and a new entry never moves the others.
 */
export class ChangeList implements Iterable<ChangeEntry> {
  readonly #log: readonly ChangeEntry[];
  readonly length: number;

  constructor(log: readonly ChangeEntry[] = [], length = log.length) {
    this.#log = log;
    this.length = length;
  }

  /** The log itself: another log is another list, the same one has only grown. */
  get generation(): unknown {
    return this.#log;
  }

  /** The entry at position `index`, 0 being the newest. */
  at(index: number): ChangeEntry | undefined {
    if (index < 0 || index >= this.length) return undefined;
    return this.#log[this.length - 1 - index];
  }

  toArray(): ChangeEntry[] {
    const out: ChangeEntry[] = new Array(this.length);
    for (let i = 0; i < this.length; i += 1) out[i] = this.#log[this.length - 1 - i];
    return out;
  }

  *[Symbol.iterator]() {
    for (let i = this.length - 1; i >= 0; i -= 1) yield this.#log[i];
  }
}
