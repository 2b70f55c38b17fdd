// The change list end to end in the real window: a burst of file creations in a watched folder,
// from the last file operation to the last entry drawn, the longest main-thread stall while they
// arrive, the web process's memory with the whole list, and frames while scrolling it through.
//
//   node bench/e2e/list_bench.mjs [repetitions=3] [sizes=20000,100000]
//
// Needs the end-to-end build (build/e2e/tallowby) and Xvfb, WebKitWebDriver and xdotool.
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { findByText, launchRetrying, makeHome, startDisplay, until } from "../../tests/e2e/harness.mjs";

const repetitions = Number(process.argv[2] ?? 3);
const sizes = (process.argv[3] ?? "20000,100000").split(",").map(Number);

const kib = (text, field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(text)?.[1] ?? NaN);

/** Resident memory (MiB) of the web processes started by `pid`, and of `pid` itself. */
function memory(pid) {
  const web = [];
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const comm = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      if (ppid === pid && comm.startsWith("WebKitWebProces")) web.push(kib(readFileSync(`/proc/${p}/status`, "utf8"), "VmRSS") / 1024);
    } catch {
      // Gone meanwhile.
    }
  }
  const host = kib(readFileSync(`/proc/${pid}/status`, "utf8"), "VmRSS") / 1024;
  return { web: web.reduce((a, b) => a + b, 0), webProcesses: web.length, host };
}

/** CPU seconds (user + system) used so far by `pid` and the web processes it started. */
function cpuSeconds(pid) {
  const tick = 100; // USER_HZ on Linux
  let total = 0;
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(p) === pid || Number(fields[1]) === pid) total += (Number(fields[11]) + Number(fields[12])) / tick;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

async function launch(home) {
  const app = await launchRetrying({ env: home.env });
  await app.waitForPage();
  await until(() => app.exec(() => !!document.querySelector("[data-testid=watch-screen]")), { what: "the watch screen" });
  return app;
}

/** Installed before the burst: frame gaps and the moment the list first shows `n` entries. */
function installRecorder(app, n) {
  return app.exec((expected) => {
    const list = document.querySelector("[data-testid=change-list]");
    const r = (window.__bench = { maxGap: 0, frames: 0, longTasks: 0, longest: 0, drawnAt: null, running: true });
    let last = performance.now();
    const frame = (t) => {
      r.maxGap = Math.max(r.maxGap, t - last);
      last = t;
      r.frames += 1;
      // Drawn: the frame after the list reached its full count has been painted.
      if (r.drawnAt === null && Number(list.dataset.count) >= expected) r.drawnAt = performance.timeOrigin + performance.now();
      if (r.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // Where a stall goes: events that come back to back belong to one delivered batch, so the
    // longest such run is the longest time the page spent taking events in one go.
    let runStart = 0;
    let runLast = -1e9;
    r.longestBatch = 0;
    r.batches = 0;
    window.__tallowby__.listen("data", () => {
      const t = performance.now();
      if (t - runLast > 4) {
        runStart = t;
        r.batches += 1;
      }
      runLast = t;
      r.longestBatch = Math.max(r.longestBatch, t - runStart);
    });
    try {
      new PerformanceObserver((entries) => {
        for (const e of entries.getEntries()) {
          r.longTasks += 1;
          r.longest = Math.max(r.longest, e.duration);
        }
      }).observe({ type: "longtask", buffered: false });
      r.longTaskApi = true;
    } catch {
      r.longTaskApi = false;
    }
  }, n);
}

/** Scrolls the list from top to bottom a fixed distance per frame; gives frame figures. */
async function scrollThrough(app) {
  // On a busy machine the walk through 100,000 rows outlasts WebDriver's 30 s script limit.
  await app.request("POST", "/timeouts", { script: 600000 });
  const outcome = await app.execAsync(async () => {
    const list = document.querySelector("[data-testid=change-list]");
    list.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const steps = 400;
    const gaps = [];
    const started = performance.now();
    let last = performance.now();
    for (let i = 1; ; i++) {
      const step = Math.ceil(list.scrollHeight / steps);
      list.scrollTop += step;
      const t = await new Promise((r) => requestAnimationFrame(r));
      gaps.push(t - last);
      last = t;
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || i > steps * 4) break;
    }
    const rows = Array.from(document.querySelectorAll("[data-testid=change-entry]"));
    const lastRow = document.querySelector(`[data-index="${Number(list.dataset.count) - 1}"]`);
    return {
      frames: gaps.length,
      maxFrame: Math.max(...gaps),
      over50: gaps.filter((g) => g > 50).length,
      ms: performance.now() - started,
      drawnRows: rows.length,
      reachedLast: !!lastRow,
      height: list.scrollHeight,
    };
  });
  if (!outcome.ok) throw new Error(`scrolling failed: ${outcome.error}`);
  return outcome.value;
}

async function one(n) {
  const home = makeHome();
  const tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-list-bench-")));
  const folder = path.join(tree, "burst");
  mkdirSync(folder);
  const app = await launch(home);
  try {
    await app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: [p] }), folder);
    await until(() => findByText(app, "button", "开始监听"), { what: "the folder block" });
    await app.click(await findByText(app, "button", "开始监听"));
    await until(() => findByText(app, "button", "停止监听"), { what: "the watch to start" });
    await until(() => app.exec(() => !document.querySelector("[data-testid=button-spinner]")), { what: "the start to end" });
    const idle = memory(app.pid);
    await installRecorder(app, n);

    const cpuBefore = cpuSeconds(app.pid);
    const first = performance.timeOrigin + performance.now();
    for (let i = 0; i < n; i++) closeSync(openSync(path.join(folder, `f${i}`), "w"));
    const lastOp = performance.timeOrigin + performance.now();

    const outcome = await until(
      () => app.exec(() => window.__bench.drawnAt !== null && window.__bench),
      { timeout: 180000, interval: 100, what: `${n} entries to be listed` },
    ).catch(async (error) => {
      const count = await app.exec(() => document.querySelector("[data-testid=change-list]").dataset.count);
      throw new Error(`${error.message}; listed ${count}`);
    });
    await app.exec(() => (window.__bench.running = false));
    const cpu = cpuSeconds(app.pid) - cpuBefore;
    const listed = await app.exec(() => {
      const list = document.querySelector("[data-testid=change-list]");
      const top = list.querySelector("[data-index='0'] [data-testid=change-entry] .break-all")?.textContent;
      return { count: Number(list.dataset.count), top };
    });
    const newestFirst = listed.top === path.join(folder, `f${n - 1}`);
    const mem = memory(app.pid);
    const scroll = n >= 100000 ? await scrollThrough(app) : null;
    return {
      n,
      listed: listed.count,
      newestFirst,
      burstMs: lastOp - first,
      lastDrawnMs: outcome.drawnAt - lastOp,
      stallMs: outcome.maxGap,
      longestBatchMs: outcome.longestBatch,
      batches: outcome.batches,
      idle,
      longTasks: outcome.longTaskApi ? `${outcome.longTasks} (longest ${outcome.longest.toFixed(0)} ms)` : "no API",
      cpu,
      mem,
      scroll,
    };
  } finally {
    await app.close();
    home.remove();
    rmSync(tree, { recursive: true, force: true });
  }
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)], max: sorted.at(-1) };
};
const fmt = (s, digits = 0) => `min ${s.min.toFixed(digits)}  median ${s.median.toFixed(digits)}  max ${s.max.toFixed(digits)}`;

const display = await startDisplay();
const results = Object.fromEntries(sizes.map((n) => [n, []]));
try {
  for (let rep = 0; rep < repetitions; rep++) {
    // Alternate the order so neither size always runs on a warmer machine.
    const order = rep % 2 === 0 ? sizes : [...sizes].reverse();
    for (const n of order) {
      const r = await one(n);
      results[n].push(r);
      console.log(
        `rep ${rep + 1} n=${n}: listed ${r.listed}, newest first ${r.newestFirst}, burst ${r.burstMs.toFixed(0)} ms, ` +
          `last drawn ${r.lastDrawnMs.toFixed(0)} ms after the last operation, longest stall ${r.stallMs.toFixed(0)} ms, ` +
          `longest batch of events ${r.longestBatchMs.toFixed(0)} ms (${r.batches} batches), long tasks ${r.longTasks}, CPU ${r.cpu.toFixed(2)} s, web RSS ${r.mem.web.toFixed(1)} MiB (${r.idle.web.toFixed(1)} before the burst), ` +
          `host RSS ${r.mem.host.toFixed(1)} MiB` +
          (r.scroll
            ? `; scroll ${r.scroll.frames} frames in ${r.scroll.ms.toFixed(0)} ms, longest frame ${r.scroll.maxFrame.toFixed(0)} ms, ` +
              `${r.scroll.over50} over 50 ms, ${r.scroll.drawnRows} rows drawn, last row reached ${r.scroll.reachedLast}`
            : ""),
      );
    }
  }
} finally {
  display.stop();
}

console.log("\nsummary (targets: every change listed; no stall over 100 ms; last entry within 1 s at 20,000;");
console.log("         web process under 100 MB with 100,000; no scroll frame over 50 ms)");
for (const n of sizes) {
  const rs = results[n];
  console.log(`n=${n} (${rs.length} runs)`);
  console.log(`  all listed, newest first: ${rs.every((r) => r.listed === n && r.newestFirst)}`);
  console.log(`  burst of file operations (ms): ${fmt(stats(rs.map((r) => r.burstMs)))}`);
  console.log(`  last operation to last entry drawn (ms): ${fmt(stats(rs.map((r) => r.lastDrawnMs)))}`);
  console.log(`  longest main-thread stall (ms): ${fmt(stats(rs.map((r) => r.stallMs)))}`);
  console.log(`  CPU of host and web process during the burst (s): ${fmt(stats(rs.map((r) => r.cpu)), 2)}`);
  console.log(`  longest run of events taken in one go (ms): ${fmt(stats(rs.map((r) => r.longestBatchMs)))}`);
  console.log(`  web process RSS (MiB): ${fmt(stats(rs.map((r) => r.mem.web)), 1)}; before the burst ${fmt(stats(rs.map((r) => r.idle.web)), 1)}`);
  console.log(`  host RSS (MiB): ${fmt(stats(rs.map((r) => r.mem.host)), 1)}`);
  if (rs[0].scroll) {
    console.log(`  scroll top to bottom, longest frame (ms): ${fmt(stats(rs.map((r) => r.scroll.maxFrame)))}`);
    console.log(`  scroll frames over 50 ms: ${fmt(stats(rs.map((r) => r.scroll.over50)))}`);
  }
}
