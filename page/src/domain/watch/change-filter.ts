import { EventHub, type Handler, type Unlisten } from "../base";
import type { ChangeEntry, ChangeList, ChangeLog } from "./change-list";

/** What the list shows: the same reading interface as `ChangeList`, newest first. */
export interface EntryView {
  readonly length: number;
  /**
   * The same while the view only gains newer entries; another value once its entries were
   * replaced (a new filter, an emptied list). A view without it is taken as new each time.
   */
  readonly generation?: unknown;
  at(index: number): ChangeEntry | undefined;
  /** How many paths the entry at `index` has, without building it. */
  pathCount?(index: number): number;
  /** The `id` of the entry at `index`, without building it. */
  idAt?(index: number): number;
}

/** One kind chip: the label, how many entries of it match the text, and whether it shows. */
export type KindCount = { type: string; count: number; enabled: boolean };

export type FilterSnapshot = {
  text: string;
  kinds: KindCount[];
  /** The entries that pass the text and the chips, newest first. */
  shown: EntryView;
  total: number;
};

export const ChangeFilterEvents = { Change: 0 } as const;
type ChangeFilterEventMap = { [ChangeFilterEvents.Change]: FilterSnapshot };

/** Anything but ASCII without capitals: only such text can change when folded. */
const FOLDABLE = /[^\x00-\x40\x5b-\x7f]/;

/**
 * The text a filter looks for: case folded and composed, so "É" typed finds "é" decomposed.
 * Text that folding leaves as it is comes back as itself, not as a copy.
 */
export function foldText(text: string): string {
  return FOLDABLE.test(text) ? text.normalize("NFC").toLowerCase() : text;
}

/**
 * Entry indices in a typed array that grows at its end: a published view keeps reading the
 * prefix it was given, since growing copies into a new array and never rewrites the old one.
 */
class IndexList {
  data: Int32Array;
  length = 0;

  constructor(capacity = 64) {
    this.data = new Int32Array(Math.max(capacity, 64));
  }

  push(value: number) {
    if (this.length === this.data.length) {
      const grown = new Int32Array(this.data.length * 2);
      grown.set(this.data);
      this.data = grown;
    }
    this.data[this.length] = value;
    this.length += 1;
  }
}

/** The entries at `indices` (arrival order) of a log, read newest first. */
class FilteredView implements EntryView, Iterable<ChangeEntry> {
  readonly #log: ChangeLog | null;
  readonly #indices: Int32Array;
  readonly length: number;
  readonly generation: number;

  constructor(log: ChangeLog | null, indices: Int32Array, length: number, generation: number) {
    this.#log = log;
    this.#indices = indices;
    this.length = length;
    this.generation = generation;
  }

  at(index: number): ChangeEntry | undefined {
    if (!this.#log || index < 0 || index >= this.length) return undefined;
    return this.#log.entry(this.#indices[this.length - 1 - index]);
  }

  pathCount(index: number): number {
    return this.#log ? this.#log.pathCount(this.#indices[this.length - 1 - index]) : 0;
  }

  idAt(index: number): number {
    return this.#indices[this.length - 1 - index] + 1;
  }

  *[Symbol.iterator]() {
    for (let i = this.length - 1; i >= 0; i -= 1) yield this.#log!.entry(this.#indices[i]);
  }
}

/**
 * Filters the change list by text in its paths and by kind, and counts the kinds, without
 * dropping anything: hidden entries come back when the filter widens.
 *
 * The list only grows at its newest end (or is replaced when emptied), so each arrival is
 * looked at once and the counts and matches grow with it. Paths are folded only while a text is
 * set. A new text rescans only when it does not narrow the previous one; a chip toggle never
 * reads text.
 */
export class ChangeFilterCore {
  #hub = EventHub<ChangeFilterEventMap>();
  #text = "";
  #needle = "";
  #disabled = new Set<string>();

  #log: ChangeLog | null = null;
  /** Entries of the log read so far. */
  #known = 0;
  /** Folded path texts by arrival, for the first `#hay.length` entries; kept while a text is set. */
  #hay: string[] = [];

  /** Matches per kind (the log's kind index). */
  #textCounts: number[] = [];

  /** Arrival indices of the entries whose paths hold the text. */
  #textMatched = new IndexList();
  /** Of those, the ones whose kind is on. */
  #shown = new IndexList();
  /** Counts the times `#shown` was replaced rather than grown. */
  #generation = 0;

  get text() {
    return this.#text;
  }

  get total() {
    return this.#known;
  }

  get snapshot(): FilterSnapshot {
    const types = this.#log?.types ?? [];
    return {
      text: this.#text,
      kinds: types.map((type, i) => ({ type, count: this.#textCounts[i] ?? 0, enabled: !this.#disabled.has(type) })),
      shown: this.shownView(),
      total: this.#known,
    };
  }

  /** The shown entries as they are now, newest first; entries are built as they are read. */
  shownView(): FilteredView {
    return new FilteredView(this.#log, this.#shown.data, this.#shown.length, this.#generation);
  }

  /** Every shown entry, newest first. */
  shownEntries(): ChangeEntry[] {
    return [...this.shownView()];
  }

  onChange(handler: Handler<FilterSnapshot>): Unlisten {
    return this.#hub.on(ChangeFilterEvents.Change, handler);
  }

  /** Takes the list as it is now: only the entries added since the last call are read. */
  update(list: ChangeList) {
    const known = this.#known;
    if (list.log !== this.#log || list.length < known) {
      this.#reset(list.log);
      this.#append(list.length);
    } else if (list.length > known) {
      this.#append(list.length);
    } else {
      return;
    }
    this.#publish();
  }

  setText(text: string) {
    if (text === this.#text) return;
    const needle = foldText(text);
    const narrows = needle.includes(this.#needle);
    this.#text = text;
    this.#needle = needle;
    const hay = this.#folded();
    const log = this.#log;
    const counts = this.#textCounts.fill(0);
    // Narrowing reads only what matched before; anything else reads every entry.
    const from = narrows ? this.#textMatched : null;
    const total = from ? from.length : this.#known;
    const matched = new IndexList(total);
    const out = matched.data;
    let n = 0;
    if (log) {
      for (let k = 0; k < total; k += 1) {
        const i = from ? from.data[k] : k;
        if (needle === "" || hay[i].includes(needle)) {
          out[n] = i;
          n += 1;
          counts[log.kind(i)] += 1;
        }
      }
    }
    matched.length = n;
    this.#textMatched = matched;
    if (needle === "") this.#hay = [];
    this.#refilterKinds();
    this.#publish();
  }

  /** Turns a kind's chip on or off; kinds not seen yet are on. */
  toggleKind(type: string) {
    this.setKindEnabled(type, this.#disabled.has(type));
  }

  setKindEnabled(type: string, enabled: boolean) {
    if (enabled === !this.#disabled.has(type)) return;
    if (enabled) this.#disabled.delete(type);
    else this.#disabled.add(type);
    this.#refilterKinds();
    this.#publish();
  }

  /** Forgets every entry and count; the text and the chips' choices stay. */
  clear() {
    this.#reset(null);
    this.#publish();
  }

  dispose() {
    this.#hub.destroy();
  }

  #reset(log: ChangeLog | null) {
    this.#log = log;
    this.#known = 0;
    this.#hay = [];
    this.#textCounts = [];
    this.#textMatched = new IndexList();
    this.#shown = new IndexList();
    this.#generation += 1;
  }

  /** The folded texts of every entry read so far (none while no text is set). */
  #folded(): string[] {
    const hay = this.#hay;
    const log = this.#log;
    if (this.#needle === "" || !log) return hay;
    for (let i = hay.length; i < this.#known; i += 1) hay.push(foldText(log.pathText(i)));
    return hay;
  }

  /** Reads the log's entries from the last one read up to `length`. */
  #append(length: number) {
    const log = this.#log;
    if (!log) return;
    const from = this.#known;
    this.#known = length;
    const counts = this.#textCounts;
    while (counts.length < log.types.length) counts.push(0);
    const off = log.types.map((type) => this.#disabled.has(type));
    const needle = this.#needle;
    const hay = this.#folded();
    for (let i = from; i < length; i += 1) {
      if (needle !== "" && !hay[i].includes(needle)) continue;
      const kind = log.kind(i);
      this.#textMatched.push(i);
      counts[kind] += 1;
      if (!off[kind]) this.#shown.push(i);
    }
  }

  #refilterKinds() {
    const log = this.#log;
    const off = (log?.types ?? []).map((type) => this.#disabled.has(type));
    const { data: from, length } = this.#textMatched;
    const shown = new IndexList(length);
    const out = shown.data;
    let n = 0;
    for (let k = 0; k < length; k += 1) {
      const i = from[k];
      if (!off[log!.kind(i)]) {
        out[n] = i;
        n += 1;
      }
    }
    shown.length = n;
    this.#shown = shown;
    this.#generation += 1;
  }

  #publish() {
    this.#hub.emit(ChangeFilterEvents.Change, this.snapshot);
  }
}
