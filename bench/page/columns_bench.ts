// The page's list at 100,000 and 1,000,000 entries, outside the window (V8, not the web view's
// engine, so the figures show proportions, not the window's times): taking the changes in,
// the heap kept per entry after collection, a filter text, and the export text; beside a peer
// that keeps plain arrays and scans them with Array.filter. Alternating, 3 repetitions.
//
//   cd page && node --expose-gc node_modules/.bin/vite-node ../bench/page/columns_bench.ts [sizes]
import { ChangeFilterCore } from "../../page/src/domain/watch/change-filter";
import { ChangeLog } from "../../page/src/domain/watch/change-list";
import { toCsv } from "../../page/src/domain/watch/export";

const sizes = (process.argv[2] ?? "100000,1000000").split(",").map(Number);
const KINDS = ["创建文件/文件夹", "修改文件", "删除文件/文件夹"];
const gc = (globalThis as { gc?: () => void }).gc ?? (() => {});

/** Payloads as JSON.parse gives them, each with its own path string. */
function payloads(n: number) {
  return JSON.parse(JSON.stringify(Array.from({ length: n }, (_, i) => ({ change_type: KINDS[i % 3], paths: [`/home/user/build/dir-${i % 100}/object-${i}.o`] })))) as Array<{ change_type: string; paths: string[] }>;
}

function heap() {
  gc();
  gc();
  return process.memoryUsage().heapUsed;
}

type Figures = { takeMs: number; bytes: number; filterMs: number; exportMs: number };

type Input = { events: ReturnType<typeof payloads> | null };

/** Heap kept per entry: the events are made after the first reading and let go before the second. */
function ours(n: number): Figures {
  const base = heap();
  const input: Input = { events: payloads(n) };
  let t = performance.now();
  const log = new ChangeLog();
  const now = Date.now();
  for (const p of input.events!) log.push(p.change_type, p.paths, now);
  const filter = new ChangeFilterCore();
  filter.update(log.view());
  const takeMs = performance.now() - t;
  input.events = null;
  const bytes = (heap() - base) / n;
  t = performance.now();
  filter.setText("OBJECT-12");
  const filterMs = performance.now() - t;
  filter.setText("");
  t = performance.now();
  const text = toCsv(filter.shownView());
  const exportMs = performance.now() - t + text.length * 0 + log.length * 0;
  return { takeMs, bytes, filterMs, exportMs };
}

function plain(n: number): Figures {
  const base = heap();
  const input: Input = { events: payloads(n) };
  let t = performance.now();
  const types: string[] = [];
  const paths: string[][] = [];
  const times: number[] = [];
  const now = Date.now();
  for (const p of input.events!) {
    types.push(p.change_type);
    paths.push(p.paths);
    times.push(now);
  }
  const takeMs = performance.now() - t;
  input.events = null;
  const bytes = (heap() - base) / n;
  t = performance.now();
  const needle = "object-12";
  const shown = paths.filter((ps) => ps.some((x) => x.toLowerCase().includes(needle)));
  const filterMs = performance.now() - t + shown.length * 0;
  t = performance.now();
  let out = "";
  for (let i = paths.length - 1; i >= 0; i -= 1) out += `${times[i]},${types[i]},${paths[i][0]}\r\n`;
  const exportMs = performance.now() - t + out.length * 0;
  return { takeMs, bytes, filterMs, exportMs };
}

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor((s.length - 1) / 2)] };
};

for (const n of sizes) {
  const runs: Record<"ours" | "plain", Figures[]> = { ours: [], plain: [] };
  for (let rep = 0; rep < 3; rep += 1) {
    for (const kind of rep % 2 ? (["plain", "ours"] as const) : (["ours", "plain"] as const)) {
      runs[kind].push(kind === "ours" ? ours(n) : plain(n));
    }
  }
  console.log(`n=${n}                     plain arrays: min / median   columns: min / median   ratio of medians`);
  for (const key of ["takeMs", "bytes", "filterMs", "exportMs"] as const) {
    const p = stats(runs.plain.map((r) => r[key]));
    const o = stats(runs.ours.map((r) => r[key]));
    console.log(`  ${key.padEnd(10)} ${p.min.toFixed(1).padStart(12)} ${p.median.toFixed(1).padStart(10)} ${o.min.toFixed(1).padStart(14)} ${o.median.toFixed(1).padStart(10)} ${(o.median / p.median).toFixed(2).padStart(10)}`);
  }
}
