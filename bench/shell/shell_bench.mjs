// The window's costs beside a bare WebKitGTK window showing the same page, in one run:
//   start-up: exec to the page's first contentful paint;
//   memory: resident size of the whole program (its web and network processes included), idle;
//   events: N "data" events from a host thread to a counting page listener, batched as shipped
//           and one script run per event, with the longest stall of the page's thread meanwhile.
// Usage (after `cmake --build --preset e2e`): node bench/shell/shell_bench.mjs [reps]
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { App, binary, makeHome, repo, startDisplay, until } from "../../tests/e2e/harness.mjs";

const reps = Number(process.argv[2] ?? 5);
const bare = path.join(path.dirname(binary), "tallowby_bare_window");
const bareArgs = [path.join(repo, "page/dist"), path.join(repo, "page/tools/stub-bridge.js")];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const min = (xs) => Math.min(...xs);

function children(pid) {
  const out = [];
  for (const p of readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(p));
    } catch {}
  }
  return out;
}

/** Resident and proportional set size, in KiB, of a process and all below it. */
function treeMemory(pid) {
  let rss = 0;
  let pss = 0;
  const walk = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {}
    for (const c of children(p)) walk(c);
  };
  walk(pid);
  return { rss, pss };
}

async function startup(kind) {
  const home = makeHome();
  const t0 = Date.now();
  const app =
    kind === "tallowby"
      ? await App.launch({ env: home.env })
      : await App.launch({ env: home.env, program: bare, args: bareArgs });
  try {
    const fcp = await until(
      () =>
        app.exec(() => {
          const e = performance.getEntriesByName("first-contentful-paint")[0];
          return e ? performance.timeOrigin + e.startTime : null;
        }),
      { what: "first contentful paint", interval: 20 },
    );
    // Settle, then weigh the idle program.
    await app.execAsync(() => new Promise((r) => setTimeout(r, 2000)));
    const memory = treeMemory(app.pid);
    return { ms: fcp - t0, ...memory };
  } finally {
    await app.close();
    home.remove();
  }
}

async function events(count, perRun) {
  const home = makeHome();
  const env = { ...home.env, ...(perRun ? { TALLOWBY_BENCH_EVENT_PER_RUN: "1" } : {}) };
  const app = await App.launch({ env });
  try {
    await app.waitForPage();
    // Set up, start and read back in separate calls: a pending WebDriver script would hold up
    // the host's own deliveries to the page.
    await app.exec((count) => {
      window.__bench_count = count;
      const b = (window.__bench = { seen: 0, inOrder: true, last: -1, maxGap: 0, running: true, end: 0 });
      // The longest time the page's thread gave no turn to a 10 ms timer, from the start to the
      // last event: what a user sees as a stall. (Frames are no measure here: under Xvfb the
      // web view draws only when something changes.)
      b.timer = setInterval(() => {
        if (b.start === undefined || !b.running) return;
        const now = performance.now();
        b.maxGap = Math.max(b.maxGap, now - b.tick);
        b.tick = now;
      }, 10);
      window.__tallowby__.listen("data", (e) => {
        const n = Number(e.payload.paths[0].slice(7));
        if (n !== b.last + 1) b.inOrder = false;
        b.last = n;
        if (++b.seen === count) {
          b.end = performance.now();
          b.maxGap = Math.max(b.maxGap, b.end - b.tick);
          b.running = false;
          clearInterval(b.timer);
        }
      });
    }, count);
    await app.exec(() => {
      window.__bench.start = window.__bench.tick = performance.now();
      window.__tallowby__.invoke("__bench_emit", { count: window.__bench_count }).then(
        (reply) => (window.__bench.reply = reply),
        (error) => (window.__bench.reply = `refused: ${error}`),
      );
    });
    const done = await until(async () => {
      app.last = await app.exec(() => window.__bench);
      return app.last.running ? null : app.last;
    }, {
      what: `${count} events (${JSON.stringify(app.last)})`,
      timeout: 120000,
      interval: 100,
    });
    return { seen: done.seen, inOrder: done.inOrder, ms: done.end - done.start, maxGap: done.maxGap };
  } finally {
    await app.close();
    home.remove();
  }
}

const display = await startDisplay();
try {
  console.log(`shell benchmark: ${reps} repetitions, alternating order; times in ms, memory in MiB`);
  const start = { tallowby: [], bare: [] };
  for (let i = 0; i < (process.env.TALLOWBY_BENCH_ONLY === "events" ? 0 : reps); i++) {
    for (const kind of i % 2 ? ["bare", "tallowby"] : ["tallowby", "bare"]) start[kind].push(await startup(kind));
  }
  const row = (label, pick, digits = 0) => {
    const t = start.tallowby.map(pick);
    const b = start.bare.map(pick);
    console.log(
      `${label.padEnd(26)} tallowby min ${min(t).toFixed(digits)} median ${median(t).toFixed(digits)}` +
        ` | bare min ${min(b).toFixed(digits)} median ${median(b).toFixed(digits)}` +
        ` | ratio (median) ${(median(t) / median(b)).toFixed(2)}, difference ${(median(t) - median(b)).toFixed(digits)}`,
    );
  };
  if (start.tallowby.length) {
    row("exec to first paint (ms)", (r) => r.ms);
    row("idle RSS, whole tree (MiB)", (r) => r.rss / 1024, 1);
    row("idle PSS, whole tree (MiB)", (r) => r.pss / 1024, 1);
  }

  for (const count of [20000, 100000]) {
    const runs = { batched: [], perRun: [] };
    // One run per event takes minutes at 100,000; it is compared at 20,000 only.
    const modes = count > 20000 ? ["batched"] : ["batched", "perRun"];
    for (let i = 0; i < Math.min(reps, 3); i++) {
      for (const mode of i % 2 ? [...modes].reverse() : modes) runs[mode].push(await events(count, mode === "perRun"));
    }
    if (runs.perRun.length === 0) delete runs.perRun;
    for (const [mode, list] of Object.entries(runs)) {
      const rate = list.map((r) => (r.seen / r.ms) * 1000);
      console.log(
        `${count} events, ${mode.padEnd(7)}: all ${list.every((r) => r.seen === count) ? "arrived" : "NOT arrived"},` +
          ` ${list.every((r) => r.inOrder) ? "in order" : "OUT OF ORDER"};` +
          ` events/s min ${min(rate).toFixed(0)} median ${median(rate).toFixed(0)};` +
          ` longest stall min ${min(list.map((r) => r.maxGap)).toFixed(1)} median ${median(list.map((r) => r.maxGap)).toFixed(1)} ms`,
      );
    }
    if (runs.perRun) {
      const ratio = median(runs.batched.map((r) => r.seen / r.ms)) / median(runs.perRun.map((r) => r.seen / r.ms));
      console.log(`${count} events: batched / one run per event, events per second (median): ${ratio.toFixed(1)}x`);
    }
  }
} finally {
  display.stop();
}
