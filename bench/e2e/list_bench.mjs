// The change list end to end in the real window, beside a peer: a burst of file creations in a
// watched folder; events taken by the page per second, the longest frame gap (and gaps over 50 ms)
// during the burst and the second after it, the last file made to the last entry drawn, the web
// process's memory per entry, CPU per event, and frames while scrolling the list through.
// The peer is a bare WebKitGTK window (tallowby_bare_window) showing bench/shell/reference: a
// page that keeps entries in plain arrays and redraws 24 recycled rows per frame, fed by inotify
// through the same batch transport. Runs alternate between the two and between sizes.
//
//   node bench/e2e/list_bench.mjs [repetitions=3] [sizes=20000,100000]   (1000000 for the long run)
//
// Needs the end-to-end build (build/e2e/tallowby, tallowby_bare_window) and Xvfb, WebKitWebDriver
// and xdotool. TALLOWBY_E2E_BINARY measures another build of the program; TALLOWBY_BENCH_BEFORE
// names a third one (an older build, say) to run alternately beside the two.
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { binary, findByText, launchRetrying, makeHome, repo, startDisplay, until } from "../../tests/e2e/harness.mjs";

const bare = path.join(path.dirname(binary), "tallowby_bare_window");
const referencePage = path.join(repo, "bench/shell/reference");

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

/** CPU seconds (user + system) used so far by `pid` (ui) and the web processes it started (web). */
function cpuSeconds(pid) {
  const tick = 100; // USER_HZ on Linux
  const total = { ui: 0, web: 0 };
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const used = (Number(fields[11]) + Number(fields[12])) / tick;
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (Number(p) === pid) total.ui += used;
      else if (Number(fields[1]) === pid && comm.startsWith("WebKitWebProces")) total.web += used;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

const before = process.env.TALLOWBY_BENCH_BEFORE;

async function launch(home, kind, folder) {
  const options =
    kind === "reference"
      ? { env: home.env, program: bare, args: [referencePage, "/dev/null", folder] }
      : { env: home.env, program: kind === "before" ? before : binary };
  const app = await launchRetrying(options);
  await app.waitForPage();
  const screen = kind === "reference" ? "[data-testid=change-list]" : "[data-testid=watch-screen]";
  await until(() => app.exec((css) => !!document.querySelector(css), screen), { what: "the list's screen" });
  return app;
}

/**
 * Installed before the burst: frame gaps until a second after the list first shows `n` entries,
 * when that was, and when the page took its first and last event.
 */
function installRecorder(app, n) {
  return app.exec((expected) => {
    const list = document.querySelector("[data-testid=change-list]");
    const r = (window.__bench = { maxGap: 0, over50: 0, frames: 0, drawnAt: null, done: false, seen: 0, firstEvent: 0, lastEvent: 0, stall: 0 });
    // Under Xvfb the view draws only when something changed: a pixel that changes every frame
    // keeps frames coming, so a missing one means the page could not draw.
    const pixel = document.body.appendChild(document.createElement("div"));
    pixel.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;background:#000;z-index:99";
    // The longest time the page's thread gave no turn to a 10 ms timer.
    let tick = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      r.stall = Math.max(r.stall, now - tick);
      tick = now;
      if (r.done) clearInterval(timer);
    }, 10);
    let last = performance.now();
    const frame = (t) => {
      pixel.style.opacity = r.frames % 2 ? "0.5" : "1";
      const gap = t - last;
      r.maxGap = Math.max(r.maxGap, gap);
      if (gap > 50) r.over50 += 1;
      last = t;
      r.frames += 1;
      // Drawn: the frame after the list reached its full count has been painted.
      if (r.drawnAt === null && Number(list.dataset.count) >= expected) {
        r.drawnAt = performance.timeOrigin + performance.now();
        r.drawnFrame = t;
      }
      if (r.drawnAt !== null && t - r.drawnFrame > 1000) {
        r.done = true;
        pixel.remove();
      } else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.__tallowby__.listen("data", () => {
      const t = performance.now();
      if (r.seen === 0) r.firstEvent = t;
      r.lastEvent = t;
      r.seen += 1;
    });
  }, n);
}

/** Scrolls the list from top to bottom a fixed distance per frame; gives frame figures. */
async function scrollThrough(app) {
  // Started and then polled: on a busy machine the walk outlasts any one WebDriver request.
  await app.exec(() => {
    window.__scroll = null;
    const list = document.querySelector("[data-testid=change-list]");
    (async () => {
      list.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const steps = 200;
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
      window.__scroll = {
        frames: gaps.length,
        maxFrame: Math.max(...gaps),
        over50: gaps.filter((g) => g > 50).length,
        p99: [...gaps].sort((a, b) => a - b)[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))],
        ms: performance.now() - started,
        drawnRows: rows.length,
        reachedLast: !!lastRow,
        height: list.scrollHeight,
      };
    })().catch((error) => (window.__scroll = { error: String(error) }));
  });
  const outcome = await until(() => app.exec(() => window.__scroll), { timeout: 900000, interval: 250, what: "the scroll to end" });
  if (outcome.error) throw new Error(`scrolling failed: ${outcome.error}`);
  return outcome;
}

async function one(kind, n) {
  const home = makeHome();
  const tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-list-bench-")));
  const folder = path.join(tree, "burst");
  mkdirSync(folder);
  const app = await launch(home, kind, folder);
  try {
    if (kind !== "reference") {
      await app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: [p] }), folder);
      await until(() => findByText(app, "button", "开始监听"), { what: "the folder block" });
      await app.click(await findByText(app, "button", "开始监听"));
      await until(() => findByText(app, "button", "停止监听"), { what: "the watch to start" });
      await until(() => app.exec(() => !document.querySelector("[data-testid=button-spinner]")), { what: "the start to end" });
    }
    await app.exec(() => new Promise((r) => setTimeout(r, 500)));
    const idle = memory(app.pid);
    await installRecorder(app, n);

    const cpuBefore = cpuSeconds(app.pid);
    const first = performance.timeOrigin + performance.now();
    for (let i = 0; i < n; i++) closeSync(openSync(path.join(folder, `f${i}`), "w"));
    const lastOp = performance.timeOrigin + performance.now();

    const outcome = await until(
      () => app.exec(() => window.__bench.done && window.__bench),
      { timeout: 900000, interval: 100, what: `${n} entries to be listed` },
    ).catch(async (error) => {
      const count = await app.exec(() => document.querySelector("[data-testid=change-list]").dataset.count);
      throw new Error(`${error.message}; listed ${count}`);
    });
    const cpuAfter = cpuSeconds(app.pid);
    const listed = await app.exec(() => {
      const list = document.querySelector("[data-testid=change-list]");
      const top = list.querySelector("[data-index='0'] [data-testid=change-entry] .break-all")?.textContent;
      return { count: Number(list.dataset.count), top };
    });
    const newestFirst = listed.top === path.join(folder, `f${n - 1}`);
    // Settled: what the list keeps, not what the burst left to collect.
    await app.exec(() => new Promise((r) => setTimeout(r, 3000)));
    const mem = memory(app.pid);
    const scroll = await scrollThrough(app);
    return {
      n,
      listed: listed.count,
      newestFirst,
      burstMs: lastOp - first,
      eventsPerSecond: (outcome.seen - 1) / ((outcome.lastEvent - outcome.firstEvent) / 1000),
      lastDrawnMs: outcome.drawnAt - lastOp,
      maxGap: outcome.maxGap,
      stall: outcome.stall,
      over50: outcome.over50,
      frames: outcome.frames,
      idle,
      cpuWebUs: ((cpuAfter.web - cpuBefore.web) * 1e6) / n,
      cpuUiUs: ((cpuAfter.ui - cpuBefore.ui) * 1e6) / n,
      mem,
      bytesPerEntry: ((mem.web - idle.web) * 1048576) / n,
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
  if (sorted.length === 0) return { min: NaN, median: NaN, max: NaN };
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)], max: sorted.at(-1) };
};
const KINDS = before ? ["reference", "before", "tallowby"] : ["reference", "tallowby"];

const display = await startDisplay();
const results = Object.fromEntries(KINDS.map((k) => [k, Object.fromEntries(sizes.map((n) => [n, []]))]));
const loads = [];
try {
  for (let rep = 0; rep < repetitions; rep++) {
    // Alternate the order so neither program nor size always runs on a warmer machine.
    const order = rep % 2 === 0 ? sizes : [...sizes].reverse();
    for (const n of order) {
      // Each program first, last and in the middle in turn.
      const turn = (rep + sizes.indexOf(n)) % KINDS.length;
      for (const kind of [...KINDS.slice(turn), ...KINDS.slice(0, turn)]) {
        const load = os.loadavg()[0];
        loads.push(load);
        let r;
        try {
          r = await one(kind, n);
        } catch (error) {
          console.log(`rep ${rep + 1} ${kind} n=${n}: failed: ${String(error.message).split("\n")[0]}`);
          continue;
        }
        results[kind][n].push(r);
        console.log(
          `rep ${rep + 1} ${kind} n=${n} (load ${load.toFixed(1)}): listed ${r.listed}, newest first ${r.newestFirst}, ` +
            `burst ${r.burstMs.toFixed(0)} ms, ${r.eventsPerSecond.toFixed(0)} events/s, last drawn ${r.lastDrawnMs.toFixed(0)} ms after, ` +
            `longest frame gap ${r.maxGap.toFixed(0)} ms, ${r.over50} over 50 ms in ${r.frames} frames, longest stall ${r.stall.toFixed(0)} ms, ` +
            `CPU/event web ${r.cpuWebUs.toFixed(1)} µs ui ${r.cpuUiUs.toFixed(1)} µs, web RSS ${r.mem.web.toFixed(1)} MiB ` +
            `(${r.idle.web.toFixed(1)} before, ${r.bytesPerEntry.toFixed(0)} B/entry); scroll ${r.scroll.frames} frames, ` +
            `p99 ${r.scroll.p99.toFixed(0)} ms, longest ${r.scroll.maxFrame.toFixed(0)} ms, last row reached ${r.scroll.reachedLast}`,
        );
      }
    }
  }
} finally {
  display.stop();
}

const fmt = (s, digits = 0) => `${s.min.toFixed(digits).padStart(9)} ${s.median.toFixed(digits).padStart(9)}`;
const line = (label, pick, digits = 0) => {
  for (const n of sizes) {
    const ref = stats(results.reference[n].map(pick));
    const cells = KINDS.map((k) => {
      const s = stats(results[k][n].map(pick));
      return k === "reference" ? fmt(s, digits) : `${fmt(s, digits)} ${(s.median / ref.median).toFixed(2).padStart(6)}`;
    });
    console.log(`${label.padEnd(44)} ${String(n).padStart(8)} | ${cells.join(" | ")}`);
  }
};
console.log(`\nsummary: ${repetitions} runs each, load average during the runs ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
console.log(`${"".padEnd(44)} ${"n".padStart(8)} | ${KINDS.map((k) => (k === "reference" ? `${k}: min, median` : `${k}: min, median, ratio`)).join(" | ")}`);
console.log(`${"all listed, newest first".padEnd(44)} ${KINDS.map((k) => `${k} ${sizes.every((n) => results[k][n].every((r) => r.listed === n && r.newestFirst))}`).join(", ")}`);
line("events taken by the page per second", (r) => r.eventsPerSecond);
line("longest frame gap, burst and 1 s after (ms)", (r) => r.maxGap);
line("frame gaps over 50 ms", (r) => r.over50);
line("longest main-thread stall, 10 ms timer (ms)", (r) => r.stall);
line("last file made -> last entry drawn (ms)", (r) => r.lastDrawnMs);
line("web process bytes per entry (3 s after)", (r) => r.bytesPerEntry);
line("web process CPU per event (µs)", (r) => r.cpuWebUs, 1);
line("UI process CPU per event (µs)", (r) => r.cpuUiUs, 1);
line("scroll top to bottom, 99th percentile (ms)", (r) => r.scroll.p99);
line("scroll top to bottom, longest frame (ms)", (r) => r.scroll.maxFrame);
if (sizes.length > 1) {
  const lo = Math.min(...sizes);
  const hi = Math.max(...sizes);
  for (const k of KINDS) {
    const slope = ((stats(results[k][hi].map((r) => r.mem.web)).median - stats(results[k][lo].map((r) => r.mem.web)).median) * 1048576) / (hi - lo);
    console.log(`web process bytes per entry by slope ${lo} -> ${hi}, ${k}: ${slope.toFixed(0)}`);
  }
}
