import { For } from "solid-js";
import { Portal } from "solid-js/web";
import type { ToastCore } from "@/domain/ui/toast";
import { Presence } from "./presence";
import { createStateSignal } from "./signal";

export type ToastProps = { store: ToastCore };

/** The current tip, one centred row per line, above every screen. */
export function Toast(props: ToastProps) {
  const content = createStateSignal(props.store.content, (h) => props.store.onStateChange(h));
  return (
    <Presence store={props.store.present}>
      <Portal>
        <div class="fixed left-1/2 top-[240px] z-[99] -translate-x-1/2">
          <Presence
            store={props.store.present}
            enterClassName="animate-in fade-in-90 sm:zoom-in-90"
            exitClassName="animate-out fade-out"
            class="grid gap-4 rounded-b-lg bg-black p-6 text-white duration-200 sm:max-w-lg sm:rounded-lg"
          >
            <For each={content().texts}>{(text) => <div class="text-center">{text}</div>}</For>
          </Presence>
        </div>
      </Portal>
    </Presence>
  );
}
