import { describe, expect, it } from "vitest";
import { windowKeyAction, type KeyPress } from "./keys";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("windowKeyAction", () => {
  it.each([
    { what: "Esc", p: press("Escape"), want: "dismiss" },
    { what: "Ctrl+O", p: press("o", { ctrlKey: true }), want: "pick-folder" },
    { what: "Ctrl+O with Caps Lock", p: press("O", { ctrlKey: true }), want: "pick-folder" },
    { what: "Ctrl+F", p: press("f", { ctrlKey: true }), want: "find" },
    { what: "a plain o typed in the filter", p: press("o"), want: null },
    { what: "a plain f", p: press("f"), want: null },
    { what: "Ctrl+Shift+O", p: press("O", { ctrlKey: true, shiftKey: true }), want: null },
    { what: "Ctrl+Alt+F", p: press("f", { ctrlKey: true, altKey: true }), want: null },
    { what: "Ctrl+Esc", p: press("Escape", { ctrlKey: true }), want: null },
    { what: "Esc ending a composition", p: press("Escape", { isComposing: true }), want: null },
    { what: "Ctrl+Q (the host's)", p: press("q", { ctrlKey: true }), want: null },
  ])("$what gives $want", ({ p, want }) => {
    expect(windowKeyAction(p)).toBe(want);
  });
});
