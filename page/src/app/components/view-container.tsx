import { onCleanup, onMount, untrack, type JSX } from "solid-js";
import type { ViewCore } from "@/domain/view/view";
import { cn } from "../cn";
import { createStateSignal } from "./signal";

export type ViewContainerProps = {
  store: ViewCore;
  index?: number;
  class?: string;
  children?: JSX.Element;
};

/** Draws one view, shown or hidden and animated as its presence says. */
export function ViewContainer(props: ViewContainerProps) {
  const view = props.store;
  const presence = createStateSignal(view.$presence.state, (h) => view.$presence.onStateChange(h));
  const index = untrack(() => props.index);
  view.ready();

  onMount(() => {
    if (!view.mounted) view.setShow();
  });
  onCleanup(() => {
    view.setUnmounted();
    view.destroy();
  });

  return (
    <div
      class={cn(
        props.class,
        presence().enter && !presence().exit && ["animate-in", view.animation.in],
        presence().exit && ["animate-out", view.animation.out],
      )}
      style={{ display: presence().visible ? "block" : "none", "z-index": index }}
      data-state={presence().visible ? "open" : "closed"}
      data-title={view.title}
      data-href={view.href}
    >
      {props.children}
    </div>
  );
}
