import { render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChangeList, type ChangeEntry } from "@/domain/watch/change-list";
import { ChangeListView } from "./change-list";

const VIEW_HEIGHT = 600;
const ROW_HEIGHT = 100;

/** jsdom lays nothing out: give the list a height, each row a height, and a working scrollTo. */
function layOut() {
  const scrollTo = Element.prototype.scrollTo;
  // A browser reports an element's size once it is observed; so does this stand-in.
  class ReportOnObserve {
    constructor(private callback: ResizeObserverCallback) {}
    observe(target: Element) {
      queueMicrotask(() => {
        if (target.isConnected) this.callback([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve() {}
    disconnect() {}
  }
  window.ResizeObserver = ReportOnObserve as unknown as typeof ResizeObserver;
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === "change-list" ? VIEW_HEIGHT : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute("data-index") ? ROW_HEIGHT : 0;
    },
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    if (typeof options === "object" && options.top !== undefined) this.scrollTop = options.top;
    this.dispatchEvent(new Event("scroll"));
  } as Element["scrollTo"];
  return () => {
    // The own properties shadow jsdom's, which live further up the prototype chain.
    delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    delete (HTMLElement.prototype as { offsetHeight?: number }).offsetHeight;
    Element.prototype.scrollTo = scrollTo;
    delete (window as { ResizeObserver?: unknown }).ResizeObserver;
  };
}

let restore: () => void;
beforeEach(() => {
  restore = layOut();
});
afterEach(() => restore());

/** A growing log, as the model keeps it: appended to, viewed newest first. */
function log(count: number) {
  const entries: ChangeEntry[] = [];
  const add = (n: number) => {
    for (let i = 0; i < n; i += 1) {
      const id = entries.length + 1;
      entries.push({ id, type: "创建文件/文件夹", paths: [`/w/file-${id}`], time: "2024/01/02 03:04:05" });
    }
    return new ChangeList(entries);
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
