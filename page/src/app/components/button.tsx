import { children, Show, type JSX } from "solid-js";
import Loader from "lucide-solid/icons/loader";
import type { ButtonCore } from "@/domain/ui/button";
import { cn } from "../cn";
import { createStateSignal } from "./signal";

const base =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap break-keep rounded-md text-sm font-medium " +
  "transition-colors active:scale-95 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-slate-400 focus-visible:ring-offset-2 " +
  "disabled:pointer-events-none disabled:opacity-50";

export const buttonVariants = {
  default: "bg-slate-900 text-white hover:bg-slate-700",
  destructive: "bg-red-500 text-white hover:bg-red-600",
  outline: "border border-slate-200 bg-transparent hover:bg-slate-100",
  subtle: "bg-slate-100 text-slate-900 hover:bg-slate-200",
  ghost: "bg-transparent hover:bg-slate-100",
  link: "bg-transparent text-slate-900 underline-offset-4 hover:underline",
} as const;

export const buttonSizes = {
  default: "px-4 py-2",
  sm: "px-2",
  lg: "px-8",
} as const;

export type ButtonProps<T> = {
  store: ButtonCore<T>;
  variant?: keyof typeof buttonVariants;
  size?: keyof typeof buttonSizes;
  class?: string;
  icon?: JSX.Element;
  children?: JSX.Element;
};

export function Button<T>(props: ButtonProps<T>) {
  const state = createStateSignal(props.store.state, (h) => props.store.onStateChange(h));
  // Each read of a JSX prop builds its nodes anew: resolve each once.
  const icon = children(() => props.icon);
  const label = children(() => props.children);
  return (
    <button
      role="button"
      class={cn(base, buttonVariants[props.variant ?? "default"], buttonSizes[props.size ?? "default"], props.class)}
      disabled={state().disabled}
      onClick={(event) => {
        // Inside a form the button must not submit it.
        event.preventDefault();
        props.store.click();
      }}
    >
      <Show when={!state().loading && icon()}>{icon()}</Show>
      <Show when={state().loading}>
        <Loader class="h-4 w-4 animate-spin" data-testid="button-spinner" />
      </Show>
      <Show when={label()}>
        <span>{label()}</span>
      </Show>
    </button>
  );
}
