import { render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChangeList, type ChangeEntry } from "@/domain/watch/change-list";
import { layOut, ROW_HEIGHT } from "@/test/layout";
import { ChangeListView } from "./change-list";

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
