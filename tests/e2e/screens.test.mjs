// The whole application in the real window: start-up routes, the watch flow, refused drops and
// sign-in, driven as a user would (host events, real X drags, clicks, keystrokes, real files).
import assert from "node:assert/strict";
import { appendFileSync, closeSync, mkdirSync, mkdtempSync, openSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import {
  launchRetrying,
  dragAndDrop,
  findByText,
  installRecorders,
  lookUntil,
  makeHome,
  origin,
  startDisplay,
  takeSpinnerPeriods,
  takeTips,
  tipsUntil,
  typeInto,
  until,
} from "./harness.mjs";

// Screenshots of the window go here when asked for (the README's pictures live in docs/).
const shots = process.env.TALLOWBY_E2E_SCREENSHOTS;
const shoot = async (app, name) => {
  if (!shots) return;
  // Let the toast go and any fade end, so the picture shows the screen itself.
  await until(() => app.exec(() => !document.querySelector("body > * .bg-black.text-white")), { what: "the toast to go" });
  await app.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await app.screenshot(path.join(shots, `window-${name}.png`));
};

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

/** One window for a group of tests, with its own home and a scratch folder. */
function useWindow() {
  const ctx = {};
  before(async () => {
    ctx.home = makeHome();
    ctx.tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-screens-")));
    try {
      ctx.app = await launchRetrying({ env: ctx.home.env });
      await ctx.app.waitForPage();
      await ready(ctx.app);
    } catch (error) {
      // The runner reports only that the hook failed; say why.
      console.error("the window did not start:", error);
      throw error;
    }
  });
  after(async () => {
    await ctx.app?.close();
    ctx.home?.remove();
    if (ctx.tree) rmSync(ctx.tree, { recursive: true, force: true });
  });
  return ctx;
}

/** Waits until the page has left its loading view and installs the recorders. */
async function ready(app) {
  await until(
    () => app.exec(() => !!window.__tallowby__ && !document.querySelector("[data-testid=loading]") && !!document.querySelector("#root [data-testid]")),
    { what: "the page to be ready" },
  );
  await installRecorders(app);
}

const has = (app, testid) => app.exec((id) => !!document.querySelector(`[data-testid="${id}"]`), testid);
const text = (app, css) => app.exec((s) => document.querySelector(s)?.textContent.trim() ?? null, css);
const drop = (app, paths) => app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: p }), paths);

/** What the watch screen shows: folder block, its button, the hint, and the list. */
/** Waits until `check` holds for the watch screen and gives what it shows. */
const viewUntil = (app, check, what) => lookUntil(() => watchView(app), check, what);

function watchView(app) {
  return app.exec(() => {
    const q = (s) => document.querySelector(`[data-testid="${s}"]`);
    return {
      folder: q("folder-block") ? q("folder-path").textContent.trim() : null,
      button: q("folder-block")?.querySelector("button")?.textContent.trim() ?? null,
      spinner: !!q("button-spinner"),
      hint: !!q("drop-hint"),
      count: Number(q("change-list")?.dataset.count ?? -1),
      entries: Array.from(document.querySelectorAll("[data-testid=change-entry]"), (e) => ({
        type: e.querySelector("[data-testid=change-type]").textContent.trim(),
        time: e.querySelector("[data-testid=change-time]").textContent.trim(),
        paths: Array.from(e.querySelectorAll(".break-all"), (p) => p.textContent.trim()),
      })),
    };
  });
}



async function press(app, label) {
  const button = await until(() => findByText(app, "button", label), { what: `the button "${label}"` });
  await app.click(button);
}

/** Drops `folder`, presses "开始监听" and waits until the watch runs. */
async function watch(app, folder) {
  await drop(app, [folder]);
  await viewUntil(app, (v) => v.folder === folder && v.button === "开始监听" && !v.spinner, `${folder} ready to watch`);
  await press(app, "开始监听");
  await viewUntil(app, (v) => v.button === "停止监听" && !v.spinner, "the watch to start");
  await tipsUntil(app, `开始监听\n${folder}`);
}

const timePattern = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/;

describe("start-up routes", () => {
  const ctx = useWindow();
  const cases = [
    { open: "/", address: "/home/index", title: "Glimmerdock - Home", screen: "watch-screen", layout: true },
    { open: "/home", address: "/home/index", title: "Glimmerdock - Home", screen: "watch-screen", layout: true },
    { open: "/home/index?x=1", address: "/home/index?x=1", title: "Glimmerdock - Home", screen: "watch-screen", layout: true },
    { open: "/login", address: "/login", title: "登录", screen: "login-screen" },
    { open: "/register", address: "/register", title: "注册", screen: "register-screen" },
    { open: "/no/such/page", address: "/notfound", title: "404", screen: "notfound-screen" },
  ];
  for (const c of cases) {
    test(`${c.open} opens ${c.screen} at ${c.address}`, async () => {
      const { app } = ctx;
      await app.navigate(`${origin}${c.open}`);
      await ready(app);
      await until(() => has(app, c.screen), { what: c.screen });
      const seen = await app.exec(() => ({
        address: location.pathname + location.search,
        title: document.title,
        screens: Array.from(document.querySelectorAll("[data-testid$='-screen']"), (e) => e.dataset.testid),
        layout: !!document.querySelector("[data-testid=home-layout] [data-testid=watch-screen]"),
      }));
      assert.deepEqual(seen, { address: c.address, title: c.title, screens: [c.screen], layout: !!c.layout });
      if (c.screen === "notfound-screen") {
        assert.equal(await text(app, "[data-testid=notfound-screen]"), "Not Found");
        await shoot(app, "notfound");
      }
    });
  }

  test("the title follows a later route change", async () => {
    const { app } = ctx;
    await app.navigate(`${origin}/login`);
    await ready(app);
    await until(() => has(app, "login-screen"), { what: "the sign-in screen" });
    // The page's own link handling moves it without a reload.
    await app.exec(() => {
      const a = document.createElement("a");
      a.href = "/home/index";
      document.body.append(a);
      a.click();
      a.remove();
    });
    await until(() => has(app, "watch-screen"), { what: "the watch screen after the link" });
    await until(() => app.exec(() => document.title === "Glimmerdock - Home" && location.pathname === "/home/index"), {
      what: "the title and address of the watch screen",
    });
  });
});

describe("the watch flow", () => {
  const ctx = useWindow();

  test("the empty screen shows the hint and no folder", async () => {
    const view = await watchView(ctx.app);
    assert.deepEqual(view, { folder: null, button: null, spinner: false, hint: true, count: 0, entries: [] });
    await shoot(ctx.app, "watch-empty");
  });

  test("a dropped folder is watched after the spinner and its changes are listed newest first", async () => {
    const { app, tree } = ctx;
    const folder = path.join(tree, "项目 folder with spaces");
    mkdirSync(folder);
    await drop(app, [folder]);
    const ready = await viewUntil(app, (v) => v.folder === folder, "the folder block");
    assert.equal(ready.button, "开始监听");
    assert.equal(ready.hint, false, "the hint goes once a folder is dropped");

    await takeSpinnerPeriods(app);
    await press(app, "开始监听");
    await viewUntil(app, (v) => v.button === "停止监听" && !v.spinner, "the watch to start");
    await tipsUntil(app, `开始监听\n${folder}`);
    const periods = await takeSpinnerPeriods(app);
    assert.equal(periods.length, 1, `one spinner period: ${periods}`);
    assert.ok(periods[0] >= 790, `the spinner showed ${periods[0]} ms`);

    // One operation at a time, each waited for, so the list's order is the operations' order.
    const a = path.join(folder, "a.txt");
    const b = path.join(folder, "b 2.txt");
    const steps = [
      { act: () => closeSync(openSync(a, "w")), type: "创建文件/文件夹", paths: [a] },
      { act: () => appendFileSync(a, "more"), type: "修改文件", paths: [a] },
      { act: () => renameSync(a, b), type: "修改文件名称", paths: [b] },
      { act: () => rmSync(b), type: "删除文件/文件夹", paths: [b] },
    ];
    for (const [i, step] of steps.entries()) {
      step.act();
      await viewUntil(app, (v) => v.count === i + 1 && v.entries[0]?.type === step.type, `the entry "${step.type}"`);
    }
    const view = await watchView(app);
    assert.deepEqual(
      view.entries.map(({ type, paths }) => ({ type, paths })),
      steps.map(({ type, paths }) => ({ type, paths })).reverse(),
      "newest first, and the old name of the rename adds no entry",
    );
    for (const entry of view.entries) assert.match(entry.time, timePattern);
    const now = new Date();
    const today = `${now.getFullYear()}/${String(now.getMonth() + 1).padStart(2, "0")}/${String(now.getDate()).padStart(2, "0")}`;
    assert.ok(view.entries[0].time.startsWith(today), `${view.entries[0].time} is today, local time`);
    await shoot(app, "watching-flows");

    await press(app, "停止监听");
    await tipsUntil(app, `已停止监听\n${folder}`);
    const stopped = await viewUntil(app, (v) => v.button === "开始监听" && !v.spinner, "the button to offer a start again");
    assert.equal(stopped.count, 4, "stopping keeps the list");
    // The host watches no more: a new file lists nothing, while a watched folder still reports.
    writeFileSync(path.join(folder, "after-stop.txt"), "x");
    const other = path.join(tree, "other");
    mkdirSync(other);
    await watch(app, other);
    writeFileSync(path.join(other, "marker.txt"), "x");
    const last = await viewUntil(app, (v) => v.entries.some((e) => e.paths[0] === path.join(other, "marker.txt")), "the marker");
    assert.ok(!last.entries.some((e) => e.paths[0].startsWith(folder)), JSON.stringify(last.entries));
    await press(app, "停止监听");
    await tipsUntil(app, `已停止监听\n${other}`);
  });

  test("a folder dragged in from another window is taken like a dropped one", async () => {
    const { app, tree } = ctx;
    const folder = path.join(tree, "dragged 文件夹 #1");
    mkdirSync(folder);
    await dragAndDrop([pathToFileURL(folder).href], {
      dropped: {
        entered: () => app.exec(() => document.querySelector("[data-testid=drop-zone]")?.dataset.hovering === "true"),
        done: () => watchView(app).then((v) => v.folder === folder),
      },
    });
    const view = await viewUntil(app, (v) => v.folder === folder, "the dragged folder");
    assert.equal(view.button, "开始监听");
    assert.equal(await app.exec(() => document.querySelector("[data-testid=drop-zone]").dataset.hovering), "false", "the shading ends with the drop");
  });
});

describe("refused drops", () => {
  const ctx = useWindow();

  // Each case starts with folder "shown" on screen and one change listed.
  const cases = [
    { name: "a file", paths: (t) => [path.join(t, "plain.txt")], tip: "暂不支持监听文件", hint: true, folder: null, count: 0 },
    { name: "two folders", paths: (t) => [path.join(t, "one"), path.join(t, "two")], tip: "暂支持单个文件夹", hint: true, folder: "shown", count: 1 },
    { name: "nothing", paths: () => [], tip: "请拖动文件夹到此处", hint: true, folder: "shown", count: 1 },
    // Nothing is shown any more, so the hint and its button come back.
    { name: "a missing path", paths: (t) => [path.join(t, "gone")], tip: "file not existing", hint: true, folder: null, count: 0 },
  ];
  for (const c of cases) {
    test(`dropping ${c.name} shows "${c.tip}"`, async () => {
      const { app, tree } = ctx;
      const shown = path.join(tree, "shown");
      for (const dir of [shown, path.join(tree, "one"), path.join(tree, "two")]) mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(tree, "plain.txt"), "x");
      await app.navigate(`${origin}/`);
      await ready(app);
      await watch(app, shown);
      writeFileSync(path.join(shown, "f.txt"), "");
      await viewUntil(app, (v) => v.count === 1, "one change listed");
      await takeTips(app);

      await drop(app, c.paths(tree));
      await tipsUntil(app, c.tip);
      const view = await viewUntil(
        app,
        (v) => v.hint === c.hint && v.folder === (c.folder && path.join(tree, c.folder)) && v.count === c.count && !v.spinner,
        `the screen after dropping ${c.name}`,
      );
      if (c.folder) assert.equal(view.button, "停止监听", "the watch goes on");
      if (c.name === "nothing") await until(() => app.exec(() => document.querySelector("[data-testid=drop-zone]").dataset.hovering === "false"));
    });
  }

  test("dropping folder B while A is watched stops A first, then offers B", async () => {
    const { app, tree } = ctx;
    const a = path.join(tree, "A");
    const b = path.join(tree, "B");
    mkdirSync(a);
    mkdirSync(b);
    await app.navigate(`${origin}/`);
    await ready(app);
    await watch(app, a);
    writeFileSync(path.join(a, "in-a.txt"), "");
    await viewUntil(app, (v) => v.count === 1, "A's change");
    await takeTips(app);

    await drop(app, [b]);
    const atOnce = await watchView(app);
    assert.equal(atOnce.count, 0, "the list empties at once");
    assert.equal(atOnce.folder, null, "A's block goes at once");
    const tips = await tipsUntil(app, `已停止监听\n${a}`);
    const offered = await viewUntil(app, (v) => v.folder === b && v.button === "开始监听" && !v.spinner, "B offered to watch");
    assert.equal(offered.count, 0);
    assert.ok(!tips.some((t) => t.includes(b)), `no tip names B before it is started: ${tips}`);

    // A's watch really ended: its changes no longer arrive, B's do once started.
    await watch(app, b);
    writeFileSync(path.join(a, "late-a.txt"), "");
    writeFileSync(path.join(b, "in-b.txt"), "");
    const view = await viewUntil(app, (v) => v.entries.some((e) => e.paths[0] === path.join(b, "in-b.txt")), "B's change");
    assert.deepEqual(view.entries.filter((e) => e.paths[0].startsWith(a + path.sep)), [], "nothing from A");
  });
});

describe("sign-in", () => {
  const ctx = useWindow();

  const field = async (app, id) => {
    const ref = await app.exec((s) => document.querySelector(`[data-testid=${s}] input`), id);
    return Object.values(ref)[0];
  };

  // Each step types into the fields (appending), presses, and names the tip the toast ends on.
  const flows = {
    "/login": [
      { press: "登录", tip: "请输入邮箱" },
      { email: "admin@example.com", press: "登录", tip: "请输入密码" },
      { password: "secret", press: "登录", tip: "登录失败\n未知错误", spinner: true },
      // Enter in the password field presses the button, with the values kept from the failure.
      { password: "\uE007", tip: "登录失败\n未知错误", spinner: true },
    ],
    "/register": [
      { press: "注册", tip: "请输入邮箱" },
      { email: "admin@example.com", password: "secret", press: "注册", tip: "未知错误", spinner: true },
    ],
  };
  for (const [address, steps] of Object.entries(flows)) {
    test(`${address}: empty fields are caught and a filled form ends in a failure tip`, async () => {
      const { app } = ctx;
      await app.navigate(`${origin}${address}`);
      await ready(app);
      if (address === "/login") await shoot(app, "sign-in");
      for (const step of steps) {
        // A fresh toast for each step, so a tip that repeats the last one is still seen.
        await until(() => app.exec(() => !document.querySelector("body > * .bg-black.text-white")), { what: "the toast to go" });
        await takeTips(app);
        await takeSpinnerPeriods(app);
        if (step.email) await typeInto(app, await field(app, "email"), step.email);
        if (step.password) await typeInto(app, await field(app, "password"), step.password);
        if (step.press) await press(app, step.press);
        const periods = [];
        if (step.spinner) {
          await until(async () => {
            periods.push(...(await takeSpinnerPeriods(app)));
            return periods.length > 0;
          }, { what: "the request to end" });
          assert.ok(periods[0] >= 790, `the spinner showed ${periods[0]} ms`);
        }
        // Tips given within one moment end on the one the user reads.
        const seen = await tipsUntil(app, step.tip);
        seen.push(...(await takeTips(app)));
        assert.equal(seen.at(-1), step.tip, `tips: ${JSON.stringify(seen)}`);
        periods.push(...(await takeSpinnerPeriods(app)));
        // The press shows the spinner while it runs; only a sent request keeps it up 800 ms.
        if (step.spinner) assert.equal(periods.length, 1, `spinner periods ${periods}`);
        else assert.ok(periods.every((p) => p < 790), `spinner periods ${periods}: nothing is sent for an empty field`);
      }
      const values = await app.exec(() => Array.from(document.querySelectorAll("input"), (i) => i.value));
      assert.deepEqual(values, ["admin@example.com", "secret"], "the typed values stay after a failure");
      assert.equal(await app.exec(() => location.pathname), address, "a failed sign-in stays on its screen");
    });
  }
});
