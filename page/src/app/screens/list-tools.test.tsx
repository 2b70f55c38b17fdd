import { fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connectHttpClient } from "@/connect/http_client";
import { HttpClientCore } from "@/domain/request/http_client";
import { installFakeBridge } from "@/test/fake-bridge";
import { layOut } from "@/test/layout";
import type { ScreenProps } from "./types";
import { WatchScreen } from "./watch";

let restore: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  restore = layOut();
});
afterEach(() => {
  restore();
  vi.useRealTimers();
});

// The window as a user finds it once a folder is dropped.
async function mount() {
  const bridge = installFakeBridge({ fetch_file_profile: () => JSON.stringify({ code: 0, data: { file_type: "Directory" }, msg: "" }) });
  const tips: string[][] = [];
  const props = {
    app: { tip: (tip: { text: string[] }) => tips.push(tip.text) },
    client: connectHttpClient(new HttpClientCore()),
  } as unknown as ScreenProps;
  render(() => <WatchScreen {...props} />);
  // Nothing to filter, clear or export yet: the drop hint stays alone.
  expect(screen.queryByTestId("list-counts")).toBeNull();
  bridge.fire("drag-drop", { paths: ["/w"] });
  await vi.advanceTimersByTimeAsync(800);
  expect(screen.getByTestId("list-counts")).toBeTruthy();
  const send = async (rows: Array<[string, string]>) => {
    for (const [change_type, path] of rows) bridge.fire("data", { change_type, paths: [path] });
    await vi.advanceTimersByTimeAsync(50);
  };
  return { bridge, tips, send };
}

const shown = () => {
  const list = screen.getByTestId("change-list");
  return { count: Number(list.dataset.count), header: screen.getByTestId("list-counts").textContent?.replace(/\s+/g, "") };
};
const chips = () =>
  Object.fromEntries(screen.queryAllByTestId("kind-chip").map((c) => [c.dataset.type, [Number(c.dataset.count), c.getAttribute("aria-pressed")]]));

describe("the list tools on the watch screen", () => {
  it("filter by text and kind, with live counts, as changes arrive", async () => {
    const { send } = await mount();
    await send([
      ["创建文件/文件夹", "/w/报告.txt"],
      ["删除文件/文件夹", "/w/报告.bak"],
      ["创建文件/文件夹", "/w/photo.PNG"],
    ]);
    expect(shown()).toEqual({ count: 3, header: "3/3" });
    expect(chips()).toEqual({ "创建文件/文件夹": [2, "true"], "删除文件/文件夹": [1, "true"] });

    fireEvent.input(screen.getByTestId("filter-text"), { target: { value: "报告" } });
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toEqual({ count: 2, header: "2/3" });

    fireEvent.click(screen.getAllByTestId("kind-chip")[1]);
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toEqual({ count: 1, header: "1/3" });
    expect(chips()["删除文件/文件夹"]).toEqual([1, "false"]);

    // Arrivals that match show at once; those that do not still count in the total.
    await send([
      ["创建文件/文件夹", "/w/新报告.doc"],
      ["删除文件/文件夹", "/w/报告.old"],
      ["创建文件/文件夹", "/w/other"],
    ]);
    expect(shown()).toEqual({ count: 2, header: "2/6" });
    expect(chips()).toEqual({ "创建文件/文件夹": [2, "true"], "删除文件/文件夹": [2, "false"] });
    expect(screen.getAllByTestId("change-path").map((p) => p.textContent)).toEqual(["/w/新报告.doc", "/w/报告.txt"]);
  });

  it("clears at once up to 1,000 entries and asks above", async () => {
    const { send } = await mount();
    await send([["创建文件/文件夹", "/w/a"]]);
    fireEvent.click(screen.getByTestId("clear-list"));
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toEqual({ count: 0, header: "0/0" });
    expect(screen.queryAllByTestId("kind-chip")).toHaveLength(0);

    await send(Array.from({ length: 1001 }, (_, i) => ["修改文件/文件夹", `/w/${i}`] as [string, string]));
    fireEvent.click(screen.getByTestId("clear-list"));
    await vi.advanceTimersByTimeAsync(20);
    expect(shown().count).toBe(1001);
    fireEvent.click(screen.getByTestId("clear-confirm-no"));
    await vi.advanceTimersByTimeAsync(20);
    expect(screen.queryByTestId("clear-confirm")).toBeNull();
    fireEvent.click(screen.getByTestId("clear-list"));
    fireEvent.click(screen.getByTestId("clear-confirm-yes"));
    await vi.advanceTimersByTimeAsync(20);
    expect(shown()).toEqual({ count: 0, header: "0/0" });
  });

  it("reveals a path on a double-click and on its button", async () => {
    const { bridge, send } = await mount();
    await send([["创建文件/文件夹", "/w/a b"]]);
    fireEvent.dblClick(screen.getByText("/w/a b"));
    fireEvent.click(screen.getByTestId("reveal-path"));
    await vi.advanceTimersByTimeAsync(20);
    expect(bridge.calls.filter((c) => c.command === "reveal_path").map((c) => c.args)).toEqual([{ path: "/w/a b" }, { path: "/w/a b" }]);
  });

  it("keep a burst in order, newest first, with exact counts, drawing it in recycled rows", async () => {
    vi.setSystemTime(new Date(2024, 1, 3, 4, 5, 6));
    const { bridge } = await mount();
    fireEvent.input(screen.getByTestId("filter-text"), { target: { value: "7" } });
    const KINDS = ["创建文件/文件夹", "修改文件", "删除文件/文件夹"];
    const sent: Array<{ type: string; paths: string[] }> = [];
    // Three deliveries of 1,024 as the host batches them, with a label-less event (dropped) and
    // an entry of two paths among them.
    for (let batch = 0; batch < 3; batch += 1) {
      for (let i = 0; i < 1024; i += 1) {
        const n = batch * 1024 + i;
        const paths = n % 500 === 7 ? [`/w/from-${n}`, `/w/to-${n}`] : [`/w/f-${n}`];
        const type = n % 333 === 0 ? "" : KINDS[n % 3];
        bridge.fire("data", { change_type: type, paths });
        if (type !== "") sent.push({ type, paths });
      }
      await vi.advanceTimersByTimeAsync(20);
    }
    const matching = sent.filter((e) => e.paths.some((p) => p.includes("7"))).reverse();
    const counts = Object.fromEntries(KINDS.map((k) => [k, [matching.filter((e) => e.type === k).length, "true"]]));
    // Drawn on the next frame.
    await vi.waitFor(() =>
      expect(shown()).toEqual({ count: matching.length, header: `${matching.length.toLocaleString("en-US")}/${sent.length.toLocaleString("en-US")}` }),
    );
    expect(chips()).toEqual(counts);

    const list = screen.getByTestId("change-list");
    const rows = () =>
      [...list.querySelectorAll<HTMLElement>("[data-index]")].map((row) => ({
        index: Number(row.dataset.index),
        type: row.querySelector("[data-testid=change-type]")?.textContent,
        time: row.querySelector("[data-testid=change-time]")?.textContent,
        paths: [...row.querySelectorAll("[data-testid=change-path]")].map((p) => p.textContent),
      }));
    const expected = (index: number) => ({ index, type: matching[index].type, time: "2024/02/03 04:05:06", paths: matching[index].paths });
    const top = rows();
    expect(top.length).toBeGreaterThan(3);
    expect(top).toEqual(top.map((r) => expected(r.index)));
    expect(top[0].index).toBe(0);

    // Scrolled to the end: the same row elements now show the oldest entries.
    const pool = [...list.querySelectorAll("[data-index]")];
    list.scrollTop = 1e9;
    list.dispatchEvent(new Event("scroll"));
    await vi.waitFor(() => expect(rows().map((r) => r.index)).toContain(matching.length - 1));
    const bottom = rows();
    expect(bottom).toEqual(bottom.map((r) => expected(r.index)));
    expect([...list.querySelectorAll("[data-index]")].filter((el) => pool.includes(el)).length).toBe(Math.min(pool.length, bottom.length));
  });
});
