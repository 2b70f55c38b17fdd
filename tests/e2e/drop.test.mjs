// Real X drags onto the window: a GTK drag source moved with xdotool.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import { App, makeHome, startDisplay, startDragSource, until, xdo } from "./harness.mjs";

let display;
let home;
let app;
let tree;
before(async () => {
  display = await startDisplay();
  home = makeHome();
  tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-drop-")));
  app = await App.launch({ env: home.env });
  await app.waitForPage();
  await app.exec(() => {
    window.__drags = [];
    for (const name of ["drag-enter", "drag-drop", "drag-leave"]) {
      window.__tallowby__.listen(name, (e) => window.__drags.push(e));
    }
  });
});
after(async () => {
  await app?.close();
  home?.remove();
  display?.stop();
  rmSync(tree, { recursive: true, force: true });
});

const drags = () => app.exec(() => window.__drags.splice(0));
const sourceAt = { x: 950, y: 100 };
const insideWindow = { x: 400, y: 300 };

async function pressOnSource() {
  await xdo("mousemove", sourceAt.x + 60, sourceAt.y + 60);
  await xdo("mousedown", 1);
  // Past GTK's drag threshold, still over the source.
  for (const d of [5, 10, 20]) await xdo("mousemove", sourceAt.x + 60 + d, sourceAt.y + 60 + d);
}

async function moveIntoWindow() {
  for (const [x, y] of [[700, 250], [500, 280], [insideWindow.x, insideWindow.y]]) await xdo("mousemove", x, y);
  const seen = [];
  await until(
    async () => {
      seen.push(...(await drags()));
      // Keep the pointer moving: motion is what drives the drag protocol.
      await xdo("mousemove", insideWindow.x + (seen.length % 2), insideWindow.y);
      return seen.some((e) => e.event === "drag-enter");
    },
    { what: "drag-enter", interval: 100 },
  );
  return seen;
}

test("a folder dropped on the window arrives as its absolute path, with no leave", async () => {
  const folder = path.join(tree, "My Folder 文件夹 #1");
  mkdirSync(folder);
  const source = await startDragSource(sourceAt.x, sourceAt.y, [pathToFileURL(folder).href]);
  try {
    const page = await app.url();
    await pressOnSource();
    const seen = await moveIntoWindow();
    await xdo("mouseup", 1);
    await until(
      async () => {
        seen.push(...(await drags()));
        return seen.some((e) => e.event === "drag-drop");
      },
      { what: "drag-drop" },
    );
    await until(() => source.finishedCount() === 1, { what: "the drag to end" });
    seen.push(...(await drags()));
    const events = seen.map((e) => e.event);
    assert.equal(events[0], "drag-enter");
    assert.deepEqual(events.filter((e) => e !== "drag-enter"), ["drag-drop"], `events: ${events}`);
    assert.deepEqual(seen.at(-1).payload, { paths: [folder] });
    assert.equal(await app.url(), page, "a drop never navigates the page");
  } finally {
    source.stop();
  }
});

test("a drag that leaves without dropping gives drag-leave and no drop", async () => {
  const source = await startDragSource(sourceAt.x, sourceAt.y, [pathToFileURL(tree).href]);
  try {
    await pressOnSource();
    const seen = await moveIntoWindow();
    for (const [x, y] of [[700, 250], [900, 150], [sourceAt.x + 80, sourceAt.y + 80]]) await xdo("mousemove", x, y);
    await until(
      async () => {
        seen.push(...(await drags()));
        return seen.some((e) => e.event === "drag-leave");
      },
      { what: "drag-leave" },
    );
    await xdo("mouseup", 1);
    await until(() => source.finishedCount() === 1, { what: "the drag to end" });
    await app.execAsync(() => new Promise((r) => setTimeout(r, 300)));
    seen.push(...(await drags()));
    const events = seen.map((e) => e.event);
    assert.equal(events[0], "drag-enter");
    assert.ok(!events.includes("drag-drop"), `events: ${events}`);
    assert.equal(events.filter((e) => e === "drag-leave").length, 1, `events: ${events}`);
  } finally {
    source.stop();
  }
});
