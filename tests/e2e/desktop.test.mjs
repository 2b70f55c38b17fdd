// The window as a desktop user meets it: its size kept across runs, the keys pressed for real
// (xdotool on the X server), and focus rings only for the keyboard.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App, elementId, makeHome, startDisplay, until, xdo } from "./harness.mjs";

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const xdotool = (...args) => spawnSync("xdotool", args.map(String), { encoding: "utf8" }).stdout.trim();
const mainWindow = (app) => xdotool("search", "--onlyvisible", "--pid", app.pid, "--name", "^tallowby$").split("\n").filter(Boolean).at(-1);
const chooserOpen = () => xdotool("search", "--name", "^选择文件夹$") !== "";

async function launch(home, args = [], env = {}) {
  const app = await App.launch({ env: { ...home.env, ...env }, args });
  await until(() => app.exec(() => !!window.__tallowby__ && !!document.querySelector("[data-testid=session-controls]")), {
    what: "the watch screen",
  });
  const win = await until(() => mainWindow(app), { what: "the X window" });
  await xdo("windowfocus", "--sync", win);
  return { app, win };
}

/** Presses keys on the X server, as a user would, into the focused window. */
const keys = (...names) => xdo("key", "--clearmodifiers", ...names);

/** Waits for the program to end by itself (a closing key), then lets the driver go. */
async function closedByItself(app) {
  await until(() => !alive(app.pid), { what: `program ${app.pid} to end` });
  await app.close();
}

const stateFile = (home) => path.join(home.env.XDG_DATA_HOME, "com.tallowby.app", "window-main.ini");

describe("the window's size", () => {
  test("is kept across runs in the data folder, and a kept maximised state is asked for again", async () => {
    const home = makeHome();
    try {
      let { app, win } = await launch(home);
      const first = await app.exec(() => [window.innerWidth, window.innerHeight]);
      assert.notDeepEqual(first, [900, 640], "the test's size must differ from the default");
      await xdo("windowsize", "--sync", win, 900, 640);
      await until(() => app.exec(() => window.innerWidth === 900 && window.innerHeight === 640), { what: "the page to see 900x640" });
      await keys("ctrl+w");
      await closedByItself(app);
      assert.match(readFileSync(stateFile(home), "utf8"), /^\[window\]\nwidth=900\nheight=640\nmaximized=false\n$/);

      ({ app, win } = await launch(home));
      try {
        assert.deepEqual(await app.exec(() => [window.innerWidth, window.innerHeight]), [900, 640]);
        const states = spawnSync("xprop", ["-id", win, "_NET_WM_STATE"], { encoding: "utf8" }).stdout;
        assert.doesNotMatch(states, /MAXIMIZED/);
      } finally {
        await app.close();
      }

      // Maximised last time (a window manager told it so): asked for again at start.
      writeFileSync(stateFile(home), "[window]\nwidth=900\nheight=640\nmaximized=true\n");
      ({ app, win } = await launch(home));
      try {
        const states = spawnSync("xprop", ["-id", win, "_NET_WM_STATE"], { encoding: "utf8" }).stdout;
        assert.match(states, /_NET_WM_STATE_MAXIMIZED_VERT/);
        assert.match(states, /_NET_WM_STATE_MAXIMIZED_HORZ/);
      } finally {
        await app.close();
      }

      // A damaged file is no reason not to start; the window takes its default size.
      writeFileSync(stateFile(home), "[window]\nwidth=-5\nheight=banana\n");
      ({ app, win } = await launch(home));
      try {
        assert.deepEqual(await app.exec(() => [window.innerWidth, window.innerHeight]), first);
      } finally {
        await app.close();
      }
    } finally {
      home.remove();
    }
  });
});

describe("keys", () => {
  test("Ctrl+Q and Ctrl+W close the window, also with the focus in a text field", async () => {
    const home = makeHome();
    const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-keys-")));
    try {
      for (const combo of ["ctrl+q", "ctrl+w"]) {
        const { app } = await launch(home, [dir]);
        await until(() => app.exec(() => !!document.querySelector("[data-testid=filter-text]")), { what: "the filter" });
        await app.exec(() => document.querySelector("[data-testid=filter-text]").focus());
        await keys(combo);
        await closedByItself(app);
      }
    } finally {
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("Esc closes the ignore panel and the clear question; Ctrl+F goes to the filter; Ctrl+O opens the chooser", async () => {
    const home = makeHome();
    const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-keys-")));
    const { app } = await launch(home, [dir], { DBUS_SESSION_BUS_ADDRESS: "disabled:" });
    const shown = (testid) => app.exec((id) => !!document.querySelector(`[data-testid="${id}"]`), testid);
    const click = async (testid) =>
      app.click(
        elementId(
          await app.exec(
            (id) => document.querySelector(id === "folder-block-button" ? "[data-testid=folder-block] button" : `[data-testid="${id}"]`),
            testid,
          ),
        ),
      );
    try {
      await click("ignore-settings");
      await until(() => shown("ignore-panel"), { what: "the ignore panel" });
      await app.exec(() => document.querySelector("[data-testid=ignore-input]").focus());
      await keys("Escape");
      await until(async () => !(await shown("ignore-panel")), { what: "Esc to close the ignore panel" });

      // More than 1,000 changes, so that clearing asks first.
      await until(() => shown("folder-block"), { what: "the folder block" });
      await click("folder-block-button");
      await until(() => app.exec(() => document.querySelector("[data-testid=folder-block] button")?.textContent.trim() === "停止监听"), {
        what: "the watch to start",
      });
      for (let i = 0; i < 1001; i++) writeFileSync(path.join(dir, `f${i}`), "");
      await until(() => app.exec(() => document.querySelector("[data-testid=list-counts]")?.textContent.trim() === "1,001 / 1,001"), {
        what: "1,001 entries",
        timeout: 60000,
      });
      await click("clear-list");
      await until(() => shown("clear-confirm"), { what: "the clear question" });
      await keys("Escape");
      await until(async () => !(await shown("clear-confirm")), { what: "Esc to close the clear question" });
      assert.equal(await app.exec(() => document.querySelector("[data-testid=list-counts]").textContent.trim()), "1,001 / 1,001");

      await app.exec(() => document.activeElement?.blur());
      await keys("ctrl+f");
      await until(() => app.exec(() => document.activeElement?.dataset.testid === "filter-text"), { what: "Ctrl+F to reach the filter" });
      await keys("R", "E");
      await until(() => app.exec(() => document.querySelector("[data-testid=filter-text]").value === "RE"), { what: "typing into the filter" });

      await keys("ctrl+o");
      await until(chooserOpen, { what: "Ctrl+O to open the folder chooser" });
      const chooser = xdotool("search", "--name", "^选择文件夹$").split("\n")[0];
      await xdo("windowfocus", "--sync", chooser);
      await keys("Escape");
      await until(() => !chooserOpen(), { what: "the chooser to close" });
      // No session bus here: the chooser's settings stay in memory, without a word from dconf.
      assert.deepEqual(app.log().split("\n").filter((l) => /dconf|GLib-GIO-WARNING/.test(l)), []);
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a focus ring shows for the keyboard (Tab), not after a mouse click", async () => {
    const home = makeHome();
    const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-focus-")));
    const { app, win } = await launch(home, [dir]);
    try {
      const button = () =>
        app.exec(() => {
          const b = document.querySelector("[data-testid=folder-block] button");
          if (!b) return { text: null };
          const r = b.getBoundingClientRect();
          return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), text: b.textContent.trim() };
        });
      // The ring is a box shadow in slate-400.
      const ring = () =>
        app.exec(() => {
          const a = document.activeElement;
          const shadow = a ? getComputedStyle(a).boxShadow : "";
          return { focused: a?.tagName ?? null, testid: a?.dataset.testid ?? null, text: a?.textContent.trim() ?? "", ringed: shadow.includes("rgb(148, 163, 184)") };
        });
      const at = await until(async () => {
        const b = await button();
        return b.text === "开始监听" && b;
      }, { what: "the start button" });
      // A real click of the start button with the X pointer.
      await xdo("mousemove", "--window", win, at.x, at.y);
      await xdo("click", 1);
      await until(async () => (await button()).text === "停止监听", { what: "the click to start the watch" });
      assert.deepEqual(await ring(), { focused: "BUTTON", testid: null, text: "停止监听", ringed: false }, "no ring after a mouse click");

      // Tab on to the filter and back to the same button: now the keyboard's, so ringed.
      await keys("Tab");
      await until(async () => (await ring()).testid === "filter-text", { what: "Tab to reach the filter" });
      assert.equal((await ring()).ringed, true);
      await keys("shift+Tab");
      await until(async () => (await ring()).text === "停止监听", { what: "Shift+Tab to come back to the button" });
      assert.deepEqual(await ring(), { focused: "BUTTON", testid: null, text: "停止监听", ringed: true });
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
