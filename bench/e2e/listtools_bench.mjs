// The change list's tools with 100,000 entries in the real window: applying a filter text
// (narrowing, replacing, clearing) and toggling a kind chip, each until the next frame is drawn,
// beside a plain Array.filter over the same entries in the same page; and exporting them all to
// CSV through the real save dialog, beside writing the same bytes from Node.
//
//   node bench/e2e/listtools_bench.mjs [repetitions=3] [entries=100000]
//
// Needs the end-to-end build (build/e2e/tallowby) and Xvfb, WebKitWebDriver and xdotool.
import { closeSync, fsyncSync, mkdtempSync, openSync, readdirSync, readFileSync, realpathSync, rmSync, statSync, writeSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { elementId, launchRetrying, makeHome, saveThroughDialog, startDisplay, until, xdo } from "../../tests/e2e/harness.mjs";

const repetitions = Math.max(3, Number(process.argv[2] ?? 3));
const entries = Number(process.argv[3] ?? 100000);
const KINDS = ["创建文件/文件夹", "修改文件", "删除文件/文件夹", "修改文件名称"];

const kib = (text, field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(text)?.[1] ?? NaN);

/** CPU seconds and resident MiB of `pid` and the web processes it started. */
function usage(pid) {
  let cpu = 0;
  let web = 0;
  let host = 0;
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const mine = Number(p) === pid;
      if (!mine && Number(fields[1]) !== pid) continue;
      cpu += (Number(fields[11]) + Number(fields[12])) / 100;
      const rss = kib(readFileSync(`/proc/${p}/status`, "utf8"), "VmRSS") / 1024;
      if (mine) host = rss;
      else web += rss;
    } catch {
      // Gone meanwhile.
    }
  }
  return { cpu, web, host };
}


/** Fills the list with `n` changes of four kinds through the page's own event channel. */
function fill(app, n, kinds) {
  return app.execAsync(
    async (count, kindList) => {
      for (let i = 0; i < count; i++) {
        window.__tallowby__.emit("data", { change_type: kindList[i % kindList.length], paths: [`/bench/dir-${i % 100}/文件-${i}.txt`] });
      }
      const list = document.querySelector("[data-testid=change-list]");
      while (Number(list.dataset.count) !== count) await new Promise((r) => requestAnimationFrame(r));
      return Number(list.dataset.count);
    },
    n,
    kinds,
  );
}

/**
 * One step in the page: `what` is "text:VALUE", "chip:TYPE", "naive:VALUE" or "idle:"; answers the time
 * (ms) to the updated list, and to the next drawn frame.
 */
function step(app, what) {
  return app.execAsync(async (action) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await frame();
    const [kind, value] = [action.slice(0, action.indexOf(":")), action.slice(action.indexOf(":") + 1)];
    const list = document.querySelector("[data-testid=change-list]");
    const t0 = performance.now();
    let shown;
    if (kind === "text") {
      const field = document.querySelector("[data-testid=filter-text]");
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      shown = Number(list.dataset.count);
    } else if (kind === "idle") {
      // Nothing changes: the frame's own pace on this machine, for reference.
      shown = Number(list.dataset.count);
    } else if (kind === "chip") {
      document.querySelector(`[data-testid=kind-chip][data-type="${value}"]`).click();
      shown = Number(list.dataset.count);
    } else {
      // The peer: what a page would do without the tools' bookkeeping, a fresh scan per keystroke.
      const all = window.__naive ?? (window.__naive = Array.from({ length: Number(list.dataset.count) }, (_, i) => ({ type: "", paths: [`/bench/dir-${i % 100}/文件-${i}.txt`] })));
      const needle = value.toLowerCase();
      shown = all.filter((e) => e.paths.some((p) => p.toLowerCase().includes(needle))).length;
    }
    const t1 = performance.now();
    await new Promise((r) => requestAnimationFrame(r));
    const t2 = performance.now();
    return { updated: t1 - t0, drawn: t2 - t0, shown };
  }, what).then((r) => {
    if (!r.ok) throw new Error(`${what}: ${r.error}`);
    return r.value;
  });
}

/** Exports everything shown through the real save dialog; ms from the dialog's Enter to the page's tip. */
async function exportAll(app, target) {
  await app.exec(() => {
    window.__exported = null;
    new MutationObserver((_, observer) => {
      if (document.body.textContent.includes("已导出")) {
        window.__exported = Date.now();
        observer.disconnect();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const button = elementId(await app.exec(() => document.querySelector("[data-testid=export-list]")));
  await app.click(button);
  await saveThroughDialog("导出变更", target, { delay: 2 });
  const before = usage(app.pid);
  const start = Date.now();
  await xdo("key", "Return");
  const done = await until(() => app.exec(() => window.__exported), { timeout: 60000, interval: 10, what: "the export to end" });
  const after = usage(app.pid);
  return { ms: done - start, cpu: after.cpu - before.cpu, bytes: statSync(target).size, web: after.web, host: after.host };
}

/** The peer of the export: the same bytes written and synced by Node. */
function writeSame(target, bytes) {
  const data = Buffer.alloc(bytes, "x");
  const start = performance.now();
  const fd = openSync(target, "w");
  writeSync(fd, data);
  fsyncSync(fd);
  closeSync(fd);
  return performance.now() - start;
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)] };
};
const fmt = (s) => `min ${s.min.toFixed(1)} ms, median ${s.median.toFixed(1)} ms`;

const display = await startDisplay();
const home = makeHome();
const out = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-listtools-bench-")));
const app = await launchRetrying({ env: home.env });
const results = {};
const record = (name, value) => (results[name] ??= []).push(value);
try {
  await app.waitForPage();
  await until(() => app.exec(() => !!document.querySelector("[data-testid=watch-screen]")), { what: "the watch screen" });
  const idle = usage(app.pid);
  const filled = await fill(app, entries, KINDS);
  console.log(`filling ${entries} entries: ${filled.value} listed`);
  const full = usage(app.pid);
  console.log(`web RSS ${idle.web.toFixed(1)} -> ${full.web.toFixed(1)} MiB, host RSS ${full.host.toFixed(1)} MiB`);

  // Each repetition: narrow, narrow further, replace, clear; a chip off and on; the export.
  const texts = ["文件-9", "文件-99", "dir-42/", ""];
  for (let rep = 0; rep < repetitions; rep++) {
    // Alternate which side runs first.
    const sides = rep % 2 === 0 ? ["tools", "naive"] : ["naive", "tools"];
    for (const side of sides) {
      for (const text of texts) {
        const r = await step(app, `${side === "tools" ? "text" : "naive"}:${text}`);
        record(`${side} text ${JSON.stringify(text)}`, r.drawn);
        record(`${side} text ${JSON.stringify(text)} (no frame)`, r.updated);
      }
    }
    record("idle frame (reference)", (await step(app, "idle:")).drawn);
    for (const state of ["off", "on"]) {
      const r = await step(app, `chip:${KINDS[1]}`);
      record(`tools chip ${state}`, r.drawn);
      record(`tools chip ${state} (no frame)`, r.updated);
      if (state === "off" && r.shown !== entries - entries / KINDS.length) throw new Error(`chip off shows ${r.shown}`);
    }
    const target = path.join(out, `export-${rep}.csv`);
    const order = rep % 2 === 0 ? ["tools", "node"] : ["node", "tools"];
    let exported;
    for (const side of order) {
      if (side === "tools") {
        exported = await exportAll(app, target);
        record("export all (tools, Enter to tip)", exported.ms);
        console.log(`rep ${rep + 1}: export ${exported.bytes} bytes in ${exported.ms} ms, CPU ${exported.cpu.toFixed(2)} s, web RSS ${exported.web.toFixed(1)} MiB, host RSS ${exported.host.toFixed(1)} MiB`);
      } else {
        record("export peer (node writes the same bytes)", writeSame(path.join(out, "peer.bin"), exported?.bytes ?? 10_000_000));
      }
    }
  }
} finally {
  await app.close();
  home.remove();
  rmSync(out, { recursive: true, force: true });
  display.stop();
}

console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`\nsummary over ${repetitions} repetitions, ${entries} entries (targets: filter and chip under 50 ms, export under 1 s)`);
for (const [name, values] of Object.entries(results)) console.log(`${name.padEnd(44)} ${fmt(stats(values))}`);
for (const text of ["文件-9", "文件-99", "dir-42/", ""]) {
  const ours = stats(results[`tools text ${JSON.stringify(text)}`]).median;
  const peer = stats(results[`naive text ${JSON.stringify(text)}`]).median;
  console.log(`text ${JSON.stringify(text).padEnd(10)} tools / naive scan (median, to the next frame): ${(ours / peer).toFixed(2)}`);
}
