import { onCleanup } from "solid-js";
import { windowKeyAction } from "@/domain/ui/keys";

export type WindowKeyHandlers = {
  /** Closes what is open; says whether anything was. */
  dismiss: () => boolean;
  pickFolder: () => void;
  find: () => void;
};

/** The window's keys, for the life of the calling component. */
export function useWindowKeys(handlers: WindowKeyHandlers) {
  const onKey = (event: KeyboardEvent) => {
    const action = windowKeyAction(event);
    if (action === null) return;
    if (action === "dismiss") {
      if (handlers.dismiss()) event.preventDefault();
      return;
    }
    event.preventDefault();
    if (action === "pick-folder") handlers.pickFolder();
    else handlers.find();
  };
  document.addEventListener("keydown", onKey);
  onCleanup(() => document.removeEventListener("keydown", onKey));
}

/** Moves the focus to the list's filter field, if it is shown, with its text selected. */
export function focusFilter() {
  const field = document.querySelector<HTMLInputElement>("[data-testid=filter-text]");
  if (!field) return;
  field.focus();
  field.select();
}
