import { fireEvent, render, screen } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ButtonCore } from "@/domain/ui/button";
import { InputCore } from "@/domain/ui/input";
import { PresenceCore } from "@/domain/ui/presence";
import { ToastCore } from "@/domain/ui/toast";
import { Button } from "./button";
import { Input } from "./input";
import { Presence } from "./presence";
import { Toast } from "./toast";

beforeEach(() => {
  vi.useFakeTimers();
});

describe("Presence", () => {
  it("draws nothing until mounted, then follows the state with its classes", () => {
    const store = new PresenceCore();
    const { container } = render(() => (
      <Presence store={store} class="p-2" enterClassName="in" exitClassName="out">
        <span>content</span>
      </Presence>
    ));
    expect(container.innerHTML).toBe("");
    store.show();
    const el = screen.getByRole("presentation");
    expect(el.dataset.state).toBe("open");
    expect(el.className.split(" ")).toEqual(["presence", "in", "p-2"]);
    store.hide();
    expect(el.className.split(" ")).toEqual(["presence", "in", "out", "p-2"]);
    vi.advanceTimersByTime(120);
    expect(container.innerHTML).toBe("");
  });

  it("keeps the content marked closed after hide with destroy false, and opens it again", () => {
    const store = new PresenceCore();
    render(() => (
      <Presence store={store}>
        <span>content</span>
      </Presence>
    ));
    store.show();
    store.hide({ destroy: false });
    expect(screen.getByRole("presentation").dataset.state).toBe("closed");
    expect(screen.getByText("content")).toBeTruthy();
    store.show();
    expect(screen.getByRole("presentation").dataset.state).toBe("open");
  });

  it("calls onClick and stops following the store once disposed", () => {
    const store = new PresenceCore({ visible: true });
    const onClick = vi.fn();
    const { unmount } = render(() => <Presence store={store} onClick={onClick} />);
    fireEvent.click(screen.getByRole("presentation"));
    expect(onClick).toHaveBeenCalledTimes(1);
    unmount();
    expect(store.listeners[0]).toEqual([]);
  });
});

describe("Toast", () => {
  it("shows each line in a centred row at the end of the body, then leaves after 1320 ms", () => {
    const store = new ToastCore();
    render(() => <Toast store={store} />);
    store.show({ texts: ["开始监听", "C:\\watched"] });
    const rows = screen.getAllByText(/开始监听|watched/);
    expect(rows.map((r) => r.textContent)).toEqual(["开始监听", "C:\\watched"]);
    for (const row of rows) expect(row.className).toBe("text-center");
    const box = rows[0].parentElement!;
    expect(box.className).toContain("animate-in fade-in-90 sm:zoom-in-90");
    expect(box.className).toContain("grid gap-4");
    const layer = box.parentElement!;
    expect(layer.className).toContain("fixed");
    expect(layer.className).toContain("z-[99]");
    expect(layer.className).toContain("top-[240px]");
    expect(layer.parentElement!.parentElement).toBe(document.body);
    vi.advanceTimersByTime(1200);
    expect(box.className).toContain("animate-out fade-out");
    vi.advanceTimersByTime(120);
    expect(screen.queryByText("开始监听")).toBeNull();
  });

  it("replaces the lines of a toast that is up", () => {
    const store = new ToastCore();
    render(() => <Toast store={store} />);
    store.show({ texts: ["一"] });
    vi.advanceTimersByTime(500);
    store.show({ texts: ["二"] });
    expect(screen.queryByText("一")).toBeNull();
    expect(screen.getByText("二")).toBeTruthy();
    vi.advanceTimersByTime(1319);
    expect(screen.getByText("二")).toBeTruthy();
    vi.advanceTimersByTime(1);
    expect(screen.queryByText("二")).toBeNull();
  });
});

describe("Button", () => {
  it("clicks the store without submitting its form", () => {
    const store = new ButtonCore();
    const click = vi.fn();
    store.onClick(click);
    const submit = vi.fn((e: Event) => e.preventDefault());
    render(() => (
      <form onSubmit={submit}>
        <Button store={store}>开始监听</Button>
      </form>
    ));
    const button = screen.getByRole("button");
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    button.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(click).toHaveBeenCalledTimes(1);
    expect(submit).not.toHaveBeenCalled();
    expect(button.querySelector("span")!.textContent).toBe("开始监听");
  });

  it("swaps the icon for a spinner while loading, stays clickable, and ignores the click", () => {
    const store = new ButtonCore();
    const click = vi.fn();
    store.onClick(click);
    render(() => (
      <Button store={store} icon={<i data-testid="icon" />}>
        停止监听
      </Button>
    ));
    expect(screen.queryByTestId("button-spinner")).toBeNull();
    store.setLoading(true);
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(screen.getByTestId("button-spinner").getAttribute("class")).toContain("animate-spin");
    expect(screen.queryByTestId("icon")).toBeNull();
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(click).not.toHaveBeenCalled();
    store.setLoading(false);
    expect(screen.getByTestId("icon")).toBeTruthy();
  });

  it("builds its icon and label once, keeping the same nodes through loading", () => {
    const store = new ButtonCore();
    const makeIcon = vi.fn(() => <i data-testid="icon" />);
    const makeLabel = vi.fn(() => <em>开始监听</em>);
    render(() => (
      <Button store={store} icon={makeIcon()}>
        {makeLabel()}
      </Button>
    ));
    const icon = screen.getByTestId("icon");
    store.setLoading(true);
    store.setLoading(false);
    expect(makeIcon).toHaveBeenCalledTimes(1);
    expect(makeLabel).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("icon")).toBe(icon);
    expect(screen.getAllByText("开始监听")).toHaveLength(1);
  });

  it("follows disabled", () => {
    const store = new ButtonCore();
    render(() => <Button store={store} />);
    store.disable();
    expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [undefined, undefined, ["bg-slate-900", "px-4", "py-2"]],
    ["destructive", "sm", ["bg-red-500", "px-2"]],
    ["outline", "lg", ["border-slate-200", "px-8"]],
    ["link", undefined, ["hover:underline", "underline-offset-4"]],
  ] as const)("variant %s, size %s", (variant, size, classes) => {
    render(() => <Button store={new ButtonCore()} variant={variant} size={size} />);
    const list = screen.getByRole("button").classList;
    for (const c of classes) expect(list.contains(c)).toBe(true);
  });

  it("lets a given class win over its own", () => {
    render(() => <Button store={new ButtonCore()} class="bg-red-700 w-full" />);
    const list = screen.getByRole("button").classList;
    expect(list.contains("bg-red-700")).toBe(true);
    expect(list.contains("bg-slate-900")).toBe(false);
    expect(list.contains("w-full")).toBe(true);
  });
});

describe("Input", () => {
  it("reports typing, Enter and leaving the field to its store", () => {
    const store = new InputCore({ defaultValue: "", placeholder: "请输入邮箱" });
    const seen: unknown[] = [];
    store.onChange((v) => seen.push(["change", v]));
    store.onEnter((v) => seen.push(["enter", v]));
    store.onBlur((v) => seen.push(["blur", v]));
    render(() => <Input store={store} />);
    const field = screen.getByPlaceholderText("请输入邮箱") as HTMLInputElement;
    expect(field.type).toBe("text");
    field.value = "a@b";
    fireEvent.input(field);
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    field.value = "a@c";
    fireEvent.input(field);
    fireEvent.blur(field);
    expect(seen).toEqual([
      ["change", "a@b"],
      ["enter", "a@b"],
      ["change", "a@c"],
      ["blur", "a@c"],
    ]);
  });

  it("shows the store's value, type and disabled state", () => {
    const store = new InputCore({ defaultValue: "x", type: "password" });
    render(() => <Input store={store} />);
    const field = screen.getByPlaceholderText("请输入") as HTMLInputElement;
    expect(field.value).toBe("x");
    expect(field.type).toBe("password");
    store.setValue("y");
    store.disable();
    expect(field.value).toBe("y");
    expect(field.disabled).toBe(true);
  });

  it("a file field accepts several files and shows no text", () => {
    const store = new InputCore<FileList | null>({ defaultValue: null, type: "file" });
    render(() => <Input store={store} />);
    const field = document.querySelector("input")!;
    expect(field.type).toBe("file");
    expect(field.multiple).toBe(true);
    expect(field.value).toBe("");
  });

  it("takes over focus once mounted and reports the mount", () => {
    const store = new InputCore({ defaultValue: "" });
    const mounted = vi.fn();
    store.onMounted(mounted);
    const { unmount } = render(() => <Input store={store} />);
    expect(mounted).toHaveBeenCalledTimes(1);
    store.focus();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("请输入"));
    unmount();
    store.focus();
    expect(console.log).toHaveBeenCalledWith("请在 connect 中实现该方法");
  });

  it("builds its prefix once, keeping the same node through loading", () => {
    const store = new InputCore({ defaultValue: "" });
    const makePrefix = vi.fn(() => <b>@</b>);
    render(() => <Input store={store} prefix={makePrefix()} />);
    const prefix = screen.getByText("@");
    store.setLoading(true);
    store.setLoading(false);
    expect(makePrefix).toHaveBeenCalledTimes(1);
    expect(screen.getByText("@")).toBe(prefix);
  });

  it("shows a prefix, replaced by a spinner while loading, and makes room for it", () => {
    const store = new InputCore({ defaultValue: "" });
    render(() => <Input store={store} prefix={<b>@</b>} />);
    expect(screen.getByText("@")).toBeTruthy();
    expect(screen.getByPlaceholderText("请输入").classList.contains("pl-8")).toBe(true);
    store.setLoading(true);
    expect(screen.queryByText("@")).toBeNull();
    expect(screen.getByTestId("input-spinner")).toBeTruthy();
  });
});
