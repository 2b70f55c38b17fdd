import { render, screen } from "@solidjs/testing-library";
import { createSignal, For } from "solid-js";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ViewCore } from "@/domain/view/view";
import { ViewContainer } from "./view-container";

function layoutWith(...names: string[]) {
  const layout = new ViewCore({ name: "layout", pathname: "/home", title: "HomeLayout" });
  layout.isRoot = true;
  const views = names.map(
    (name) =>
      new ViewCore({ name, pathname: `/${name}`, title: name, query: { q: "1" }, animation: { in: "fade-in", out: "fade-out" } }),
  );
  return { layout, views };
}

function el(title: string) {
  return document.querySelector(`[data-title="${title}"]`) as HTMLElement;
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("ViewContainer", () => {
  it("draws the view with its title, address and z-index, closed while hidden", () => {
    const { views } = layoutWith("a");
    const ready = vi.fn();
    views[0].onReady(ready);
    render(() => (
      <ViewContainer store={views[0]} index={3} class="absolute inset-0">
        <p>screen</p>
      </ViewContainer>
    ));
    const box = el("a");
    expect(ready).toHaveBeenCalled();
    expect(box.dataset.href).toBe("/a?q=1");
    expect(box.style.zIndex).toBe("3");
    expect(box.style.display).toBe("none");
    expect(box.dataset.state).toBe("closed");
    expect(screen.getByText("screen").parentElement).toBe(box);
  });

  it("opens with the enter classes, and carries the exit classes while exiting", () => {
    const { layout, views } = layoutWith("a");
    render(() => <ViewContainer store={views[0]} class="absolute" />);
    layout.showView(views[0]);
    const box = el("a");
    expect(box.style.display).toBe("block");
    expect(box.dataset.state).toBe("open");
    expect(box.className).toBe("absolute animate-in fade-in");
    views[0].hide();
    expect(box.className).toBe("absolute animate-out fade-out");
    vi.advanceTimersByTime(120);
    expect(box.style.display).toBe("none");
  });

  it("without animation names only animate-in remains; without index no z-index", () => {
    const v = new ViewCore({ name: "b", pathname: "/b", title: "b" });
    render(() => <ViewContainer store={v} />);
    v.show();
    expect(el("b").className).toBe("animate-in");
    expect(el("b").style.zIndex).toBe("");
  });

  it("when disposed it reports the view unmounted to its subscribers, then destroys it", () => {
    const { layout, views } = layoutWith("a");
    const { unmount } = render(() => <ViewContainer store={views[0]} />);
    layout.showView(views[0]);
    const steps: string[] = [];
    views[0].onUnmounted(() => steps.push(`unmounted mounted=${views[0].mounted}`));
    views[0].onDestroy(() => steps.push("destroy"));
    unmount();
    expect(steps).toEqual(["unmounted mounted=false", "destroy"]);
    expect(views[0].listeners[9]).toEqual([]);
  });

  it("a removed view's container goes away once the exit ends, and the view is destroyed", () => {
    const { layout, views } = layoutWith("a", "b");
    const [list, setList] = createSignal<ViewCore[]>([]);
    layout.onSubViewsChange(setList);
    render(() => <For each={list()}>{(v, i) => <ViewContainer store={v} index={i()} />}</For>);
    layout.showView(views[0]);
    layout.showView(views[1], { destroy: false });
    expect(el("a").style.display).toBe("none");
    expect(el("b").style.display).toBe("block");
    const unmounted = vi.fn();
    views[1].onUnmounted(unmounted);
    layout.removeView(views[1], { destroy: true });
    expect(el("b")).not.toBeNull();
    vi.advanceTimersByTime(120);
    expect(el("b")).toBeNull();
    expect(unmounted).toHaveBeenCalled();
    expect(views[1].listeners[9]).toEqual([]);
    expect(el("a")).not.toBeNull();
  });
});
