import { Show, type JSX } from "solid-js";
import type { PresenceCore } from "@/domain/ui/presence";
import { cn } from "../cn";
import { createStateSignal } from "./signal";

export type PresenceProps = {
  store: PresenceCore;
  class?: string;
  enterClassName?: string;
  exitClassName?: string;
  onClick?: (event: MouseEvent) => void;
  children?: JSX.Element;
};

/** Draws its children while the presence is mounted, with enter and exit classes. */
export function Presence(props: PresenceProps) {
  const state = createStateSignal(props.store.state, (h) => props.store.onStateChange(h));
  return (
    <Show when={state().mounted}>
      <div
        role="presentation"
        class={cn("presence", state().enter && props.enterClassName, state().exit && props.exitClassName, props.class)}
        data-state={state().visible ? "open" : "closed"}
        onClick={(event) => props.onClick?.(event)}
      >
        {props.children}
      </div>
    </Show>
  );
}
