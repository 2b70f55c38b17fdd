import { children, onCleanup, onMount, Show, type JSX } from "solid-js";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import type { InputCore, InputValue } from "@/domain/ui/input";
import { cn } from "../cn";
import { createStateSignal } from "./signal";

export type InputProps<T extends InputValue> = {
  store: InputCore<T>;
  prefix?: JSX.Element;
  class?: string;
};

const field =
  "h-10 w-full rounded-md border border-slate-300 bg-transparent px-3 py-2 align-bottom text-sm " +
  "placeholder:text-slate-400 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400 focus-visible:ring-offset-2 " +
  "disabled:cursor-not-allowed disabled:opacity-50";

export function Input<T extends InputValue>(props: InputProps<T>) {
  const state = createStateSignal(props.store.state, (h) => props.store.onStateChange(h));
  let ref: HTMLInputElement | undefined;
  // Each read of a JSX prop builds its nodes anew: resolve it once.
  const prefix = children(() => props.prefix);

  onMount(() => {
    const store = props.store;
    const unconnected = store.focus;
    store.focus = () => ref?.focus();
    store.setMounted();
    onCleanup(() => {
      store.focus = unconnected;
    });
  });

  const shown = () => {
    const s = state();
    if (s.type === "file") return "";
    return s.value === null || s.value === undefined ? "" : String(s.value);
  };

  return (
    <div class="relative w-full">
      <Show when={prefix()}>
        <div class="absolute left-3 top-1/2 -translate-y-1/2 text-slate-400">
          <Show when={state().loading} fallback={prefix()}>
            <LoaderCircle class="h-4 w-4 animate-spin" data-testid="input-spinner" />
          </Show>
        </div>
      </Show>
      <input
        ref={ref}
        class={cn(field, prefix() ? "pl-8" : undefined, props.class)}
        multiple={state().type === "file"}
        value={shown()}
        placeholder={state().placeholder}
        disabled={state().disabled}
        type={state().type === "string" ? "text" : state().type}
        onInput={(event) => props.store.handleChange(event)}
        onKeyDown={(event) => {
          if (event.key === "Enter") props.store.handleEnter();
        }}
        onBlur={() => props.store.handleBlur()}
      />
    </div>
  );
}
