import { describe, expect, it, vi } from "vitest";
import { ButtonCore } from "./button";
import { InputCore } from "./input";

describe("ButtonCore", () => {
  it("clicks with the bound value unless loading or disabled", () => {
    const onClick = vi.fn();
    const btn = new ButtonCore<string>({ onClick });
    expect(btn.bind("/a")).toBe(btn);
    btn.click();
    btn.setLoading(true);
    btn.click();
    btn.setLoading(false);
    btn.disable();
    btn.click();
    btn.enable();
    btn.click();
    expect(onClick.mock.calls).toEqual([["/a"], ["/a"]]);
  });

  it("setLoading with the same value again raises nothing", () => {
    const btn = new ButtonCore();
    const state = vi.fn();
    btn.onStateChange(state);
    btn.setLoading(true);
    btn.setLoading(true);
    btn.setLoading(false);
    expect(state.mock.calls).toEqual([[{ loading: true, disabled: false }], [{ loading: false, disabled: false }]]);
  });

  it("has a unique id and its subscriptions can be undone", () => {
    const a = new ButtonCore();
    const b = new ButtonCore();
    expect(b.id).toBeGreaterThan(a.id);
    const click = vi.fn();
    const off = a.onClick(click);
    off();
    a.click();
    expect(click).not.toHaveBeenCalled();
  });
});

describe("InputCore", () => {
  function events(input: InputCore<any>) {
    const seen: unknown[] = [];
    input.onChange((v) => seen.push(["change", v]));
    input.onEnter((v) => seen.push(["enter", v]));
    input.onBlur((v) => seen.push(["blur", v]));
    input.onStateChange((s) => seen.push(["state", s.value]));
    return seen;
  }

  it("has its defaults", () => {
    const input = new InputCore({ defaultValue: "" });
    expect(input.state).toEqual({ value: "", placeholder: "请输入", disabled: false, loading: false, type: "string" });
  });

  it("reports enter and blur once per new value", () => {
    const input = new InputCore({ defaultValue: "" });
    const seen = events(input);
    input.setValue("a@b");
    input.handleEnter();
    input.handleEnter();
    input.handleBlur();
    input.setValue("a@c");
    input.handleBlur();
    expect(seen).toEqual([
      ["change", "a@b"],
      ["state", "a@b"],
      ["enter", "a@b"],
      ["change", "a@c"],
      ["state", "a@c"],
      ["blur", "a@c"],
    ]);
  });

  it.each([
    ["12", 12],
    ["1e3", 1000],
    ["abc", NaN],
  ])("a number field turns %s into %s while the change event carries the text", (text, value) => {
    const input = new InputCore<number>({ defaultValue: 0, type: "number" });
    const change = vi.fn();
    input.onChange(change);
    input.setValue(text as unknown as number);
    expect(input.value).toBe(value);
    expect(change).toHaveBeenCalledWith(text);
  });

  it("enter on a NaN value reports once", () => {
    const input = new InputCore<number>({ defaultValue: 0, type: "number" });
    const enter = vi.fn();
    input.onEnter(enter);
    input.setValue("x" as unknown as number);
    input.handleEnter();
    input.handleEnter();
    expect(enter).toHaveBeenCalledTimes(1);
  });

  it.each(["clear", "reset"] as const)("%s restores the default with a state change but no change event", (op) => {
    const input = new InputCore({ defaultValue: "d", onChange: vi.fn() });
    input.setValue("typed");
    const seen = events(input);
    input[op]();
    expect(input.value).toBe("d");
    expect(seen).toEqual([["state", "d"]]);
  });

  it("takes the text of a field, or its files for a file field", () => {
    const text = new InputCore({ defaultValue: "" });
    const field = document.createElement("input");
    field.value = "hello";
    field.addEventListener("input", (e) => text.handleChange(e));
    field.dispatchEvent(new Event("input"));
    expect(text.value).toBe("hello");

    const files = new InputCore<FileList | null>({ defaultValue: null, type: "file" });
    const picker = document.createElement("input");
    picker.type = "file";
    picker.addEventListener("input", (e) => files.handleChange(e));
    picker.dispatchEvent(new Event("input"));
    expect(files.value).toBe(picker.files);
  });

  it("focus before a view mounted the field only writes a notice", () => {
    const input = new InputCore({ defaultValue: "" });
    input.focus();
    expect(console.log).toHaveBeenCalledWith("请在 connect 中实现该方法");
  });

  it("loading and disabled raise state changes", () => {
    const input = new InputCore({ defaultValue: "", disabled: true });
    const state = vi.fn();
    input.onStateChange(state);
    input.setLoading(true);
    input.enable();
    expect(state.mock.calls.map(([s]) => [s.loading, s.disabled])).toEqual([
      [true, true],
      [true, false],
    ]);
  });
});
