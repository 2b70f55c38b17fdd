import { createVirtualizer } from "@tanstack/solid-virtual";
import { createEffect, For, on, Show, untrack, type Accessor, type JSX } from "solid-js";
import Copy from "lucide-solid/icons/copy";
import FolderSearch from "lucide-solid/icons/folder-search";
import type { ChangeEntry } from "@/domain/watch/change-list";
import type { EntryView } from "@/domain/watch/change-filter";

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

/** A first guess at a row's height, until it is drawn and measured. */
function estimate(entry: ChangeEntry | undefined) {
  return 78 + 24 * Math.max(1, entry?.paths.length ?? 1);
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
        <For each={props.entry.paths}>{(path) => <PathLine path={path} actions={props.actions} />}</For>
      </div>
    </div>
  );
}

/**
 * Every change, newest first, drawing only the rows in view. Rows are measured once drawn.
 * While the user reads further down, the row at the top of the view stays where it is as new
 * entries arrive above it; at the very top the newest entries come into view.
 */
export function ChangeListView(props: ChangeListViewProps) {
  let scroller: HTMLDivElement | undefined;
  const virtualizer = createVirtualizer({
    get count() {
      return props.messages().length;
    },
    getScrollElement: () => scroller ?? null,
    // Called once per entry when the list changes: untracked, or every call would subscribe anew.
    estimateSize: (index) => estimate(untrack(props.messages).at(index)),
    getItemKey: (index) => untrack(props.messages).at(index)?.id ?? -index - 1,
    paddingStart: PADDING,
    paddingEnd: PADDING,
    gap: GAP,
    overscan: 4,
    // Read when the list changes: keep the row in view steady unless the view is at the top.
    get anchorTo() {
      return (scroller?.scrollTop ?? 0) > 0 ? ("end" as const) : ("start" as const);
    },
  });

  if (props.resetScroll) {
    createEffect(
      on(props.resetScroll, () => {
        if (scroller) scroller.scrollTop = 0;
        // Other entries at the same positions: sizes are measured again as rows are drawn.
        virtualizer.measure();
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
    >
      <div class="relative w-full" style={{ height: `${virtualizer.getTotalSize()}px` }}>
        <For each={virtualizer.getVirtualItems()}>
          {(item) => (
            <div
              data-index={item.index}
              ref={(el) => {
                // The measurer reads the index off the element, before Solid has set it.
                el.setAttribute("data-index", String(item.index));
                virtualizer.measureElement(el);
              }}
              class="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <Show when={props.messages().at(item.index)} keyed>
                {(entry) => <Entry entry={entry} actions={props.actions} />}
              </Show>
            </div>
          )}
        </For>
      </div>
    </div>
    </div>
  );
}
