import { createEffect, createSignal, Index, on, onCleanup, onMount, Show, type Accessor, type JSX } from "solid-js";
import Copy from "lucide-solid/icons/copy";
import FolderSearch from "lucide-solid/icons/folder-search";
import type { ChangeEntry } from "@/domain/watch/change-list";
import type { EntryView } from "@/domain/watch/change-filter";
import { RowOffsets } from "@/domain/watch/row-offsets";

/** What a path in the list offers: show it in the file manager, copy it. */
export type PathActions = { reveal(path: string): void; copy(path: string): void };

export type ChangeListViewProps = {
  messages: Accessor<EntryView>;
  /** Drawn above the list, inside its layer. */
  header?: JSX.Element;
  actions?: PathActions;
  /** The view goes back to the newest entry whenever this changes (a new filter, say). */
  resetScroll?: Accessor<unknown>;
};

const PADDING = 32;
const GAP = 16;
const OVERSCAN = 4;

/** A first guess at the height of a row of `paths` paths, before any such row was measured. */
function estimate(paths: number) {
  return 78 + 24 * Math.max(1, paths);
}

const action = "shrink-0 rounded p-1 text-[#4b5563] hover:bg-white hover:text-slate-900";

function PathLine(props: { path: string; actions?: PathActions }) {
  return (
    <Show when={props.actions} fallback={<div class="break-all">{props.path}</div>}>
      {(actions) => (
        <div data-testid="change-path" class="group flex items-start gap-1">
          <div
            class="min-w-0 flex-1 cursor-default select-text break-all"
            title="双击在文件管理器中显示"
            onDblClick={() => actions().reveal(props.path)}
          >
            {props.path}
          </div>
          <button type="button" data-testid="reveal-path" class={action} title="在文件管理器中显示" onClick={() => actions().reveal(props.path)}>
            <FolderSearch class="h-4 w-4" />
          </button>
          <button type="button" data-testid="copy-path" class={action} title="复制路径" onClick={() => actions().copy(props.path)}>
            <Copy class="h-4 w-4" />
          </button>
        </div>
      )}
    </Show>
  );
}

function Entry(props: { entry: ChangeEntry; actions?: PathActions }) {
  return (
    <div data-testid="change-entry" class="rounded-md border border-[#e5e7eb] p-2">
      <div class="flex items-center">
        <div data-testid="change-type" class="p-2 text-sm">
          {props.entry.type}
        </div>
        <div data-testid="change-time" class="text-sm text-[#4b5563]">
          {props.entry.time}
        </div>
      </div>
      <div class="mt-2 rounded-md bg-[#e5e7eb] p-2">
        <Index each={props.entry.paths}>{(path) => <PathLine path={path()} actions={props.actions} />}</Index>
      </div>
    </div>
  );
}

/** A row as drawn: its place in the list (0 the newest) and the top of its box. */
type Placed = { index: number; start: number; entry: ChangeEntry };

/**
 * Every change, newest first, drawing only the rows in view. A fixed pool of row elements is
 * recycled by position: scrolling or an arrival rewrites their texts, it creates no rows. Rows
 * are measured once drawn. While the user reads further down, the row at the top of the view
 * stays where it is as new entries arrive above it; at the very top the newest come into view.
 *
 * Sizes are kept in arrival order, oldest first: a new entry goes on top of the list but at the
 * end of that order, so it moves no other row's offset from the bottom, and adding a burst costs
 * only the new rows.
 */
export function ChangeListView(props: ChangeListViewProps) {
  let scroller: HTMLDivElement | undefined;
  let sizer: HTMLDivElement | undefined;
  const offsets = new RowOffsets();
  /** Measured heights by entry id; a row's height depends on its entry and the list's width. */
  let measured = new Map<number, number>();
  /** The last height measured for a row of n paths: the guess for the rows not drawn yet. */
  let typical: number[] = [];
  let width = -1;
  let viewport = 0;
  let view: EntryView = { length: 0, at: () => undefined };
  let generation: unknown = Symbol("none");
  /** The pool's elements, by position. */
  const elements: HTMLElement[] = [];
  let current: Placed[] = [];

  const [placed, setPlaced] = createSignal<Placed[]>([]);

  const countAt = (index: number) => view.pathCount?.(index) ?? view.at(index)?.paths.length ?? 1;
  const guess = (paths: number) => typical[paths] ?? estimate(paths);
  /** The size of row `index` of `of`, gap included, before it is drawn. */
  const sizeAt = (of: EntryView, index: number) => {
    const paths = of.pathCount?.(index) ?? of.at(index)?.paths.length ?? 1;
    return guess(paths) + GAP;
  };
  /** Row `index` (0 the newest) in arrival order. */
  const slot = (index: number) => view.length - 1 - index;
  const startOf = (index: number) => PADDING + offsets.total - offsets.prefix(slot(index) + 1);
  const totalSize = () => (offsets.length === 0 ? 0 : offsets.total - GAP) + 2 * PADDING;

  /** The rows that meet the view, with a few more either side. */
  const rowsInView = () => {
    const n = view.length;
    const next: Placed[] = [];
    if (n === 0 || !scroller) return next;
    const top = scroller.scrollTop;
    // Offsets from the bottom edge of the last row, which is where arrival order starts.
    const base = PADDING + offsets.total;
    const first = n - 1 - Math.min(n - 1, offsets.find(base - top));
    const last = n - 1 - Math.min(n - 1, offsets.find(base - top - Math.max(viewport, 1)));
    const from = Math.max(0, first - OVERSCAN);
    const to = Math.min(n - 1, last + OVERSCAN);
    // A row that stays keeps its entry: nothing about it is built again. (Another list clears
    // `current`, and arrivals shift it, so a kept index always names the same entry.)
    const kept = new Map<number, ChangeEntry>();
    for (const row of current) kept.set(row.index, row.entry);
    for (let index = from; index <= to; index += 1) {
      const entry = kept.get(index) ?? view.at(index);
      if (entry) next.push({ index, start: startOf(index), entry });
    }
    return next;
  };

  let measuring = false;
  /** Measures the drawn rows never measured before, once the pool shows them. */
  const measureDrawn = () => {
    measuring = false;
    let changed = false;
    for (let k = 0; k < current.length; k += 1) {
      const row = current[k];
      const el = elements[k];
      if (measured.has(row.entry.id) || !el || Number(el.dataset.id) !== row.entry.id) continue;
      changed = measure(row, el.offsetHeight) || changed;
    }
    if (changed) place();
  };

  /** Draws the rows in view into the pool. */
  const place = () => {
    current = rowsInView();
    if (sizer) sizer.style.height = `${totalSize()}px`;
    setPlaced(current);
    // Inside a reactive update the pool is redrawn once it ends: measure after that, before
    // the frame is painted.
    if (!measuring && current.some((row) => !measured.has(row.entry.id))) {
      measuring = true;
      queueMicrotask(measureDrawn);
    }
  };

  /** Takes a new view: only the entries added since the last one, unless it is another list. */
  const take = (next: EntryView) => {
    const before = view.length;
    const grown = next.generation !== undefined && next.generation === generation && next.length >= before;
    view = next;
    generation = next.generation;
    if (!grown) {
      // An emptied list: the heights of rows gone for good are not needed again.
      if (next.length === 0) measured = new Map();
      current = [];
      offsets.reset(next.length, (k) => sizeOf(next.length - 1 - k));
      place();
      return;
    }
    if (next.length === before) return;
    const added = offsets.total;
    for (let k = before; k < next.length; k += 1) offsets.push(sizeAt(next, next.length - 1 - k));
    // The rows drawn keep their entries but move down by as many places as arrived.
    const moved = next.length - before;
    current = current.map((row) => ({ ...row, index: row.index + moved }));
    // Reading further down: the new rows push the content down by their size, and the view
    // follows, so the row being read stays where it is. At the top the newest come into view.
    if (scroller && scroller.scrollTop > 0) {
      if (sizer) sizer.style.height = `${totalSize()}px`;
      scroller.scrollTop += offsets.total - added;
    }
    place();
  };

  /** The size of row `index` of the current view, as measured or guessed. */
  const sizeOf = (index: number) => {
    // Every row of a new view is sized: none of them is built for it.
    const id = view.idAt ? view.idAt(index) : view.at(index)?.id;
    const known = id === undefined ? undefined : measured.get(id);
    return (known ?? guess(countAt(index))) + GAP;
  };

  /** Records a drawn row's height; answers whether its size changed. */
  const measure = (row: Placed, height: number) => {
    if (!scroller || height <= 0) return false;
    measured.set(row.entry.id, height);
    typical[row.entry.paths.length] = height;
    const start = startOf(row.index);
    const delta = offsets.set(slot(row.index), height + GAP);
    // A row that changed above the view moves every row in it: keep them where they were.
    if (delta !== 0 && scroller.scrollTop > 0 && start + height - delta <= scroller.scrollTop) {
      if (sizer) sizer.style.height = `${totalSize()}px`;
      scroller.scrollTop += delta;
    }
    return delta !== 0;
  };

  const frame =
    typeof ResizeObserver === "function"
      ? new ResizeObserver(() => {
          if (!scroller) return;
          viewport = scroller.clientHeight;
          // Another width wraps long paths differently: every measured height is stale.
          if (scroller.clientWidth !== width) {
            const first = width === -1;
            width = scroller.clientWidth;
            if (!first && measured.size > 0) {
              measured = new Map();
              typical = [];
              offsets.reset(view.length, (k) => sizeOf(view.length - 1 - k));
            }
          }
          place();
        })
      : null;
  onCleanup(() => frame?.disconnect());

  createEffect(() => take(props.messages()));

  onMount(() => {
    if (!scroller) return;
    viewport = scroller.clientHeight;
    width = scroller.clientWidth;
    frame?.observe(scroller);
    place();
  });

  if (props.resetScroll) {
    createEffect(
      on(props.resetScroll, () => {
        if (scroller) scroller.scrollTop = 0;
        place();
      }, { defer: true }),
    );
  }

  return (
    <div class="absolute bottom-0 left-0 right-0 top-[128px] flex flex-col">
      {props.header}
    <div
      ref={scroller}
      data-testid="change-list"
      data-count={props.messages().length}
      class="relative min-h-0 flex-1 overflow-y-auto px-8"
      onScroll={() => place()}
    >
      <div ref={sizer} class="relative w-full" style={{ height: `${2 * PADDING}px` }}>
        <Index each={placed()}>
          {(row, k) => (
            <div
              data-index={row().index}
              data-id={row().entry.id}
              ref={(el) => {
                elements[k] = el;
                onCleanup(() => {
                  if (elements[k] === el) delete elements[k];
                });
              }}
              class="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${row().start}px)` }}
            >
              <Entry entry={row().entry} actions={props.actions} />
            </div>
          )}
        </Index>
      </div>
    </div>
    </div>
  );
}
