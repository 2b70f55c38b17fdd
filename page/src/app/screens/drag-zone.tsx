import { onCleanup, Show, type JSX } from "solid-js";
import { listenHost } from "@/connect/bridge";
import type { DragZoneCore } from "@/domain/watch/drag-zone";
import { cn } from "../cn";
import { createStateSignal } from "../components/signal";

export type DragZoneProps = {
  store: DragZoneCore;
  class?: string;
  children?: JSX.Element;
  /** Opens the folder chooser: the way in for whoever cannot drag. */
  onPick?: () => void;
};

/**
 * The whole window is the drop target: the shell reports drags over it as events. Draws the
 * shading while a drag hovers and the hint while nothing is selected.
 */
export function DragZone(props: DragZoneProps) {
  const store = props.store;
  const state = createStateSignal(store.state, (h) => store.onStateChange(h));
  onCleanup(listenHost("drag-enter", () => store.handleDragover()));
  onCleanup(listenHost<{ paths?: unknown } | null>("drag-drop", (payload) => store.handleDrop(payload?.paths)));
  onCleanup(listenHost("drag-leave", () => store.handleDragleave()));

  return (
    <div
      data-testid="drop-zone"
      data-hovering={state().hovering ? "true" : "false"}
      class={cn("absolute inset-0", state().hovering && "bg-[#1f2937] opacity-50", props.class)}
    >
      <Show when={!state().selected}>
        <div data-testid="drop-hint" class="absolute inset-0 flex flex-col items-center justify-center gap-3 p-4 text-center">
          <div>拖动文件夹到此处</div>
          <Show when={props.onPick}>
            <button
              type="button"
              data-testid="drop-hint-pick"
              class="relative z-10 inline-flex items-center justify-center rounded-md border border-slate-300 bg-white px-4 py-2 text-sm font-medium text-slate-900 transition-colors hover:bg-slate-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400"
              onClick={() => props.onPick?.()}
            >
              选择文件夹
            </button>
          </Show>
        </div>
      </Show>
      {props.children}
    </div>
  );
}
