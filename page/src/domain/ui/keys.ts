/** What a key press asks of the window, whichever element has the focus. */
export type WindowKeyAction = "dismiss" | "pick-folder" | "find" | null;

export type KeyPress = {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
};

/**
 * Esc dismisses what is open (the ignore panel, the clear confirmation); Ctrl+O opens the folder
 * chooser and Ctrl+F goes to the filter. Closing keys (Ctrl+Q, Ctrl+W) belong to the host's
 * window, so they work even while the page is busy.
 */
export function windowKeyAction(press: KeyPress): WindowKeyAction {
  // A key that ends an input method's composition is the method's, not ours.
  if (press.isComposing) return null;
  const plain = !press.altKey && !press.shiftKey && !press.metaKey;
  if (press.key === "Escape" && plain && !press.ctrlKey) return "dismiss";
  if (!press.ctrlKey || !plain) return null;
  switch (press.key.toLowerCase()) {
    case "o":
      return "pick-folder";
    case "f":
      return "find";
    default:
      return null;
  }
}
