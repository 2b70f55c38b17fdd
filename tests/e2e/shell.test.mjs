// The real window: page serving, the command bridge, host events, links, storage, start-up.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, renameSync, rmSync, appendFileSync, readFileSync, existsSync, mkdirSync, realpathSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App, makeHome, origin, recordLinks, runDirect, startDisplay, until } from "./harness.mjs";

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

describe("one window", () => {
  let home;
  let app;
  let tree;
  before(async () => {
    home = makeHome();
    tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-tree-")));
    app = await App.launch({ env: home.env });
    await app.waitForPage();
  });
  after(async () => {
    await app?.close();
    home?.remove();
    rmSync(tree, { recursive: true, force: true });
  });

  test("opens the page at the root with its script and style sheet", async () => {
    const page = await app.exec(() => ({
      loaded: performance.getEntriesByType("navigation")[0]?.name,
      title: document.title,
      root: document.getElementById("root")?.childElementCount ?? 0,
      sheets: Array.from(document.styleSheets).reduce((n, s) => n + s.cssRules.length, 0),
      crossorigin: Array.from(document.querySelectorAll("script[type=module],link[rel=stylesheet]")).every((e) =>
        e.hasAttribute("crossorigin"),
      ),
    }));
    assert.equal(page.loaded, `${origin}/`, "the window opens the root address");
    assert.equal(page.title, "Glimmerdock - Home", "the title follows the route the page opened");
    assert.ok(page.root > 0, "the module script rendered into #root");
    assert.ok(page.sheets > 0, "the style sheet loaded");
    assert.ok(page.crossorigin, "the built page marks its script and sheet crossorigin");
  });

  test("answers routes with the entry document and never serves a disk file", async () => {
    const result = await app.execAsync(async () => {
      const text = (p) => fetch(p).then((r) => r.text());
      const entry = await text("/index.html");
      const probes = [
        "/home/index",
        "/login",
        "/../../../../etc/passwd",
        "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/assets/..%2f..%2f..%2fetc%2fpasswd",
        "/index.html%00.png",
        "/etc/passwd?x=../../../etc/passwd",
        "/folder.png/..%2f..%2fetc/passwd",
      ];
      const answers = {};
      for (const p of probes) answers[p] = await text(p);
      const png = await fetch("/folder.png");
      return { entry, answers, pngType: png.headers.get("content-type"), pngSize: (await png.arrayBuffer()).byteLength };
    });
    assert.ok(result.ok, result.error);
    const { entry, answers, pngType, pngSize } = result.value;
    assert.match(entry, /<div id="root">/);
    for (const [probe, text] of Object.entries(answers)) {
      assert.equal(text, entry, `${probe} is answered with the entry document`);
      assert.doesNotMatch(text, /root:x:0:0/, `${probe} never reaches the disk`);
    }
    assert.equal(pngType, "image/png");
    assert.ok(pngSize > 100);
  });

  test("invoke answers with the host's reply text and rejects refusals with a bare text", async () => {
    const file = path.join(tree, "plain.txt");
    writeFileSync(file, "x");
    const calls = await app.execAsync(async (dir, file) => {
      const t = window.__tallowby__;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }));
      return {
        folder: await settle(t.invoke("fetch_file_profile", { path: dir })),
        file: await settle(t.invoke("fetch_file_profile", { path: file })),
        missing: await settle(t.invoke("fetch_file_profile", { path: dir + "/nope" })),
        extra: await settle(t.invoke("fetch_file_profile", { path: dir, extra: 1 })),
        watch: await settle(t.invoke("watch_folder", { pathToWatch: dir })),
        cancel: await settle(t.invoke("cancel_watch_folder", { pathToWatch: dir })),
        unknown: await settle(t.invoke("Watch_folder", { pathToWatch: dir })),
        missingKey: await settle(t.invoke("watch_folder", { path: dir })),
        notText: await settle(t.invoke("fetch_file_profile", { path: 5 })),
        huge: await settle(t.invoke("fetch_file_profile", { path: dir, n: 1e308 })),
        // Long texts travel beside the JSON record; the answers must be the record's all the same.
        shortNul: await settle(t.invoke("fetch_file_profile", { path: dir + "\u0000x" })),
        longNul: await settle(t.invoke("fetch_file_profile", { path: dir + "\u0000" + "x".repeat(40000) })),
        longExtra: await settle(t.invoke("fetch_file_profile", { path: dir, pad: "长".repeat(8000) + "x".repeat(24769) })),
        longNotText: await settle(t.invoke("fetch_file_profile", { path: 5, pad: "x".repeat(40000) })),
        shortArray: await settle(t.invoke("fetch_file_profile", ["x"])),
        longArray: await settle(t.invoke("fetch_file_profile", ["x".repeat(40000)])),
      };
    }, tree, file);
    assert.ok(calls.ok, calls.error);
    const c = calls.value;
    assert.deepEqual(c.folder, { ok: '{"code":0,"data":{"file_type":"Directory"},"msg":""}' });
    assert.deepEqual(c.file, { ok: '{"code":0,"data":{"file_type":"File"},"msg":""}' });
    assert.deepEqual(c.missing, { ok: '{"code":101,"data":null,"msg":"file not existing"}' });
    assert.deepEqual(c.extra, c.folder);
    assert.deepEqual(c.watch, { ok: '{"code":0,"data":"","msg":""}' });
    assert.deepEqual(c.cancel, { ok: '{"code":0,"data":"","msg":""}' });
    assert.deepEqual(c.unknown, { err: "Command Watch_folder not found", type: "string" });
    assert.deepEqual(c.missingKey, {
      err: "invalid args `pathToWatch` for command `watch_folder`: command watch_folder missing required key pathToWatch",
      type: "string",
    });
    assert.equal(c.notText.type, "string");
    assert.match(c.notText.err, /^invalid args `path` for command `fetch_file_profile`: /);
    assert.deepEqual(c.huge, c.folder);
    // A path that long is none: refused by its bound, the NUL kept (it is counted).
    assert.equal(c.longNul.err, "invalid args `path` for command `fetch_file_profile`: the path is " +
      `${Buffer.byteLength(tree) + 40001} bytes, over its bound of 4096 bytes`);
    assert.deepEqual(c.longExtra, c.folder);
    assert.deepEqual(c.longNotText, c.notText);
    assert.equal(c.shortArray.type, "string");
    assert.deepEqual(c.longArray, c.shortArray);
  });

  test("two calls in flight each get their own answer", async () => {
    const result = await app.execAsync(async (dir) => {
      const t = window.__tallowby__;
      const calls = [];
      for (let i = 0; i < 20; i++) {
        calls.push(t.invoke(i % 2 ? "watch_folder" : "fetch_file_profile", i % 2 ? { pathToWatch: dir } : { path: dir + "/n" + i }));
      }
      return Promise.all(calls);
    }, tree);
    assert.ok(result.ok, result.error);
    result.value.forEach((reply, i) =>
      assert.equal(reply, i % 2 ? '{"code":0,"data":"","msg":""}' : '{"code":101,"data":null,"msg":"file not existing"}'),
    );
    await app.execAsync((dir) => window.__tallowby__.invoke("cancel_watch_folder", { pathToWatch: dir }), tree);
  });

  test("changes in a watched folder reach a page listener in order", async () => {
    const dir = path.join(tree, "watched");
    mkdirSync(dir);
    const started = await app.execAsync(async (dir) => {
      window.__seen = [];
      window.__unlisten = await window.__tallowby__.listen("data", (e) => window.__seen.push(e));
      return window.__tallowby__.invoke("watch_folder", { pathToWatch: dir });
    }, dir);
    assert.deepEqual(started, { ok: true, value: '{"code":0,"data":"","msg":""}' });

    const a = path.join(dir, "a.txt");
    const b = path.join(dir, "b.txt");
    writeFileSync(a, "");
    appendFileSync(a, "more");
    renameSync(a, b);
    rmSync(b);
    const seen = await until(
      async () => {
        const s = await app.exec(() => window.__seen);
        return s.some((e) => e.payload.change_type === "删除文件/文件夹") ? s : null;
      },
      { what: "the delete to arrive" },
    );
    for (const e of seen) assert.equal(e.event, "data");
    const labels = seen.map((e) => `${e.payload.change_type}|${e.payload.paths.join(",")}`);
    const order = [
      `创建文件/文件夹|${a}`,
      `修改文件|${a}`,
      `|${a}`,
      `修改文件名称|${b}`,
      `删除文件/文件夹|${b}`,
    ];
    let at = -1;
    for (const want of order) {
      const found = labels.indexOf(want, at + 1);
      assert.ok(found > at, `${want} arrives after what came before it; got ${JSON.stringify(labels)}`);
      at = found;
    }
    await app.execAsync(async (dir) => {
      window.__unlisten();
      return window.__tallowby__.invoke("cancel_watch_folder", { pathToWatch: dir });
    }, dir);
  });

  test("a burst of changes arrives complete and in order", async () => {
    const dir = path.join(tree, "burst");
    mkdirSync(dir);
    const count = 5000;
    await app.execAsync(async (dir) => {
      window.__creates = [];
      window.__stopBurst = await window.__tallowby__.listen("data", (e) => {
        if (e.payload.change_type === "创建文件/文件夹") window.__creates.push(e.payload.paths[0]);
      });
      return window.__tallowby__.invoke("watch_folder", { pathToWatch: dir });
    }, dir);
    const names = Array.from({ length: count }, (_, i) => path.join(dir, `f${i}`));
    for (const name of names) writeFileSync(name, "");
    const got = await until(
      async () => {
        const n = await app.exec(() => window.__creates.length);
        return n >= count ? app.exec(() => window.__creates) : null;
      },
      { what: `${count} creations`, timeout: 60000, interval: 200 },
    );
    assert.deepEqual(got, names);
    await app.execAsync(async (dir) => {
      window.__stopBurst();
      return window.__tallowby__.invoke("cancel_watch_folder", { pathToWatch: dir });
    }, dir);
  });

  test("emit reaches the page's own listeners, and un-listening stops them", async () => {
    const result = await app.execAsync(async () => {
      const got = [];
      const stop = await window.__tallowby__.listen("ping", (e) => got.push(e.payload));
      await window.__tallowby__.emit("ping", { n: 1 });
      stop();
      await window.__tallowby__.emit("ping", { n: 2 });
      return got;
    });
    assert.deepEqual(result, { ok: true, value: [{ n: 1 }] });
  });

  test("the bridge answers only messages from its own script", async () => {
    const result = await app.execAsync(() =>
      window.webkit.messageHandlers.tallowby.postMessage({ kind: "invoke", command: "fetch_file_profile", args: '{"path":"/"}' }),
    );
    assert.deepEqual(result, { ok: true, value: { ok: false, text: "the host answers only its own page" } });
  });

  test("other origins never load, in the window or in a frame", async () => {
    await app.exec(() => {
      const frame = document.createElement("iframe");
      frame.id = "probe";
      frame.src = "https://example.invalid/";
      document.body.appendChild(frame);
      location.href = "https://example.invalid/elsewhere";
    });
    // Give the refused navigations time to be decided, then the page is still ours.
    const before = await app.url();
    await app.execAsync(() => new Promise((r) => setTimeout(r, 500)));
    assert.ok(before.startsWith(`${origin}/`), before);
    assert.equal(await app.url(), before);
    const frameUrl = await app.exec(() => {
      try {
        return document.getElementById("probe").contentWindow.location.href;
      } catch {
        return "cross-origin";
      }
    });
    assert.notEqual(frameUrl, "cross-origin");
    assert.ok(!String(frameUrl).startsWith("https:"), `the frame stayed empty (${frameUrl})`);
    await app.exec(() => document.getElementById("probe").remove());
  });
});

describe("links", () => {
  test("web links go to the default browser and the page stays; file links go nowhere", async () => {
    const home = makeHome();
    const record = path.join(home.dir, "opened.txt");
    recordLinks(home, "https", record);
    const app = await App.launch({ env: home.env });
    try {
      await app.waitForPage();
      await app.exec(() => {
        const add = (id, href, target) => {
          const a = document.createElement("a");
          a.id = id;
          a.href = href;
          if (target) a.target = target;
          const inner = document.createElement("span");
          inner.textContent = id;
          a.appendChild(inner);
          a.style.display = "block";
          document.body.prepend(a);
        };
        add("file", "file:///etc/hostname", "_blank");
        add("same", "https://example.com/same-tab");
        add("web", "https://example.com/path?q=1", "_blank");
      });
      const page = await app.url();
      await app.click(await app.find("#web span"));
      await until(() => existsSync(record) && readFileSync(record, "utf8").includes("https://example.com/path?q=1"), {
        what: "the default https handler to be called",
      });
      // Without target="_blank" the page would navigate away; another origin never loads here,
      // so the address goes to the browser instead.
      await app.click(await app.find("#same"));
      await until(() => readFileSync(record, "utf8").includes("https://example.com/same-tab"), {
        what: "the same-tab link to reach the browser",
      });
      await app.click(await app.find("#file"));
      await app.execAsync(() => new Promise((r) => setTimeout(r, 500)));
      assert.deepEqual(readFileSync(record, "utf8").trim().split("\n"), [
        "https://example.com/path?q=1",
        "https://example.com/same-tab",
      ]);
      assert.equal(await app.url(), page, "the page stays where it is");
    } finally {
      await app.close();
      home.remove();
    }
  });
});

describe("storage", () => {
  test("localStorage survives closing and starting the program again", async () => {
    const home = makeHome();
    try {
      const first = await App.launch({ env: home.env });
      await first.waitForPage();
      await first.exec(() => localStorage.setItem("e2e-probe", "kept 保存"));
      await first.close();
      const second = await App.launch({ env: home.env });
      try {
        await second.waitForPage();
        assert.equal(await second.exec(() => localStorage.getItem("e2e-probe")), "kept 保存");
      } finally {
        await second.close();
      }
    } finally {
      home.remove();
    }
  });
});

describe("closing", () => {
  test("closing the window ends the program at once while a folder is watched and a chime plays", async () => {
    const home = makeHome();
    const dir = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-close-")));
    const sound = path.join(home.dir, "sound.raw");
    // SDL's disk driver stands in for a sound card, so a chime really plays.
    const app = await App.launch({ env: { ...home.env, SDL_AUDIODRIVER: "disk", SDL_DISKAUDIOFILE: sound } });
    try {
      await app.waitForPage();
      const started = await app.execAsync((dir) => window.__tallowby__.invoke("watch_folder", { pathToWatch: dir }), dir);
      assert.deepEqual(started, { ok: true, value: '{"code":0,"data":"","msg":""}' });
      writeFileSync(path.join(dir, "chime.txt"), "x");
      await until(() => existsSync(sound) && readFileSync(sound).length > 0, { what: "the chime to start" });
      assert.ok(app.pid, "the program was found");
      // WebDriver's close asks the window to close as its close button does.
      const closedAt = Date.now();
      await app.request("DELETE", "/window").catch(() => {});
      await until(
        () => {
          try {
            process.kill(app.pid, 0);
            return false;
          } catch {
            return true;
          }
        },
        { what: "the program to end", timeout: 5000, interval: 10 },
      );
      assert.ok(Date.now() - closedAt < 2000, `ended ${Date.now() - closedAt} ms after the close`);
    } finally {
      await app.close();
      home.remove();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("start-up failures", () => {
  test("a watcher that cannot be created ends start-up with status 101", async () => {
    const result = await runDirect({ shellPrefix: "ulimit -n 4;" });
    assert.equal(result.code, 101, result.stderr);
    assert.match(result.stderr, /\S/);
  });

  test("no display ends start-up with status 101 and says why", async () => {
    const result = await runDirect({ env: { DISPLAY: "", WAYLAND_DISPLAY: "" } });
    assert.equal(result.code, 101, result.stderr);
    assert.match(result.stderr, /display/);
  });
});
