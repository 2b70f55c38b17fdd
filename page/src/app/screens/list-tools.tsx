import { createComputed, createMemo, createSignal, Index, onCleanup, Show, type Accessor } from "solid-js";
import Download from "lucide-solid/icons/download";
import Search from "lucide-solid/icons/search";
import Trash2 from "lucide-solid/icons/trash";
import X from "lucide-solid/icons/x";
import { ChangeFilterCore, type FilterSnapshot } from "@/domain/watch/change-filter";
import type { ChangeList } from "@/domain/watch/change-list";
import { ListToolsCore, makeListToolServices, type ListToolsOptions, type ListToolsState } from "@/domain/watch/list-tools";
import { request } from "../request";
import { cn } from "../cn";
import { buttonVariants } from "../components/button";

export type ListToolsBarProps = {
  filter: ChangeFilterCore;
  tools: ListToolsCore;
  view: Accessor<FilterSnapshot>;
  state: Accessor<ListToolsState>;
};

const tool =
  "inline-flex h-8 items-center gap-1 whitespace-nowrap rounded-md px-3 text-sm font-medium transition-colors " +
  "focus:outline-none focus:ring-2 focus:ring-slate-400 disabled:pointer-events-none disabled:opacity-50";

/** The search field, the kind chips with their counts, the shown / total header, clear and export. */
export function ListToolsBar(props: ListToolsBarProps) {
  return (
    <div data-testid="list-tools" class="shrink-0 space-y-2 px-8 pt-2">
      <div class="flex items-center gap-2">
        <div class="relative min-w-0 flex-1">
          <Search class="pointer-events-none absolute left-2 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" />
          <input
            data-testid="filter-text"
            type="search"
            class="h-8 w-full rounded-md border border-slate-300 bg-white pl-8 pr-2 text-sm placeholder:text-slate-400 focus:outline-none focus:ring-2 focus:ring-slate-400"
            placeholder="筛选路径"
            value={props.view().text}
            onInput={(event) => props.filter.setText(event.currentTarget.value)}
          />
        </div>
        <div data-testid="list-counts" class="whitespace-nowrap text-sm tabular-nums text-[#4b5563]" title="显示 / 全部">
          {props.view().shown.length.toLocaleString("en-US")} / {props.view().total.toLocaleString("en-US")}
        </div>
        <button
          type="button"
          data-testid="clear-list"
          class={cn(tool, buttonVariants.outline)}
          disabled={props.view().total === 0}
          onClick={() => props.tools.requestClear(props.view().total)}
        >
          <Trash2 class="h-4 w-4" />
          清空
        </button>
        <button
          type="button"
          data-testid="export-list"
          class={cn(tool, buttonVariants.outline)}
          disabled={props.view().shown.length === 0 || props.state().exporting}
          onClick={() => void props.tools.exportEntries(() => props.filter.shownView())}
        >
          <Download class="h-4 w-4" />
          导出
        </button>
      </div>
      <Show when={props.state().confirmingClear}>
        <div data-testid="clear-confirm" class="flex items-center gap-2 rounded-md border border-red-200 bg-red-50 px-3 py-1 text-sm">
          <span class="flex-1">清空全部 {props.view().total.toLocaleString("en-US")} 条变更？</span>
          <button type="button" data-testid="clear-confirm-yes" class={cn(tool, buttonVariants.destructive)} onClick={() => props.tools.confirmClear()}>
            清空
          </button>
          <button type="button" data-testid="clear-confirm-no" class={cn(tool, buttonVariants.ghost)} onClick={() => props.tools.cancelClear()}>
            <X class="h-4 w-4" />
            取消
          </button>
        </div>
      </Show>
      <Show when={props.view().kinds.length > 0}>
        <div data-testid="kind-chips" class="flex flex-wrap gap-2">
          <Index each={props.view().kinds}>
            {(kind) => (
              <button
                type="button"
                data-testid="kind-chip"
                data-type={kind().type}
                data-count={kind().count}
                aria-pressed={kind().enabled}
                class={cn(
                  "inline-flex h-7 items-center gap-1 rounded-full border px-3 text-xs transition-colors",
                  kind().enabled
                    ? "border-slate-900 bg-slate-900 text-white"
                    : "border-slate-300 bg-white text-slate-500 line-through",
                )}
                onClick={() => props.filter.toggleKind(kind().type)}
              >
                {kind().type}
                <span class="tabular-nums opacity-80">{kind().count.toLocaleString("en-US")}</span>
              </button>
            )}
          </Index>
        </div>
      </Show>
    </div>
  );
}

/** Puts text on the clipboard: the async API where the page may use it, else a selected copy. */
export async function writeClipboard(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Not allowed here: fall back to copying a selection.
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    if (!document.execCommand("copy")) throw new Error("the clipboard refused the text");
  } finally {
    area.remove();
  }
}

export type ListToolsWiring = {
  app: ListToolsOptions["app"];
  client?: ListToolsOptions["client"];
  /** The screen's list, as drawn. */
  messages: Accessor<ChangeList>;
  clear: () => void;
};

/** The filter and tools of the watch screen's list, tied to the calling component's life. */
export function createListTools(wiring: ListToolsWiring) {
  const filter = new ChangeFilterCore();
  const tools = new ListToolsCore({
    app: wiring.app,
    client: wiring.client,
    services: makeListToolServices(request),
    clearList: wiring.clear,
    writeClipboard,
  });
  const [view, setView] = createSignal(filter.snapshot);
  const [state, setState] = createSignal(tools.state);
  onCleanup(filter.onChange(setView));
  onCleanup(tools.onChange(setState));
  createComputed(() => filter.update(wiring.messages()));
  onCleanup(() => {
    filter.dispose();
    tools.dispose();
  });
  return {
    filter,
    tools,
    shown: () => view().shown,
    /** Changes with the filter's choices, not with arrivals. */
    filterKey: createMemo(() => `${view().text}\u0000${view().kinds.map((k) => (k.enabled ? "" : k.type)).join("\u0000")}`),
    actions: { reveal: (path: string) => void tools.reveal(path), copy: (path: string) => void tools.copy(path) },
    bar: <ListToolsBar filter={filter} tools={tools} view={view} state={state} />,
  };
}
