// Ways in without a drag, the command line, the sound toggle and the ignore patterns, in the
// real window: the desktop's folder chooser driven with keystrokes, real files, SDL's disk
// audio driver and the kernel's own list of inotify watches.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App, elementId, installRecorders, makeHome, runDirect, startDisplay, lookUntil, tipsUntil, until, xdo } from "./harness.mjs";

const shots = process.env.TALLOWBY_E2E_SCREENSHOTS;

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

const scratch = (name) => realpathSync(mkdtempSync(path.join(os.tmpdir(), `tallowby-${name}-`)));

async function launch(home, { env = {}, args = [] } = {}) {
  const app = await App.launch({ env: { ...home.env, ...env }, args });
  await until(
    () => app.exec(() => !!window.__tallowby__ && !!document.querySelector("[data-testid=session-controls]")),
    { what: "the watch screen" },
  );
  await installRecorders(app);
  return app;
}

const q = (app, testid) => app.exec((id) => !!document.querySelector(`[data-testid="${id}"]`), testid);
const byTestId = async (app, testid) =>
  elementId(await app.exec((id) => document.querySelector(`[data-testid="${id}"]`), testid));
const clickTestId = async (app, testid) => app.click(await byTestId(app, testid));

const viewUntil = (app, check, what) => lookUntil(() => view(app), check, what);

function view(app) {
  return app.exec(() => {
    const q = (s) => document.querySelector(`[data-testid="${s}"]`);
    return {
      folder: q("folder-block") ? q("folder-path").textContent.trim() : null,
      button: q("folder-block")?.querySelector("button")?.textContent.trim() ?? null,
      hint: !!q("drop-hint"),
      paths: Array.from(document.querySelectorAll("[data-testid=change-entry] .break-all"), (p) => p.textContent.trim()),
      sound: q("sound-toggle")?.getAttribute("aria-pressed") ?? null,
    };
  });
}



const xwindows = (name) =>
  spawnSync("xdotool", ["search", "--name", name], { encoding: "utf8" }).stdout.split("\n").filter(Boolean);

/** Waits for the desktop's folder chooser and gives its X window. */
async function chooserWindow() {
  let found = [];
  await until(() => (found = xwindows("^选择文件夹$")).length > 0, { what: "the folder chooser to open" });
  await xdo("windowfocus", "--sync", found[0]);
  return found[0];
}

/** Types a path into the open chooser as a keyboard user would, and accepts it. */
async function chooseWithKeys(folder) {
  await chooserWindow();
  await xdo("key", "ctrl+l");
  await xdo("type", "--delay", "15", folder);
  await xdo("key", "Return");
  await until(() => xwindows("^选择文件夹$").length === 0, { what: "the folder chooser to close" });
}

/** Starts the watch of the folder shown, with the button. */
async function startWatch(app) {
  await app.click(elementId(await app.exec(() => document.querySelector("[data-testid=folder-block] button"))));
  return viewUntil(app, (v) => v.button === "停止监听", "the watch to start");
}

describe("the folder chooser", () => {
  test("a path typed into it is shown and watched as a dropped folder; cancelling it changes nothing", async () => {
    const home = makeHome();
    const tree = scratch("chooser");
    const folder = path.join(tree, "照片 2024");
    mkdirSync(folder);
    const app = await launch(home);
    try {
      assert.ok(await q(app, "drop-hint"), "the hint shows first");
      await clickTestId(app, "drop-hint-pick");
      await chooseWithKeys(folder);
      let seen = await viewUntil(app, (v) => v.folder === folder, "the chosen folder to show");
      assert.equal(seen.button, "开始监听");
      assert.equal(seen.hint, false);
      await startWatch(app);
      writeFileSync(path.join(folder, "new.txt"), "x");
      await viewUntil(app, (v) => v.paths.includes(path.join(folder, "new.txt")), "the change to be listed");

      // The same action from the corner once a folder is shown; Escape cancels.
      await clickTestId(app, "pick-folder");
      await chooserWindow();
      await xdo("key", "Escape");
      await until(() => xwindows("^选择文件夹$").length === 0, { what: "the chooser to close" });
      const other = path.join(tree, "other");
      mkdirSync(other);
      writeFileSync(path.join(folder, "after.txt"), "x");
      seen = await viewUntil(app, (v) => v.paths.includes(path.join(folder, "after.txt")), "the watch to go on");
      assert.equal(seen.folder, folder);
      assert.equal(seen.button, "停止监听");
      assert.deepEqual([...new Set(seen.paths)], [path.join(folder, "after.txt"), path.join(folder, "new.txt")]);
      if (shots) await app.screenshotSettled(path.join(shots, "window-watching.png"));
    } finally {
      await app.close();
      home.remove();
      rmSync(tree, { recursive: true, force: true });
    }
  });
});

describe("the command line", () => {
  test("--watch DIR opens already watching", async () => {
    const home = makeHome();
    const dir = scratch("cli");
    const app = await launch(home, { args: ["--watch", dir] });
    try {
      await viewUntil(app, (v) => v.folder === dir && v.button === "停止监听", "the watch to start by itself");
      writeFileSync(path.join(dir, "from-cli.txt"), "x");
      await viewUntil(app, (v) => v.paths.includes(path.join(dir, "from-cli.txt")), "the change to be listed");
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("--help and --version print without a window; a bad command line is refused", async () => {
    const noDisplay = { DISPLAY: "", WAYLAND_DISPLAY: "" };
    const help = await runDirect({ env: noDisplay, args: ["--help"] });
    assert.equal(help.code, 0, help.stderr);
    assert.match(help.stdout, /^Usage: tallowby \[--watch\] \[FOLDER\]\n/);
    assert.match(help.stdout, /--version/);
    const version = await runDirect({ env: noDisplay, args: ["--version"] });
    assert.deepEqual([version.code, version.stdout, version.stderr], [0, "tallowby 0.1.0\n", ""]);
    for (const args of [["--nope"], ["a", "b"], ["--watch"]]) {
      const bad = await runDirect({ env: noDisplay, args });
      assert.equal(bad.code, 2, `${args}: ${bad.stderr}`);
      assert.match(bad.stderr, /^tallowby: .+\nTry 'tallowby --help' for more information.\n$/, `${args}`);
      assert.equal(bad.stdout, "");
    }
  });

  test("a FOLDER that is missing or a file opens the window with the usual tip and one line on standard error", async () => {
    const home = makeHome();
    const dir = scratch("cli-missing");
    const file = path.join(dir, "notes.txt");
    writeFileSync(file, "x");
    try {
      for (const [target, tip, said] of [
        [path.join(dir, "gone"), "file not existing", "No such file or directory"],
        [file, "暂不支持监听文件", "not a folder"],
      ]) {
        const app = await launch(home, { args: ["--watch", target] });
        try {
          await tipsUntil(app, tip);
          const seen = await view(app);
          assert.equal(seen.folder, null);
          assert.equal(seen.button, null);
          // The window is as on a first start: the drop hint with its button.
          assert.equal(seen.hint, true);
          assert.ok(await q(app, "drop-hint-pick"), "the hint's 选择文件夹 button");
          const lines = app.log().split("\n").filter((l) => l.startsWith("tallowby: "));
          assert.deepEqual(lines, [`tallowby: ${target}: ${said}`]);
        } finally {
          await app.close();
        }
      }
    } finally {
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a FOLDER removed after the command line was read shows the drop hint and the tip", async () => {
    const home = makeHome();
    const dir = scratch("cli-vanish");
    const folder = path.join(dir, "soon gone");
    mkdirSync(folder);
    const app = await launch(home, { args: [folder] });
    try {
      await viewUntil(app, (v) => v.folder === folder, "the folder to show");
      rmSync(folder, { recursive: true });
      // The page takes the command line's folder again as it loads, now that it is gone.
      await app.navigate("tallowby://localhost/");
      await until(() => app.exec(() => !!window.__tallowby__ && !!document.querySelector("[data-testid=session-controls]")), {
        what: "the page to load again",
      });
      await installRecorders(app);
      await tipsUntil(app, "file not existing");
      const seen = await view(app);
      assert.deepEqual([seen.folder, seen.button, seen.hint], [null, null, true]);
      assert.ok(await q(app, "drop-hint-pick"), "the hint's 选择文件夹 button");
      // Existing when read, so nothing was said on standard error.
      assert.deepEqual(app.log().split("\n").filter((l) => l.startsWith("tallowby: ")), []);
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("the change sound toggle", () => {
  test("muted: changes are listed and no audio output is opened, across a restart; unmuted: the chime plays", async () => {
    const home = makeHome();
    const dir = scratch("mute");
    const sound = path.join(home.dir, "sound.raw");
    const env = { SDL_AUDIODRIVER: "disk", SDL_DISKAUDIOFILE: sound };
    let app = await launch(home, { env });
    try {
      assert.equal((await view(app)).sound, "true");
      await clickTestId(app, "sound-toggle");
      await viewUntil(app, (v) => v.sound === "false", "the toggle to turn off");
      // The page writes its record a moment after a change.
      await until(() => app.exec(() => JSON.parse(localStorage.getItem("global") ?? "{}").sound === false), {
        what: "the choice to be stored",
      });
      await app.close();

      // The choice is kept: the next run starts muted.
      app = await launch(home, { env, args: ["--watch", dir] });
      await viewUntil(app, (v) => v.button === "停止监听", "the watch to start");
      assert.equal((await view(app)).sound, "false");
      for (let i = 0; i < 5; i++) writeFileSync(path.join(dir, `quiet-${i}.txt`), "x");
      await viewUntil(app, (v) => v.paths.filter((p) => p.includes("quiet-")).length >= 5, "the changes to be listed");
      // Each change came through the change thread, which would have started the chime by now.
      assert.equal(existsSync(sound), false, "no audio output was opened");

      await clickTestId(app, "sound-toggle");
      await viewUntil(app, (v) => v.sound === "true", "the toggle to turn on");
      writeFileSync(path.join(dir, "loud.txt"), "x");
      await until(() => existsSync(sound) && statSync(sound).size > 0, { what: "the chime to play" });
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

/** The inodes every inotify instance of the process watches, from the kernel's own account. */
function watchedInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;
    }
    if (target !== "anon_inode:inotify") continue;
    const info = readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8");
    for (const m of info.matchAll(/^inotify wd:\S+ ino:([0-9a-f]+) /gm)) inodes.add(BigInt(`0x${m[1]}`));
  }
  return inodes;
}

describe("ignore patterns", () => {
  test("an ignored build/ lists nothing and holds no watch; a bad pattern is refused and the patterns stay", async () => {
    const home = makeHome();
    const dir = scratch("ignore");
    mkdirSync(path.join(dir, "build/out"), { recursive: true });
    mkdirSync(path.join(dir, "src"));
    const app = await launch(home);
    try {
      assert.ok(app.pid, "the program was found");
      await clickTestId(app, "ignore-settings");
      const input = await byTestId(app, "ignore-input");
      assert.equal(await app.exec(() => document.querySelector("[data-testid=ignore-input]").value), ".git/\nnode_modules/");
      await app.request("POST", `/element/${input}/clear`, {});
      await app.request("POST", `/element/${input}/value`, { text: ".git/\uE007node_modules/\uE007build/" });
      await clickTestId(app, "ignore-save");
      await until(async () => !(await q(app, "ignore-panel")), { what: "the panel to close once the host took them" });

      await app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: [p] }), dir);
      await viewUntil(app, (v) => v.folder === dir, "the folder to show");
      await startWatch(app);
      const inodes = watchedInodes(app.pid);
      const ino = (p) => BigInt(statSync(p, { bigint: true }).ino);
      assert.ok(inodes.has(ino(dir)) && inodes.has(ino(path.join(dir, "src"))), "the folder and src are watched");
      assert.ok(!inodes.has(ino(path.join(dir, "build"))) && !inodes.has(ino(path.join(dir, "build/out"))), "build is not");

      for (let i = 0; i < 1000; i++) writeFileSync(path.join(dir, i % 2 ? "build" : "build/out", `f${i}.o`), "x");
      mkdirSync(path.join(dir, "src/build"));
      writeFileSync(path.join(dir, "src/build/late.o"), "x");
      writeFileSync(path.join(dir, "fence.txt"), "x");
      let seen = await viewUntil(app, (v) => v.paths.includes(path.join(dir, "fence.txt")), "the fence to be listed");
      // A write lists a file as made and then modified: only the fence, however often.
      assert.deepEqual([...new Set(seen.paths)], [path.join(dir, "fence.txt")]);
      assert.ok(!watchedInodes(app.pid).has(ino(path.join(dir, "src/build"))), "a new build folder gets no watch");

      // A bad pattern: refused in place with the host's words; the patterns in force stay.
      await clickTestId(app, "ignore-settings");
      const again = await byTestId(app, "ignore-input");
      await app.request("POST", `/element/${again}/clear`, {});
      await app.request("POST", `/element/${again}/value`, { text: "build/\uE007[oops" });
      await clickTestId(app, "ignore-save");
      await until(() => q(app, "ignore-error"), { what: "the refusal to show" });
      const said = await app.exec(() => document.querySelector("[data-testid=ignore-error]").textContent);
      assert.equal(said, 'bad ignore pattern "[oops": a character class "[" in it is not closed with "]"');
      if (shots) await app.screenshot(path.join(shots, "window-ignore-panel.png"));
      writeFileSync(path.join(dir, "build/after.o"), "x");
      writeFileSync(path.join(dir, "fence2.txt"), "x");
      seen = await viewUntil(app, (v) => v.paths.includes(path.join(dir, "fence2.txt")), "the second fence");
      assert.deepEqual([...new Set(seen.paths)], [path.join(dir, "fence2.txt"), path.join(dir, "fence.txt")]);
      const stored = await app.exec(() => JSON.parse(localStorage.getItem("global") ?? "{}").ignore);
      assert.deepEqual(stored, [".git/", "node_modules/", "build/"]);
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
