import dayjs from "dayjs";

/** One change as the screen lists it. `id` counts arrivals and keys the row. */
export type ChangeEntry = {
  id: number;
  type: string;
  paths: string[];
  time: string;
};

const TIME_FORMAT = "YYYY/MM/DD HH:mm:ss";
let shownSecond = Number.NaN;
let shownTime = "";

/** An arrival time (ms since the epoch) as listed, in local time to the second. */
export function formatTime(ms: number): string {
  // Neighbouring entries mostly share their second: format it once.
  const second = Math.floor(ms / 1000);
  if (second !== shownSecond) {
    shownSecond = second;
    shownTime = dayjs(ms).format(TIME_FORMAT);
  }
  return shownTime;
}

/** One path is kept as itself; none or several as their own list (rare). */
type PathCell = string | readonly string[];

/**
 * The changes received, in arrival order, as columns: the kind as a small integer, the arrival
 * time as a number and the path as the string the host sent. No object per entry; an entry is
 * built only when something reads it (a row on screen, an export).
 *
 * Only ever appended to, so a view of its first n entries stays as it was.
 */
export class ChangeLog {
  #kinds = new Uint32Array(256);
  #times = new Float64Array(256);
  #paths: PathCell[] = [];
  #types: string[] = [];
  #typeIndex = new Map<string, number>();

  get length(): number {
    return this.#paths.length;
  }

  /** Every label seen, in order of first arrival; an entry's kind indexes it. */
  get types(): readonly string[] {
    return this.#types;
  }

  /** Appends one change; `paths` is kept as it is, not copied. */
  push(type: string, paths: readonly string[], time: number) {
    const i = this.#paths.length;
    if (i === this.#kinds.length) this.#grow(i * 2);
    let kind = this.#typeIndex.get(type);
    if (kind === undefined) {
      kind = this.#types.length;
      this.#types.push(type);
      this.#typeIndex.set(type, kind);
    }
    this.#kinds[i] = kind;
    this.#times[i] = time;
    this.#paths.push(paths.length === 1 ? paths[0] : paths);
  }

  kind(arrival: number): number {
    return this.#kinds[arrival];
  }

  time(arrival: number): number {
    return this.#times[arrival];
  }

  pathCount(arrival: number): number {
    const cell = this.#paths[arrival];
    return typeof cell === "string" ? 1 : cell.length;
  }

  /** The paths as one text, joined by NUL (which no path holds), so a match never spans two. */
  pathText(arrival: number): string {
    const cell = this.#paths[arrival];
    return typeof cell === "string" ? cell : cell.join("\u0000");
  }

  /** The first path, or "" when there is none. */
  firstPath(arrival: number): string {
    const cell = this.#paths[arrival];
    return typeof cell === "string" ? cell : (cell[0] ?? "");
  }

  entry(arrival: number): ChangeEntry {
    const cell = this.#paths[arrival];
    return {
      id: arrival + 1, // ChangeList.idAt and FilteredView.idAt answer the same
      type: this.#types[this.#kinds[arrival]],
      paths: typeof cell === "string" ? [cell] : [...cell],
      time: formatTime(this.#times[arrival]),
    };
  }

  /** A view of the whole log as it is now, newest first. */
  view(): ChangeList {
    return new ChangeList(this, this.length);
  }

  #grow(capacity: number) {
    const kinds = new Uint32Array(capacity);
    kinds.set(this.#kinds);
    this.#kinds = kinds;
    const times = new Float64Array(capacity);
    times.set(this.#times);
    this.#times = times;
  }
}

/**
 * The changes received, newest first, as an immutable view of a log's first `length` entries:
 * taking a snapshot costs nothing however long the list grows, and a new entry never moves the
 * others.
 */
export class ChangeList implements Iterable<ChangeEntry> {
  readonly log: ChangeLog;
  readonly length: number;

  constructor(log: ChangeLog = new ChangeLog(), length = log.length) {
    this.log = log;
    this.length = length;
  }

  /** A list of the given entries, oldest first, with times given as listed. */
  static of(entries: ReadonlyArray<{ type: string; paths: readonly string[]; time?: number }>): ChangeList {
    const log = new ChangeLog();
    for (const e of entries) log.push(e.type, e.paths, e.time ?? 0);
    return log.view();
  }

  /** The log itself: another log is another list, the same one has only grown. */
  get generation(): unknown {
    return this.log;
  }

  /** The arrival index (oldest 0) of the entry at position `index`, 0 being the newest. */
  arrival(index: number): number {
    return this.length - 1 - index;
  }

  /** The entry at position `index`, 0 being the newest. */
  at(index: number): ChangeEntry | undefined {
    if (index < 0 || index >= this.length) return undefined;
    return this.log.entry(this.length - 1 - index);
  }

  pathCount(index: number): number {
    return this.log.pathCount(this.length - 1 - index);
  }

  /** The `id` of the entry at `index` (its arrival, counted from 1). */
  idAt(index: number): number {
    return this.length - index;
  }

  toArray(): ChangeEntry[] {
    const out: ChangeEntry[] = new Array(this.length);
    for (let i = 0; i < this.length; i += 1) out[i] = this.log.entry(this.length - 1 - i);
    return out;
  }

  *[Symbol.iterator]() {
    for (let i = this.length - 1; i >= 0; i -= 1) yield this.log.entry(i);
  }
}
