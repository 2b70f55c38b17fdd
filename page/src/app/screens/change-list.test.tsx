import { render } from "@solidjs/testing-library";
import { createMemo, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChangeFilterCore } from "@/domain/watch/change-filter";
import { ChangeLog, type ChangeEntry } from "@/domain/watch/change-list";
import { layOut, ROW_HEIGHT } from "@/test/layout";
import { ChangeListView } from "./change-list";

let restore: () => void;
beforeEach(() => {
  restore = layOut();
});
afterEach(() => restore());

/** A growing log, as the model keeps it: appended to, viewed newest first. */
function log(count: number) {
  const entries = new ChangeLog();
  const add = (n: number) => {
    for (let i = 0; i < n; i += 1) entries.push("创建文件/文件夹", [`/w/file-${entries.length + 1}`], 0);
    return entries.view();
  };
  return { first: add(count), add };
}

async function frames() {
  for (let i = 0; i < 5; i += 1) await new Promise<void>((resolve) => queueMicrotask(resolve));
}

function listed() {
  const list = document.querySelector('[data-testid="change-list"]') as HTMLElement;
  const rows = [...list.querySelectorAll<HTMLElement>("[data-index]")].map((row) => ({
    top: Number(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)?.[1]),
    path: row.textContent?.match(/\/w\/file-\d+/)?.[0],
  }));
  return { list, rows };
}

/** The path of the row at the top edge of the view. */
function topRow() {
  const { list, rows } = listed();
  return rows.find((r) => r.top <= list.scrollTop && list.scrollTop < r.top + ROW_HEIGHT)?.path;
}

describe("ChangeListView", () => {
  it("draws only the rows in view of 100,000 entries, newest first", async () => {
    const { first } = log(100_000);
    render(() => <ChangeListView messages={() => first} />);
    await frames();
    const { list, rows } = listed();
    expect(list.dataset.count).toBe("100000");
    expect(rows.length).toBeGreaterThan(3);
    expect(rows.length).toBeLessThan(20);
    expect(rows[0].path).toBe("/w/file-100000");
    expect(rows[0].top).toBe(32);
    expect(rows[1].top).toBe(32 + ROW_HEIGHT + 16);
  });

  it("keeps the row being read in place while entries arrive at the top", async () => {
    const { first, add } = log(200);
    const [messages, setMessages] = createSignal(first);
    render(() => <ChangeListView messages={messages} />);
    await frames();
    const { list } = listed();
    list.scrollTop = 40 * (ROW_HEIGHT + 16) + 32;
    list.dispatchEvent(new Event("scroll"));
    await frames();
    // Rows below the first screen are placed by estimate until drawn, so the exact row varies.
    const reading = topRow();
    expect(Number(reading?.split("-")[1])).toBeLessThan(170);

    setMessages(add(3));
    await frames();
    expect(topRow()).toBe(reading);
    setMessages(add(50));
    await frames();
    expect(topRow()).toBe(reading);
  });

  it("at the top shows the newest entries as they arrive", async () => {
    const { first, add } = log(10);
    const [messages, setMessages] = createSignal(first);
    render(() => <ChangeListView messages={messages} />);
    await frames();
    setMessages(add(2));
    await frames();
    const { list, rows } = listed();
    expect(list.scrollTop).toBe(0);
    expect(rows[0].path).toBe("/w/file-12");
  });
});

describe("ChangeListView positions", () => {
  /** Entries of one to three paths; row heights follow the path count, as the list estimates them. */
  function entries(from: number, count: number): ChangeEntry[] {
    return Array.from({ length: count }, (_, i) => {
      const id = from + i;
      const paths = Array.from({ length: 1 + (id % 3) }, (_, p) => `/w/${id % 2 ? "odd" : "even"}/file-${id}-${p}`);
      return { id, type: "创建文件/文件夹", paths, time: "2024/01/02 03:04:05" };
    });
  }
  const heightOf = (paths: number) => 78 + 24 * paths;

  /** Each drawn row reports the height of its paths, so every position can be computed here. */
  function rowsByPathCount() {
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return this.hasAttribute("data-index") ? heightOf(this.querySelectorAll(".break-all").length) : 0;
      },
    });
  }

  /** Where each row of `shown` (newest first) must stand: 32 at the top, each below the last with 16 between. */
  function naiveTops(shown: ChangeEntry[]) {
    const tops: number[] = [];
    let y = 32;
    for (const entry of shown) {
      tops.push(y);
      y += heightOf(entry.paths.length) + 16;
    }
    return { tops, total: shown.length === 0 ? 64 : y - 16 + 32 };
  }

  type Step =
    | { add: number }
    | { scrollTo: number }
    | { text: string }
    | { chip: boolean }
    | { clear: true };

  it.each<[string, Step[]]>([
    ["arrivals at the top", [{ add: 40 }, { add: 1 }, { add: 25 }]],
    ["arrivals while reading further down", [{ add: 60 }, { scrollTo: 2500 }, { add: 3 }, { add: 40 }, { scrollTo: 900 }, { add: 1 }]],
    ["a filter, arrivals under it, then the filter off", [{ add: 50 }, { text: "odd" }, { add: 21 }, { scrollTo: 1200 }, { add: 4 }, { text: "" }]],
    ["a kind chip off and on among arrivals", [{ add: 30 }, { chip: false }, { add: 5 }, { chip: true }, { add: 5 }]],
    ["a narrower filter, then a wider one", [{ add: 80 }, { text: "file-1" }, { scrollTo: 700 }, { text: "file-11" }, { text: "file" }]],
    ["emptied, then new arrivals", [{ add: 30 }, { scrollTo: 1000 }, { clear: true }, { add: 12 }]],
  ])("%s: every row where a plain sum puts it", async (_, steps) => {
    rowsByPathCount();
    let log = new ChangeLog();
    let next = 1;
    const filter = new ChangeFilterCore();
    const [view, setView] = createSignal(filter.snapshot);
    filter.onChange(setView);
    render(() => {
      // As the list tools give it: changes with the filter's choices, not with arrivals.
      const key = createMemo(() => `${view().text}|${view().kinds.map((k) => k.enabled).join()}`);
      return <ChangeListView messages={() => view().shown} resetScroll={key} />;
    });
    await frames();
    const list = document.querySelector('[data-testid="change-list"]') as HTMLElement;

    for (const step of steps) {
      const before = { scrollTop: list.scrollTop, top: topPath(list) };
      let added: ChangeEntry[] = [];
      if ("add" in step) {
        added = entries(next, step.add);
        next += step.add;
        for (const e of added) log.push(e.type, e.paths, 0);
        filter.update(log.view());
      } else if ("scrollTo" in step) {
        list.scrollTop = step.scrollTo;
        list.dispatchEvent(new Event("scroll"));
      } else if ("text" in step) {
        filter.setText(step.text);
      } else if ("chip" in step) {
        filter.setKindEnabled("创建文件/文件夹", step.chip);
      } else {
        log = new ChangeLog();
        filter.update(log.view());
      }
      await frames();

      const shown = filter.shownEntries();
      const { tops, total } = naiveTops(shown);
      const what = JSON.stringify(step);
      expect(list.dataset.count, what).toBe(String(shown.length));
      expect((list.firstElementChild as HTMLElement).style.height, what).toBe(`${total}px`);
      const rows = [...list.querySelectorAll<HTMLElement>("[data-index]")];
      if (shown.length > 0) expect(rows.length, what).toBeGreaterThan(0);
      for (const row of rows) {
        const index = Number(row.dataset.index);
        expect(row.style.transform, `${what} row ${index}`).toBe(`translateY(${tops[index]}px)`);
        expect(row.querySelector(".break-all")?.textContent, `${what} row ${index}`).toBe(shown[index].paths[0]);
      }
      // The rows drawn cover the whole view.
      const drawnTop = Math.min(...rows.map((r) => tops[Number(r.dataset.index)]));
      const last = Math.max(...rows.map((r) => Number(r.dataset.index)));
      if (shown.length > 0) {
        expect(drawnTop, what).toBeLessThanOrEqual(Math.max(32, list.scrollTop));
        if (last < shown.length - 1) expect(tops[last], what).toBeGreaterThanOrEqual(list.scrollTop + 600);
      }
      if ("add" in step && before.scrollTop > 0) {
        // Reading further down: the view moved down by exactly what arrived, if it all shows.
        const grown = added.filter((e) => shown.some((s) => s.paths[0] === e.paths[0])).reduce((sum, e) => sum + heightOf(e.paths.length) + 16, 0);
        expect(list.scrollTop, what).toBe(before.scrollTop + grown);
        expect(topPath(list), what).toBe(before.top);
      }
      if ("text" in step || "chip" in step || "clear" in step) expect(list.scrollTop, what).toBe(0);
    }
    filter.dispose();
  });

  /** The first path of the row at the top edge of the view. */
  function topPath(list: HTMLElement) {
    const rows = [...list.querySelectorAll<HTMLElement>("[data-index]")].map((row) => ({
      top: Number(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)?.[1]),
      height: row.offsetHeight,
      path: row.querySelector(".break-all")?.textContent,
    }));
    return rows.find((r) => r.top <= list.scrollTop && list.scrollTop < r.top + r.height + 16)?.path;
  }
});
