// The change list's tools in the real window: filtering and counting 1,000 real changes, export
// through the real save dialog, clearing with its confirmation, and revealing a path in a
// stand-in file manager on a private session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { appendFileSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, realpathSync, rmSync, unlinkSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import {
  binary,
  elementId,
  installRecorders,
  launchRetrying,
  lookUntil,
  makeHome,
  recordDefaultProgram,
  saveThroughDialog,
  startDisplay,
  tipsUntil as tipsSeenUntil,
  until,
  xdo,
} from "./harness.mjs";

const shots = process.env.TALLOWBY_E2E_SCREENSHOTS;
const NEW = "创建文件/文件夹";
const MOD = "修改文件";
const DEL = "删除文件/文件夹";

/** A session bus of the test's own, so the real one (if any) never sees these calls. */
async function startSessionBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  daemon.stdout.on("data", (d) => (out += d));
  const address = await until(() => out.includes("\n") && out.trim(), { what: "the session bus address" });
  return { address, stop: () => daemon.kill() };
}

/** The stand-in file manager: every ShowItems call it gets, as "ShowItems URI". */
async function startFileManager(address) {
  const stub = spawn(path.join(path.dirname(binary), "tallowby_file_manager_stub"), [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  stub.stdout.on("data", (d) => (out += d));
  await until(() => out.includes("ready\n"), { what: "the stand-in file manager to own its name" });
  return {
    calls: () => out.split("\n").filter((l) => l.startsWith("Show")),
    stop: () => new Promise((r) => (stub.exitCode !== null ? r() : (stub.once("exit", r), stub.kill()))),
  };
}


let display;
let bus;
let fileManager;
let home;
let app;
const tipsUntil = (tip) => tipsSeenUntil(app, tip);
let tree;
let folderOpens;

before(async () => {
  display = await startDisplay();
  bus = await startSessionBus();
  fileManager = await startFileManager(bus.address);
  home = makeHome();
  folderOpens = path.join(home.dir, "folders-opened");
  recordDefaultProgram(home, "inode/directory", folderOpens);
  tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-listtools-")));
  app = await launchRetrying({ env: { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await app.waitForPage();
  await until(() => app.exec(() => !!window.__tallowby__ && !!document.querySelector("[data-testid=watch-screen]")), { what: "the watch screen" });
  await installRecorders(app);
});

after(async () => {
  await app?.close();
  fileManager?.stop();
  bus?.stop();
  home?.remove();
  if (tree) rmSync(tree, { recursive: true, force: true });
  display?.stop();
});

/** What the tools show: the header, each chip and the list's length. */
const tools = () =>
  app.exec(() => ({
    header: document.querySelector("[data-testid=list-counts]").textContent.replace(/\s+/g, ""),
    count: Number(document.querySelector("[data-testid=change-list]").dataset.count),
    chips: Object.fromEntries(
      Array.from(document.querySelectorAll("[data-testid=kind-chip]"), (c) => [c.dataset.type, [Number(c.dataset.count), c.getAttribute("aria-pressed")]]),
    ),
  }));

const toolsUntil = (check, what) => lookUntil(tools, check, what);

/** Every entry of the list, newest first, read by scrolling the windowed list through. */
const listed = () =>
  app.execAsync(async () => {
    const list = document.querySelector("[data-testid=change-list]");
    const rows = new Map();
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let top = 0; ; top += list.clientHeight / 2) {
      list.scrollTop = top;
      await frame();
      for (const row of list.querySelectorAll("[data-index]")) {
        const entry = row.querySelector("[data-testid=change-entry]");
        if (!entry) continue;
        rows.set(Number(row.dataset.index), {
          time: entry.querySelector("[data-testid=change-time]").textContent.trim(),
          type: entry.querySelector("[data-testid=change-type]").textContent.trim(),
          paths: Array.from(entry.querySelectorAll(".break-all"), (p) => p.textContent),
        });
      }
      if (top >= list.scrollHeight - list.clientHeight) break;
    }
    list.scrollTop = 0;
    return Array.from(rows.keys()).sort((a, b) => a - b).map((k) => rows.get(k));
  }).then((r) => {
    if (!r.ok) throw new Error(`reading the list: ${r.error}`);
    return r.value;
  });


async function byTestId(id, index = 0) {
  return elementId(await app.exec((i, n) => document.querySelectorAll(`[data-testid="${i}"]`)[n] ?? null, id, index));
}
const chip = async (type) => elementId(await app.exec((t) => document.querySelector(`[data-testid=kind-chip][data-type="${t}"]`), type));

async function typeFilter(text) {
  const field = await byTestId("filter-text");
  await app.request("POST", `/element/${field}/clear`, {});
  // Clearing alone is no input to the page: a keystroke and its Backspace are.
  await app.request("POST", `/element/${field}/value`, { text: text || "x\uE003" });
}

describe("list tools", () => {
  test("filter 1,000 real changes by text and kind, with the counts right", async () => {
    await app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: [p] }), tree);
    const start = await until(() => app.exec(() => Array.from(document.querySelectorAll("[data-testid=folder-block] button")).find((b) => b.textContent.trim() === "开始监听") ?? null), { what: "the start button" });
    await app.click(elementId(start));
    await tipsUntil(`开始监听\n${tree}`);

    const file = (name) => path.join(tree, name);
    for (let i = 0; i < 400; i++) closeSync(openSync(file(`report-${i}.txt`), "w"));
    for (let i = 0; i < 200; i++) closeSync(openSync(file(`照片-${i}.jpg`), "w"));
    for (let i = 300; i < 400; i++) appendFileSync(file(`report-${i}.txt`), "x");
    for (let i = 0; i < 200; i++) unlinkSync(file(`report-${i}.txt`));
    for (let i = 0; i < 100; i++) unlinkSync(file(`照片-${i}.jpg`));

    await toolsUntil((t) => t.header === "1,000/1,000", "all 1,000 changes listed");
    assert.deepEqual((await tools()).chips, { [NEW]: [600, "true"], [MOD]: [100, "true"], [DEL]: [300, "true"] });

    await typeFilter("照片");
    const cjk = await toolsUntil((t) => t.header === "300/1,000", "the CJK filter");
    assert.deepEqual(cjk.chips, { [NEW]: [200, "true"], [MOD]: [0, "true"], [DEL]: [100, "true"] });
    assert.equal(cjk.count, 300);

    // report-3, report-30..39, report-300..399: case does not matter.
    await typeFilter("REPORT-3");
    const text = await toolsUntil((t) => t.header === "222/1,000", "the text filter");
    assert.deepEqual(text.chips, { [NEW]: [111, "true"], [MOD]: [100, "true"], [DEL]: [11, "true"] });

    await app.click(await chip(MOD));
    const both = await toolsUntil((t) => t.header === "122/1,000", "the kind chip");
    assert.deepEqual(both.chips, { [NEW]: [111, "true"], [MOD]: [100, "false"], [DEL]: [11, "true"] });
    const rows = await listed();
    assert.equal(rows.length, 122);
    assert.ok(rows.every((r) => r.type !== MOD && /report-3/.test(r.paths[0])), "only matching entries are listed");
    assert.equal(rows[0].type, DEL, "newest first");
    if (shots) await app.screenshot(path.join(shots, "window-list-tools.png"));
  });

  test("export what is shown to CSV through the real save dialog", async () => {
    const shown = await listed();
    const target = path.join(tree, "..", `${path.basename(tree)}-export, 1.csv`);
    try {
      await app.click(await byTestId("export-list"));
      await saveThroughDialog("导出变更", target);
      await xdo("key", "Return");
      await tipsUntil(`已导出 122 条变更\n${target}`);

      const bytes = readFileSync(target);
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], "a UTF-8 byte-order mark");
      const rows = parseCsv(bytes.toString("utf8").slice(1));
      assert.deepEqual(rows[0], ["time", "type", "path"]);
      assert.deepEqual(rows.slice(1), shown.flatMap((e) => e.paths.map((p) => [e.time, e.type, p])));
      assert.ok(bytes.toString("utf8").includes("\r\n"), "CRLF line ends");
    } finally {
      rmSync(target, { force: true });
    }
  });

  test("export every entry: a long text reaches the file byte for byte", async () => {
    await typeFilter("");
    await app.click(await chip(MOD));
    await toolsUntil((t) => t.header === "1,000/1,000", "the filter off");
    // What the first test did, newest first.
    const done = [
      ...Array.from({ length: 400 }, (_, i) => [NEW, `report-${i}.txt`]),
      ...Array.from({ length: 200 }, (_, i) => [NEW, `照片-${i}.jpg`]),
      ...Array.from({ length: 100 }, (_, i) => [MOD, `report-${300 + i}.txt`]),
      ...Array.from({ length: 200 }, (_, i) => [DEL, `report-${i}.txt`]),
      ...Array.from({ length: 100 }, (_, i) => [DEL, `照片-${i}.jpg`]),
    ].reverse();
    const target = path.join(tree, "..", `${path.basename(tree)}-all.csv`);
    try {
      await app.click(await byTestId("export-list"));
      await saveThroughDialog("导出变更", target);
      await xdo("key", "Return");
      await tipsUntil(`已导出 1000 条变更\n${target}`);
      const text = readFileSync(target, "utf8");
      assert.ok(text.length > 40000, `long enough to travel beside the record (${text.length} characters)`);
      const rows = parseCsv(text.slice(1)).slice(1);
      assert.deepEqual(rows.map(([, type, p]) => [type, p]), done.map(([type, name]) => [type, path.join(tree, name)]));
      assert.ok(rows.every(([time]) => /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/.test(time)), "local times");
    } finally {
      rmSync(target, { force: true });
      // As the next test expects to find it.
      await typeFilter("REPORT-3");
      await app.click(await chip(MOD));
      await toolsUntil((t) => t.header === "122/1,000", "the filter back");
    }
  });

  test("clear asks first above 1,000 entries, then empties list and counts", async () => {
    await typeFilter("");
    await app.click(await chip(MOD));
    for (let i = 0; i < 10; i++) closeSync(openSync(path.join(tree, `more-${i}`), "w"));
    await toolsUntil((t) => t.header === "1,010/1,010", "more than 1,000 entries");
    await app.click(await byTestId("clear-list"));
    await until(() => byTestId("clear-confirm"), { what: "the confirmation" });
    assert.equal((await tools()).count, 1010, "nothing cleared before the confirmation");
    await app.click(await byTestId("clear-confirm-yes"));
    const cleared = await toolsUntil((t) => t.header === "0/0", "the list emptied");
    assert.deepEqual(cleared.chips, {});
  });

  test("reveal shows the path in the file manager, by button and by double-click", async () => {
    const name = "a b#1?报告%.txt";
    const file = path.join(tree, name);
    closeSync(openSync(file, "w"));
    await toolsUntil((t) => t.count === 1, "the new file listed");
    const uri = pathToFileURL(file).href;

    await app.click(await byTestId("reveal-path"));
    await until(() => fileManager.calls().length === 1, { what: "ShowItems from the button" });
    // A real double-click: the window sits at the screen's origin (no window manager).
    const at = await app.exec(() => {
      const r = document.querySelector("[data-testid=change-path] .break-all").getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + 10), y: Math.round(window.screenY + r.top + r.height / 2) };
    });
    await xdo("mousemove", at.x, at.y);
    await xdo("click", "--repeat", 2, "--delay", 80, 1);
    await until(() => fileManager.calls().length === 2, { what: "ShowItems from the double-click" });
    assert.deepEqual(fileManager.calls(), [`ShowItems ${uri}`, `ShowItems ${uri}`]);

    // With no file manager on the bus, the containing folder opens with its default program.
    await fileManager.stop();
    await app.click(await byTestId("reveal-path"));
    const opened = await until(() => existsSync(folderOpens) && readFileSync(folderOpens, "utf8").trim(), { what: "the folder opened instead" });
    // GIO hands a local folder to the program as its path.
    assert.equal(opened, tree);

    // Outside the watched folder: refused, and the file manager is not asked.
    const outside = await app.execAsync(() => window.__tallowby__.invoke("reveal_path", { path: "/etc/passwd" }));
    assert.deepEqual(JSON.parse(outside.value), { code: 101, data: "", msg: "not inside the watched folder" });

    // Gone: the user is told, and the file manager is not asked.
    unlinkSync(file);
    await toolsUntil((t) => t.count === 2, "the deletion listed");
    await app.click(await byTestId("reveal-path", 1));
    await tipsUntil(`文件已不存在\n${file}`);
    assert.equal(fileManager.calls().length, 2);
    assert.equal(readFileSync(folderOpens, "utf8").trim().split("\n").length, 1);
  });

  test("copy puts a path on the clipboard", async () => {
    await app.click(await byTestId("copy-path"));
    await tipsUntil(`已复制\n${path.join(tree, "a b#1?报告%.txt")}`);
  });
});


/** RFC 4180 CSV into rows of fields. */
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" && text[i + 1] === "\n") {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      i++;
    } else field += c;
  }
  if (field !== "" || row.length) rows.push([...row, field]);
  return rows;
}

