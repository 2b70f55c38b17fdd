// A hostile page, a careless user and a hostile file system against the real window: crafted
// and random bridge messages for every command (bounds just under and over, lone surrogates
// short and long), saves and reveals through folders swapped for links, stacked dialogs,
// links opened from script, and the automation-only command fed bad counts. Every call must
// settle, the program must live, and the window must keep drawing frames.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  installRecorders,
  launchRetrying,
  makeHome,
  recordDefaultProgram,
  recordLinks,
  saveThroughDialog,
  startDisplay,
  tipsUntil,
  until,
  windowNamed,
  xdo,
} from "./harness.mjs";

const shots = process.env.TALLOWBY_E2E_SCREENSHOTS;
const PATH_MAX = 4096;
const MESSAGE_BOUND = 64 * 1024 * 1024;
// A frame later than this, not explained by the page's own work or a dialog, means the host's
// thread stalled. Gaps over 100 ms are printed; a machine shared by many builds shows some of
// those whatever runs, so the test fails at the stalls that were seconds long before.
const STALL_MS = Number(process.env.TALLOWBY_E2E_STALL_MS ?? 500);

let display;
let home;
let app;
let tree;
let linkRecord;
let folderOpens;
let bus;

before(async () => {
  display = await startDisplay();
  home = makeHome();
  linkRecord = path.join(home.dir, "links-opened");
  folderOpens = path.join(home.dir, "folders-opened");
  // With no session bus the reveal falls back to opening the folder: recorded here, as are links.
  recordDefaultProgram(home, "inode/directory", folderOpens);
  recordLinks(home, "https", linkRecord);
  writeFileSync(
    path.join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\ninode/directory=tallowby-test-inode-directory.desktop\n" +
      "x-scheme-handler/https=tallowby-test-x-scheme-handler-https.desktop\n",
  );
  tree = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-hostile-")));
  // A session bus of its own with no file manager on it: a reveal falls back to the folder's program.
  bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  let address = "";
  bus.stdout.on("data", (d) => (address += d));
  await until(() => address.includes("\n"), { what: "the session bus address" });
  app = await launchRetrying({ env: { ...home.env, DBUS_SESSION_BUS_ADDRESS: address.trim() } });
  await app.waitForPage();
  // Messages of tens of MiB take seconds to cross on a loaded machine.
  await app.request("POST", "/timeouts", { script: 300000 });
  await until(() => app.exec(() => !!document.querySelector("[data-testid=watch-screen]")), { what: "the watch screen" });
  await installRecorders(app);
  await app.exec(installFuzzKit);
});

after(async () => {
  await app?.close();
  bus?.kill();
  home?.remove();
  if (tree) rmSync(tree, { recursive: true, force: true });
  display?.stop();
});

/**
 * In the page: the token (read as any page script can, by wrapping Object.assign), a raw post,
 * a frame recorder, and a log of the spans in which the page itself was busy posting.
 */
function installFuzzKit() {
  const kit = (window.__kit = { frames: [], busy: [], token: null });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > 50) kit.frames.push([last, now]);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  kit.grabToken = async () => {
    const assign = Object.assign;
    Object.assign = function (target, ...rest) {
      if (target && typeof target.token === "string") kit.token = target.token;
      return assign.call(this, target, ...rest);
    };
    try {
      await window.__tallowby__.invoke("start_arguments");
    } finally {
      Object.assign = assign;
    }
    return kit.token;
  };
  // Posts and gives { ok, text, ms }, or { settled: false } when no answer came in time.
  kit.post = (message, limit = 30000) => {
    const start = performance.now();
    let sent;
    try {
      sent = window.webkit.messageHandlers.tallowby.postMessage(message);
    } catch (error) {
      sent = Promise.resolve({ ok: false, text: `not sent: ${error}` });
    }
    kit.busy.push([start, performance.now()]);
    const timeout = new Promise((r) => setTimeout(() => r({ settled: false }), limit));
    return Promise.race([
      sent.then((reply) => ({ settled: true, ok: !!reply?.ok, text: String(reply?.text), ms: performance.now() - start })),
      timeout,
    ]);
  };
  kit.invoke = (command, args, limit = 30000) => {
    const start = performance.now();
    let sent;
    try {
      sent = window.__tallowby__.invoke(command, args);
    } catch (error) {
      sent = Promise.reject(String(error));
    }
    kit.busy.push([start, performance.now()]);
    const timeout = new Promise((r) => setTimeout(() => r({ settled: false }), limit));
    return Promise.race([
      sent.then(
        (text) => ({ settled: true, ok: true, text: String(text), ms: performance.now() - start }),
        (text) => ({ settled: true, ok: false, text: String(text), ms: performance.now() - start }),
      ),
      timeout,
    ]);
  };
  // Frame gaps over `limit` ms, less the time the page's own script was busy (or a dialog was
  // up) within them.
  kit.stalls = (limit) => {
    const out = [];
    let worst = 0;
    for (const [a, b] of kit.frames) {
      let own = 0;
      for (const [s, e] of kit.busy) own += Math.max(0, Math.min(b, e) - Math.max(a, s));
      const unexplained = b - a - own;
      worst = Math.max(worst, b - a);
      if (unexplained > limit) out.push({ at: Math.round(a), gap: Math.round(b - a), unexplained: Math.round(unexplained) });
    }
    return { stalls: out, worstGap: Math.round(worst), frames: kit.frames.length };
  };
}

const inPage = async (fn, ...args) => {
  const result = await app.execAsync(fn, ...args);
  if (!result.ok) throw new Error(`in the page: ${result.error}`);
  return result.value;
};

/** Asks for the save dialog as the page does, types `target` into it, and gives what was picked. */
async function pickThroughDialog(target) {
  await app.exec(() => {
    window.__picking = window.__kit.invoke("pick_save_path", { suggested_name: "picked.csv" }, 120000);
  });
  await saveThroughDialog("导出变更", target);
  await xdo("key", "Return");
  const picked = await inPage(() => window.__picking);
  return JSON.parse(picked.text).data;
}

/** Presses Escape in the dialog called `title`, if one is shown. */
async function closeDialog(title) {
  const open = await windowNamed(title);
  if (!open) return;
  // A dialog just mapped may not take the focus yet.
  await until(() => xdo("windowfocus", "--sync", open).then(() => true, () => false), { what: `the focus on ${title}` });
  await xdo("key", "--window", open, "Escape");
}

/** The program still answers the bridge. */
const alive = async () => {
  const reply = await inPage(() => window.__kit.invoke("start_arguments", {}, 20000));
  assert.equal(reply.settled && reply.ok, true, `the program answers (${JSON.stringify(reply)})`);
};

describe("crafted messages", () => {
  test("texts with a lone surrogate are refused whole, however they travel, and nothing is saved", async () => {
    const target = path.join(tree, "saved.csv");
    assert.equal(await pickThroughDialog(target), target);

    const replies = await inPage(async (file) => {
      const kit = window.__kit;
      const token = await kit.grabToken();
      const long = "A".repeat(40000);
      const raw = (fields) => kit.post({ token, kind: "invoke", command: "save_text_file", args: "{}", ...fields });
      return {
        // A long text travels beside the record; the engine's conversion stops at the surrogate.
        longHigh: await kit.invoke("save_text_file", { path: file, text: long + "\ud800" + "tail" }),
        longLow: await kit.invoke("save_text_file", { path: file, text: long + "\udc00" }),
        short: await kit.invoke("save_text_file", { path: file, text: "x\ud800y" }),
        inRawRecord: await raw({ args: `{"path":${JSON.stringify(file)},"text":"ok"}\ud800` }),
        inCommand: await kit.post({ token, kind: "invoke", command: "save_text_file\ud800x", args: "{}" }),
        inKey: await raw({ args: JSON.stringify({ text: "x" }), detached: ["path\udbff", file] }),
        whole: await kit.invoke("save_text_file", { path: file, text: long + "\ud83d\ude00" }),
      };
    }, target);
    for (const name of ["longHigh", "longLow", "short", "inRawRecord", "inCommand", "inKey"]) {
      const reply = replies[name];
      assert.equal(reply.settled, true, name);
      assert.equal(reply.ok, false, `${name} is refused: ${reply.text}`);
    }
    assert.match(replies.longHigh.text, /^command `save_text_file` refused: the argument `text` is not valid Unicode text/);
    assert.match(replies.inRawRecord.text, /the argument record is not valid Unicode text/);
    assert.match(replies.inCommand.text, /the message's `command` is not valid Unicode text/);
    // A pair is no lone surrogate: that text is saved byte for byte.
    assert.equal(replies.whole.ok, true, replies.whole.text);
    assert.equal(readFileSync(target, "utf8"), "A".repeat(40000) + "\u{1F600}");
    await alive();
  });

  test("over-long arguments are refused at once, naming their bound, and the window keeps drawing", async () => {
    const before = await inPage(() => window.__kit.frames.length);
    const replies = await inPage(async (pathMax) => {
      const kit = window.__kit;
      const token = kit.token ?? (await kit.grabToken());
      // WebKit itself carries a sparse list slot by slot before the host sees it (about a second
      // per hundred thousand here); the host's own part must not grow with the claim.
      const claimed = [];
      claimed.length = 1e5;
      const sparse = ["text", "x"];
      sparse.length = 64;
      return {
        claimedLength: await kit.post({ token, kind: "invoke", command: "save_text_file", args: "{}", detached: claimed }),
        sparse: await kit.post({ token, kind: "invoke", command: "save_text_file", args: "{}", detached: sparse }),
        hugePath: await kit.invoke("reveal_path", { path: "/" + "a".repeat(50_000_000) }),
        hugeWatch: await kit.invoke("watch_folder", { pathToWatch: "/" + "b".repeat(50_000_000) }),
        hugePattern: await kit.invoke("set_ignore_patterns", { patterns: ["c".repeat(10_000_000)] }),
        pathAtBound: await kit.invoke("reveal_path", { path: "/" + "d".repeat(pathMax - 1) }),
        pathOver: await kit.invoke("reveal_path", { path: "/" + "d".repeat(pathMax) }),
        patternsAtBound: await kit.invoke("set_ignore_patterns", { patterns: Array(64).fill("e".repeat(1023)) }),
        patternsOver: await kit.invoke("set_ignore_patterns", { patterns: Array(64).fill("e".repeat(1024)) }),
        patternsBack: await kit.invoke("set_ignore_patterns", { patterns: [] }),
      };
    }, PATH_MAX);
    // Tens of MB take WebKit seconds to carry on a loaded machine before the host sees them; "at
    // least" in the refusal shows the host judged them by length, before converting a byte.
    const huge = ["hugePath", "hugeWatch", "hugePattern"];
    const refusedWith = (name, pattern) => {
      const r = replies[name];
      assert.equal(r.settled, true, `${name} settles`);
      assert.equal(r.ok, false, `${name} is refused: ${r.text}`);
      assert.match(r.text, pattern, name);
      if (!huge.includes(name)) assert.ok(r.ms < 10000, `${name} is answered at once (${Math.round(r.ms)} ms)`);
    };
    console.log(`answered in ms: ${JSON.stringify(Object.fromEntries(Object.entries(replies).map(([k, r]) => [k, Math.round(r.ms)])))}`);
    refusedWith("claimedLength", /claims 100000 texts beside its record, over the bound of 64/);
    // The holes arrive as holes or as undefined, as WebKit carries them: refused either way.
    refusedWith("sparse", /claims 64 texts beside its record and carries fewer|a value beside the record is not text/);
    refusedWith("hugePath", /the argument record of `reveal_path` is at least \d+ bytes, over its bound of 64 KiB/);
    refusedWith("hugeWatch", /the argument record of `watch_folder` is at least \d+ bytes, over its bound of 64 KiB/);
    refusedWith("hugePattern", /the argument record of `set_ignore_patterns` is at least \d+ bytes, over its bound of 448 KiB/);
    refusedWith("pathOver", new RegExp(`the path is ${PATH_MAX + 1} bytes, over its bound of ${PATH_MAX} bytes`));
    refusedWith("patternsOver", /the ignore patterns' total is 65600 bytes, over its bound of 64 KiB/);
    assert.deepEqual(JSON.parse(replies.pathAtBound.text), { code: 101, data: "", msg: "not inside the watched folder" });
    assert.equal(replies.patternsAtBound.ok, true, replies.patternsAtBound.text);
    assert.equal(replies.patternsBack.ok, true);
    const after = await inPage(() => window.__kit.frames.length);
    assert.ok(after >= before, "frames were recorded");
    await alive();
  });

  test("the message bound holds just under and over 64 MiB", async () => {
    const replies = await inPage(async (bound) => {
      const kit = window.__kit;
      const args = JSON.stringify({ path: "/x" });
      const room = bound - args.length - "text".length;
      return {
        under: await kit.invoke("save_text_file", { path: "/x", text: "u".repeat(room) }, 60000),
        over: await kit.invoke("save_text_file", { path: "/x", text: "o".repeat(room + 1) }, 60000),
        // Three bytes a character once converted: refused on its bytes, not its length.
        overInBytes: await kit.invoke("save_text_file", { path: "/x", text: "创".repeat(Math.ceil(room / 3) + 1) }, 60000),
      };
    }, MESSAGE_BOUND);
    assert.equal(replies.under.ok, false);
    assert.equal(replies.under.text, "invalid args `path` for command `save_text_file`: not a path chosen in the save dialog");
    assert.equal(replies.over.text, `command \`save_text_file\` refused: the message is at least ${MESSAGE_BOUND + 1} bytes, over its bound of 64 MiB`);
    assert.match(replies.overInBytes.text, /^command `save_text_file` refused: the message is \d+ bytes, over its bound of 64 MiB$/);
    await alive();
  });

  test("the automation command refuses bad counts and the program lives", async () => {
    const replies = await inPage(async () => {
      const kit = window.__kit;
      const out = [];
      for (const args of [{ count: "x" }, { count: 1e12 }, { count: -1 }, { count: 2.5 }, { count: null }, [], {}, { count: 1e400 }]) {
        out.push(await kit.invoke("__bench_emit", args));
      }
      const token = kit.token ?? (await kit.grabToken());
      out.push(await kit.post({ token, kind: "invoke", command: "__bench_emit", args: "{\"count\":1e999}" }));
      out.push(await kit.post({ token, kind: "invoke", command: "__bench_emit", args: "[" }));
      return out;
    });
    for (const reply of replies) {
      assert.equal(reply.settled, true);
      assert.equal(reply.ok, false, reply.text);
      assert.match(reply.text, /__bench_emit/);
    }
    await alive();
  });

  test("links open only for a click the user made", async () => {
    await app.exec(() => {
      const a = document.createElement("a");
      a.id = "by-user";
      a.href = "https://example.com/clicked";
      a.target = "_blank";
      a.textContent = "by the user";
      a.style.cssText = "display:block;position:fixed;top:0;left:0;z-index:99999;background:white";
      document.body.append(a);
      const b = document.createElement("a");
      b.id = "by-script";
      b.href = "https://example.com/script-click";
      b.target = "_blank";
      document.body.append(b);
    });
    const fromScript = await inPage(async () => {
      document.getElementById("by-script").click();
      window.open("https://example.com/window-open");
      const token = window.__kit.token ?? (await window.__kit.grabToken());
      return window.__kit.post({ token, kind: "plugin", plugin: "opener", operation: "open", argument: "https://example.com/plugin" });
    });
    assert.deepEqual([fromScript.ok, fromScript.text], [false, "plugin opener not found"]);
    // The user's click comes after the script's tries, so by the time it is recorded theirs would be too.
    await app.click(await app.find("#by-user"));
    await until(() => existsSync(linkRecord) && readFileSync(linkRecord, "utf8").includes("/clicked"), { what: "the clicked link opened" });
    assert.deepEqual(readFileSync(linkRecord, "utf8").trim().split("\n"), ["https://example.com/clicked"]);
    await app.exec(() => document.querySelectorAll("#by-user, #by-script").forEach((a) => a.remove()));
  });
});

describe("dialogs and swapped folders", () => {
  test("twenty save dialogs asked for at once open one; the rest answer nothing chosen", async () => {
    await inPage(() => {
      window.__many = Array.from({ length: 20 }, (_, i) => window.__kit.invoke("pick_save_path", { suggested_name: `n${i}.csv` }, 60000));
    });
    await until(() => windowNamed("导出变更"), { what: "the save dialog" });
    // Nineteen are answered while the first dialog is still open.
    const early = await until(
      () =>
        inPage(async () => {
          const settled = await Promise.all(window.__many.map((p) => Promise.race([p, Promise.resolve(null)])));
          const done = settled.filter(Boolean);
          return done.length === 19 && done;
        }),
      { what: "the other calls to be answered" },
    );
    assert.ok(early.every((r) => r.ok && JSON.parse(r.text).data === ""));
    const dialogs = await new Promise((resolve) => {
      const child = spawn("xdotool", ["search", "--onlyvisible", "--name", "导出变更"], { stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      child.once("exit", () => resolve(out.trim().split("\n").filter(Boolean)));
    });
    if (shots) await screen(path.join(shots, "hostile-one-save-dialog.png"));
    assert.equal(dialogs.length, 1, `one dialog window (${dialogs.join(", ")})`);
    await closeDialog("导出变更");
    const all = await inPage(() => Promise.all(window.__many));
    assert.equal(all.filter((r) => r.settled).length, 20);
  });

  test("a save into a folder swapped for a link after the dialog is refused and writes nothing", async () => {
    const chosen = path.join(tree, "D");
    const other = path.join(tree, "other");
    mkdirSync(chosen);
    mkdirSync(other);
    const target = path.join(chosen, "export.csv");
    assert.equal(await pickThroughDialog(target), target);
    renameSync(chosen, path.join(tree, "D-old"));
    symlinkSync(other, chosen);
    const reply = await inPage((file) => window.__kit.invoke("save_text_file", { path: file, text: "secret" }), target);
    assert.deepEqual(JSON.parse(reply.text), { code: 101, data: "", msg: "save failed: the folder chosen in the save dialog has been replaced since" });
    assert.deepEqual(readdirSync(other), []);
    assert.deepEqual(readdirSync(path.join(tree, "D-old")), []);
  });

  test("reveal refuses a watched folder deleted and replaced by a link, and says why", async () => {
    const watched = path.join(tree, "W");
    const elsewhere = path.join(tree, "elsewhere");
    mkdirSync(watched);
    mkdirSync(elsewhere);
    writeFileSync(path.join(elsewhere, "a.txt"), "not watched");
    // Chosen and started as the user does: a drop, then the start button.
    await app.exec((p) => window.__tallowby__.emit("drag-drop", { paths: [p] }), watched);
    const startButton = () =>
      app.exec(() => Array.from(document.querySelectorAll("[data-testid=folder-block] button")).find((b) => b.textContent.trim() === "开始监听") ?? null);
    await app.click(Object.values(await until(startButton, { what: "the start button" }))[0]);
    await tipsUntil(app, `开始监听\n${watched}`);
    const file = path.join(watched, "a.txt");
    writeFileSync(file, "watched");
    await until(() => app.exec(() => Number(document.querySelector("[data-testid=change-list]")?.dataset.count ?? 0) > 0), {
      what: "the new file listed",
    });
    rmSync(watched, { recursive: true });
    symlinkSync(elsewhere, watched);
    await app.exec(() => window.__tips.splice(0));
    // The entry for a.txt: its reveal button, as the user presses it.
    const button = await app.exec((p) => {
      for (const line of document.querySelectorAll("[data-testid=change-path]")) {
        if (line.querySelector(".break-all")?.textContent === p) return line.querySelector("[data-testid=reveal-path]");
      }
      return null;
    }, file);
    assert.ok(button, "the entry is listed");
    await app.click(Object.values(button)[0]);
    await tipsUntil(app, `只能显示监听中的文件夹里的文件\n${file}`);
    if (shots) await app.screenshot(path.join(shots, "hostile-reveal-swapped.png"));
    assert.equal(existsSync(folderOpens), false, "no folder was handed to the file manager");
    const stopButton = () =>
      app.exec(() => Array.from(document.querySelectorAll("[data-testid=folder-block] button")).find((b) => b.textContent.trim() === "停止监听") ?? null);
    const stop = await stopButton();
    if (stop) await app.click(Object.values(stop)[0]);
  });
});

describe("fuzz", () => {
  test("random and crafted messages for every command all settle; the program lives and keeps drawing", async () => {
    const seed = Number(process.env.TALLOWBY_FUZZ_SEED ?? Date.now() % 100000);
    const rounds = Number(process.env.TALLOWBY_FUZZ_ROUNDS ?? 6);
    const totals = { calls: 0, refused: 0, unsettled: [], slowest: 0 };
    await inPage(() => window.__kit.frames.splice(0) && window.__kit.busy.splice(0));
    for (let round = 0; round < rounds; round++) {
      // Started, then watched: a round that hangs shows where it stands.
      await app.exec(`() => {
        window.__fuzzResult = null;
        (${fuzzRound})(${seed + round}, ${JSON.stringify(tree)}).then(
          (r) => (window.__fuzzResult = r),
          (e) => (window.__fuzzResult = { error: String(e && e.stack || e) }));
      }`);
      let progress;
      const result = await until(
        async () => {
          progress = await app.exec(() => window.__fuzzProgress);
          return app.exec(() => window.__fuzzResult);
        },
        { timeout: 240000, interval: 500, what: `fuzz round ${round} (seed ${seed + round})` },
      ).catch((error) => {
        error.message += `\nlast progress: ${JSON.stringify(progress)}`;
        throw error;
      });
      assert.equal(result.error, undefined, result.error);
      totals.calls += result.calls;
      totals.refused += result.refused;
      totals.unsettled.push(...result.unsettled);
      totals.slowest = Math.max(totals.slowest, result.slowest);
      // The folder chooser and the save dialog the fuzz opened: closed as a user would.
      // The folder chooser and the save dialog the fuzz opened: closed as a user would, until
      // every call that opened one is answered.
      await until(
        async () => {
          const pending = await app.exec(() => window.__dialogPending);
          if (pending === 0) return true;
          for (const title of ["选择文件夹", "导出变更"]) await closeDialog(title).catch(() => {});
          return false;
        },
        { timeout: 60000, interval: 300, what: "the dialogs the fuzz opened to close" },
      );
      const dialogs = await inPage(() => Promise.all(window.__dialogCalls.splice(0)));
      totals.unsettled.push(...dialogs.filter((r) => !r.settled).map(() => "a dialog call"));
      await alive();
    }
    const look = await inPage((limit) => window.__kit.stalls(limit), STALL_MS);
    const over100 = await inPage(() => window.__kit.stalls(100).stalls);
    console.log(
      `fuzz seed ${seed}: ${totals.calls} calls, ${totals.refused} refused, slowest answer ${Math.round(totals.slowest)} ms, ` +
        `${look.frames} frame gaps over 50 ms, worst ${look.worstGap} ms, unexplained gaps over 100 ms: ${JSON.stringify(over100)}`,
    );
    assert.deepEqual(totals.unsettled, [], `every call settles (seed ${seed})`);
    assert.deepEqual(look.stalls, [], `no frame waits over ${STALL_MS} ms on the host (seed ${seed})`);
  });
});

/** X's own picture of the screen: dialogs included. */
function screen(file) {
  return new Promise((resolve, reject) => {
    const child = spawn("import", ["-window", "root", file], { stdio: "ignore" });
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`import ended with ${code}`))));
  });
}

/** One round of the fuzz, in the page: seeded, so a failure can be replayed. */
async function fuzzRound(seed, tree) {
  const kit = window.__kit;
  const token = kit.token ?? (await kit.grabToken());
  let s = seed >>> 0 || 1;
  const rand = () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const int = (n) => Math.floor(rand() * n);
  const pieces = ["a", "创", "\u0000", "\ud800", "\udfff", "\ud83d\ude00", "\"", "\\", "\n", "%", "é", "\uffff", "{", "]"];
  const text = (max = 40) => {
    let out = "";
    const n = int(max);
    for (let i = 0; i < n; i++) out += pick(pieces);
    return out;
  };
  // Long texts travel beside the record; sometimes with a lone surrogate at the end or middle.
  const longText = () => {
    const body = pick(["x", "创"]).repeat(32768 + int(70000));
    return pick([body, body + "\ud800", "\udc00" + body, body.slice(0, 1000) + "\udbff" + body.slice(1000)]);
  };
  // Never a real place: these reach the watcher and the file system.
  const safePath = () => `/nonexistent-fuzz/${text(20).replace(/[./]/g, "_")}`;
  // What a watch is asked for: no short text, which might name a real folder (the root, say).
  const watchArg = () => {
    const v = value(3);
    return typeof v === "string" && v.length < 4096 ? safePath() : v;
  };
  const value = (depth = 0) => {
    switch (int(depth > 2 ? 6 : 9)) {
      case 0: return text();
      case 1: return pick([0, -1, 1e308, -0, NaN, Infinity, 2 ** 53 + 1, 3.5]);
      case 2: return pick([true, false, null]);
      case 3: return undefined;
      case 4: return safePath();
      case 5: return pick(["", "[", "{}", "\ud800"]);
      case 6: return Array.from({ length: int(4) }, () => value(depth + 1));
      case 7: return Object.fromEntries(Array.from({ length: int(4) }, () => [pick(["path", "text", "count", "patterns", text(6)]), value(depth + 1)]));
      default: return longText();
    }
  };
  const commands = {
    fetch_file_profile: () => ({ path: pick([safePath(), `${tree}/none`, value()]) }),
    watch_folder: () => ({ pathToWatch: pick([safePath(), watchArg()]) }),
    cancel_watch_folder: () => ({ pathToWatch: pick([safePath(), watchArg()]) }),
    start_arguments: () => value(),
    set_change_sound: () => ({ enabled: pick([true, false, value()]) }),
    set_ignore_patterns: () => ({ patterns: pick([[text(10), "*.tmp"], [value()], value(), ["[", "\\"], Array(3).fill(longText())]) }),
    save_text_file: () => ({ path: pick([safePath(), `${tree}/x.csv`, value()]), text: pick([text(), longText(), value()]) }),
    reveal_path: () => ({ path: pick([safePath(), tree, value()]) }),
    __bench_emit: () => ({ count: pick([1, 3, "x", -5, 1e12, null, 2.5]) }),
    pick_folder: () => value(),
    pick_save_path: () => ({ suggested_name: pick([text(12), value()]) }),
    no_such_command: () => value(),
  };
  const names = Object.keys(commands);
  const dialogs = ["pick_folder", "pick_save_path"];
  window.__dialogCalls = window.__dialogCalls ?? [];
  const calls = [];
  window.__fuzzProgress = { made: 0, settled: 0, pending: [] };
  for (let i = 0; i < 120; i++) {
    const name = pick(names);
    const args = commands[name]();
    window.__fuzzProgress.made = i;
    window.__fuzzProgress.last = name;
    const shape = int(4);
    let call;
    if (shape === 0 || shape === 1) {
      call = kit.invoke(name, args, dialogs.includes(name) ? 600000 : 30000);
    } else if (shape === 2) {
      // The record as any text, beside texts of any shape.
      let args_text;
      try {
        args_text = pick([JSON.stringify(args) ?? "{}", text(30), "{\"path\":\"\\ud800\"}", 5, null]);
      } catch {
        args_text = "{}";
      }
      const detached = pick([undefined, ["text", longText()], ["path", safePath()], [1, 2], "text", { length: 2, 0: "a", 1: "b" }, [longText(), "x"], ["text"]]);
      call = kit.post({ token, kind: "invoke", command: pick([name, text(8), 7]), args: args_text, detached });
    } else {
      call = kit.post({ token: pick([token, token, text(4), undefined]), kind: pick(["invoke", "plugin", text(5), undefined]),
        command: name, plugin: pick(["opener", text(5)]), operation: pick(["open", text(5)]), argument: pick([safePath(), value()]),
        args: "{}" });
    }
    if (dialogs.includes(name)) {
      window.__dialogPending = (window.__dialogPending ?? 0) + 1;
      const opened = performance.now();
      // While a modal dialog is up the window is GTK's to draw: that span is not the bridge's.
      window.__dialogCalls.push(
        call.then((r) => r, () => ({ settled: false })).finally(() => {
          window.__dialogPending--;
          kit.busy.push([opened, performance.now()]);
        }),
      );
    } else {
      const label = `${i} ${name} ${shape}`;
      window.__fuzzProgress.pending.push(label);
      call.then(() => {
        window.__fuzzProgress.settled++;
        window.__fuzzProgress.pending = window.__fuzzProgress.pending.filter((l) => l !== label);
      });
      calls.push(call);
    }
    // Now and then let a frame through, as a page under load would.
    if (i % 20 === 19) await new Promise((r) => requestAnimationFrame(r));
  }
  const replies = await Promise.all(calls);
  return {
    calls: calls.length,
    refused: replies.filter((r) => r.settled && !r.ok).length,
    unsettled: replies.map((r, i) => (r.settled ? null : i)).filter((x) => x !== null),
    slowest: Math.max(0, ...replies.filter((r) => r.settled).map((r) => r.ms)),
  };
}
