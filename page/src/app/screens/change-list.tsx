import { createVirtualizer } from "@tanstack/solid-virtual";
import { For, Show, type Accessor } from "solid-js";
import type { ChangeEntry, ChangeList } from "@/domain/watch/change-list";

export type ChangeListViewProps = { messages: Accessor<ChangeList> };

const PADDING = 32;
const GAP = 16;

/** A first guess at a row's height, until it is drawn and measured. */
function estimate(entry: ChangeEntry | undefined) {
  return 78 + 24 * Math.max(1, entry?.paths.length ?? 1);
}

function Entry(props: { entry: ChangeEntry }) {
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
        <For each={props.entry.paths}>{(path) => <div class="break-all">{path}</div>}</For>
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
    estimateSize: (index) => estimate(props.messages().at(index)),
    getItemKey: (index) => props.messages().at(index)?.id ?? -index - 1,
    paddingStart: PADDING,
    paddingEnd: PADDING,
    gap: GAP,
    overscan: 4,
    // Read when the list changes: keep the row in view steady unless the view is at the top.
    get anchorTo() {
      return (scroller?.scrollTop ?? 0) > 0 ? ("end" as const) : ("start" as const);
    },
  });

  return (
    <div
      ref={scroller}
      data-testid="change-list"
      data-count={props.messages().length}
      class="absolute bottom-0 left-0 right-0 top-[128px] overflow-y-auto px-8"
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
                {(entry) => <Entry entry={entry} />}
              </Show>
            </div>
          )}
        </For>
      </div>
    </div>
  );
}
