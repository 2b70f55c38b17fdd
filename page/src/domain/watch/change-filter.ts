import { EventHub, type Handler, type Unlisten } from "../base";
import type { ChangeEntry, ChangeList } from "./change-list";

/** What the list shows: the same reading interface as `ChangeList`, newest first. */
export interface EntryView {
  readonly length: number;
  /**
   * The same while the view only gains newer entries; another value once its entries were
   * replaced (a new filter, an emptied list). A view without it is taken as new each time.
   */
  readonly generation?: unknown;
  at(index: number): ChangeEntry | undefined;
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

/** The text a filter looks for: case folded and composed, so "É" typed finds "é" decomposed. */
export function foldText(text: string): string {
  return text.normalize("NFC").toLowerCase();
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

/** The entries at `indices` of `entries` (arrival order), read newest first. */
class FilteredView implements EntryView {
  readonly #entries: readonly ChangeEntry[];
  readonly #indices: Int32Array;
  readonly length: number;
  readonly generation: number;

  constructor(entries: readonly ChangeEntry[], indices: Int32Array, length: number, generation: number) {
    this.#entries = entries;
    this.#indices = indices;
    this.length = length;
    this.generation = generation;
  }

  at(index: number): ChangeEntry | undefined {
    if (index < 0 || index >= this.length) return undefined;
    return this.#entries[this.#indices[this.length - 1 - index]];
  }
}

/**
 * Filters the change list by text in its paths and by kind, and counts the kinds, without
 * dropping anything: hidden entries come back when the filter widens.
 *
 * The list only grows at its newest end (or is replaced when emptied), so each arrival is
 * looked at once: its folded paths are kept, and the counts and matches grow with it. A new
 * text rescans only when it does not narrow the previous one; a chip toggle never reads text.
 */
export class ChangeFilterCore {
  #hub = EventHub<ChangeFilterEventMap>();
  #text = "";
  #needle = "";
  #disabled = new Set<string>();

  // Per entry, in arrival order.
  #entries: ChangeEntry[] = [];
  #hay: string[] = [];
  #kindOf: number[] = [];

  // Per kind, in order of first arrival.
  #kinds: string[] = [];
  #kindIndex = new Map<string, number>();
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
    return this.#entries.length;
  }

  get snapshot(): FilterSnapshot {
    return {
      text: this.#text,
      kinds: this.#kinds.map((type, i) => ({ type, count: this.#textCounts[i], enabled: !this.#disabled.has(type) })),
      shown: new FilteredView(this.#entries, this.#shown.data, this.#shown.length, this.#generation),
      total: this.#entries.length,
    };
  }

  /** Every shown entry, newest first. */
  shownEntries(): ChangeEntry[] {
    const { data, length } = this.#shown;
    const out: ChangeEntry[] = new Array(length);
    for (let i = 0; i < length; i += 1) out[i] = this.#entries[data[length - 1 - i]];
    return out;
  }

  onChange(handler: Handler<FilterSnapshot>): Unlisten {
    return this.#hub.on(ChangeFilterEvents.Change, handler);
  }

  /** Takes the list as it is now: only the entries added since the last call are read. */
  update(list: ChangeList) {
    const known = this.#entries.length;
    // Still the same log when the entry last seen sits where it did, counted from the oldest.
    const continues = list.length >= known && (known === 0 || list.at(list.length - known) === this.#entries[known - 1]);
    if (!continues) {
      this.#reset();
      this.#append(list, list.length);
    } else if (list.length > known) {
      this.#append(list, list.length - known);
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
    const hay = this.#hay;
    const kindOf = this.#kindOf;
    const counts = this.#textCounts.fill(0);
    // Narrowing reads only what matched before; anything else reads every entry.
    const from = narrows ? this.#textMatched : null;
    const total = from ? from.length : hay.length;
    const matched = new IndexList(total);
    const out = matched.data;
    let n = 0;
    for (let k = 0; k < total; k += 1) {
      const i = from ? from.data[k] : k;
      if (needle === "" || hay[i].includes(needle)) {
        out[n] = i;
        n += 1;
        counts[kindOf[i]] += 1;
      }
    }
    matched.length = n;
    this.#textMatched = matched;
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
    this.#reset();
    this.#publish();
  }

  dispose() {
    this.#hub.destroy();
  }

  #reset() {
    this.#entries = [];
    this.#hay = [];
    this.#kindOf = [];
    this.#kinds = [];
    this.#kindIndex = new Map();
    this.#textCounts = [];
    this.#textMatched = new IndexList();
    this.#shown = new IndexList();
    this.#generation += 1;
  }

  /** Reads the `count` newest entries of `list`, oldest of them first. */
  #append(list: ChangeList, count: number) {
    const needle = this.#needle;
    for (let k = count - 1; k >= 0; k -= 1) {
      const entry = list.at(k)!;
      let kind = this.#kindIndex.get(entry.type);
      if (kind === undefined) {
        kind = this.#kinds.length;
        this.#kinds.push(entry.type);
        this.#kindIndex.set(entry.type, kind);
        this.#textCounts.push(0);
      }
      // A separator no typed text holds, so a match never spans two paths. A path that folding
      // leaves as it is is kept as itself, not as a second copy.
      const joined = entry.paths.length === 1 ? entry.paths[0] : entry.paths.join("\u0000");
      const folded = foldText(joined);
      const hay = folded === joined ? joined : folded;
      const index = this.#entries.length;
      this.#entries.push(entry);
      this.#hay.push(hay);
      this.#kindOf.push(kind);
      if (needle === "" || hay.includes(needle)) {
        this.#textMatched.push(index);
        this.#textCounts[kind] += 1;
        if (!this.#disabled.has(entry.type)) this.#shown.push(index);
      }
    }
  }

  #refilterKinds() {
    const off = this.#kinds.map((type) => this.#disabled.has(type));
    const kindOf = this.#kindOf;
    const { data: from, length } = this.#textMatched;
    const shown = new IndexList(length);
    const out = shown.data;
    let n = 0;
    for (let k = 0; k < length; k += 1) {
      const i = from[k];
      if (!off[kindOf[i]]) {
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
