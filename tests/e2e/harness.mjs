// Drives the real tallowby window under Xvfb through WebKitWebDriver, over the W3C WebDriver
// protocol. Each launch gets its own driver, so each can give the program its own environment.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");
export const binary = process.env.TALLOWBY_E2E_BINARY ?? path.join(repo, "build/e2e/tallowby");
export const origin = "tallowby://localhost";

/** Waits for `check` to give a truthy value, polling, until the deadline. */
export async function until(check, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** One Xvfb for the whole run; DISPLAY is set for everything started afterwards. */
export async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  xvfb.stderr.on("data", (d) => (stderr += d));
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
  });
  process.env.DISPLAY = display;
  return {
    display,
    stop: () => xvfb.kill(),
  };
}

/** A private home for one launch: the web view's data and the desktop's handlers live here. */
export function makeHome() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tallowby-e2e-"));
  for (const sub of ["data", "cache", "config", "runtime"]) mkdirSync(path.join(dir, sub), { mode: 0o700 });
  return {
    dir,
    env: {
      XDG_DATA_HOME: path.join(dir, "data"),
      XDG_CACHE_HOME: path.join(dir, "cache"),
      XDG_CONFIG_HOME: path.join(dir, "config"),
      XDG_RUNTIME_DIR: path.join(dir, "runtime"),
      // WebKit's helper processes may still write the shader cache while the home goes away.
      MESA_SHADER_CACHE_DISABLE: "true",
    },
    remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
}

/** Makes a script that records the URIs it is given the home's default program for `mimeType`. */
export function recordDefaultProgram(home, mimeType, recordFile) {
  const apps = path.join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const name = `tallowby-test-${mimeType.replace(/[^a-z0-9]+/gi, "-")}`;
  const script = path.join(home.dir, name);
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${recordFile}'\n`, { mode: 0o755 });
  writeFileSync(
    path.join(apps, `${name}.desktop`),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${mimeType};\nNoDisplay=true\n`,
  );
  writeFileSync(path.join(home.env.XDG_CONFIG_HOME, "mimeapps.list"), `[Default Applications]\n${mimeType}=${name}.desktop\n`);
}

/** Points the desktop's default handler for `scheme` links at a script that records them. */
export const recordLinks = (home, scheme, recordFile) => recordDefaultProgram(home, `x-scheme-handler/${scheme}`, recordFile);

class WebDriverError extends Error {}

/** The pid of the program started with XDG_DATA_HOME `dataHome`, if it runs. */
export function findProgram(dataHome, program = binary) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      if (argv0 !== program) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) return Number(pid);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return null;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** A running tallowby window under WebDriver. */
export class App {
  static async launch({ env = {}, args = [], program = binary } = {}) {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let log = "";
    driver.stdout.on("data", (d) => (log += d));
    driver.stderr.on("data", (d) => (log += d));
    const base = `http://127.0.0.1:${port}`;
    await until(
      () => fetch(`${base}/status`).then((r) => r.ok, () => false),
      { what: "WebKitWebDriver to listen" },
    );
    const app = new App(base, driver, () => log);
    let created;
    try {
      created = await app.request("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args } } },
      });
    } catch (error) {
      // A driver left behind would outlive the run.
      driver.kill();
      throw error;
    }
    app.session = created.sessionId;
    app.pid = env.XDG_DATA_HOME ? findProgram(env.XDG_DATA_HOME, program) : null;
    return app;
  }

  constructor(base, driver, log) {
    this.base = base;
    this.driver = driver;
    this.log = log;
  }

  async request(method, route, body) {
    const url = route.startsWith("/session/") || route === "/session" ? `${this.base}${route}` : `${this.base}/session/${this.session}${route}`;
    const response = await fetch(url, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A window that never answers fails the test instead of hanging the run.
      signal: AbortSignal.timeout(90000),
    });
    const json = await response.json();
    if (!response.ok) {
      throw new WebDriverError(`${method} ${route}: ${json.value?.error}: ${json.value?.message}\n${this.log()}`);
    }
    return json.value;
  }

  /** Runs `fn` (a function or its source) in the page and gives its result. */
  exec(fn, ...args) {
    return this.request("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments);`, args });
  }

  /** Runs an async function in the page and gives what its promise resolves with. */
  execAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: typeof error === "string" ? error : String(error && error.message || error), type: typeof error }));`;
    return this.request("POST", "/execute/async", { script, args });
  }

  url() {
    return this.request("GET", "/url");
  }

  async navigate(to) {
    return this.request("POST", "/url", { url: to });
  }

  async find(css) {
    const found = await this.request("POST", "/element", { using: "css selector", value: css });
    return Object.values(found)[0];
  }

  click(element) {
    return this.request("POST", `/element/${element}/click`, {});
  }

  async screenshot(file) {
    const data = await this.request("GET", "/screenshot");
    writeFileSync(file, Buffer.from(data, "base64"));
  }

  /** A picture of the screen itself: no tip over it, no focus ring, and the last frame drawn. */
  async screenshotSettled(file) {
    await until(() => this.exec(() => !document.querySelector("body > * .bg-black.text-white")), { what: "the tip to go" });
    await this.exec(() => document.activeElement?.blur());
    // A fading tip leaves the document before its last frame reaches the screen.
    await this.execAsync(() => new Promise((r) => setTimeout(r, 400)));
    await this.screenshot(file);
  }

  async waitForPage() {
    await until(() => this.exec(() => document.readyState === "complete" && !!window.__tallowby__), {
      what: "the page to load",
    });
  }

  async close() {
    try {
      if (this.session) await this.request("DELETE", `/session/${this.session}`);
    } catch {
      // The window may already be gone; the driver goes either way.
    }
    this.driver.kill();
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once("exit", r)));
    // Closing the window ends the program; make sure, so no test sees the one before it.
    if (this.pid) {
      try {
        await until(() => !alive(this.pid), { timeout: 10000, what: `program ${this.pid} to end` });
      } catch (error) {
        process.kill(this.pid, "SIGKILL");
        throw error;
      }
    }
  }
}

/** Runs the program directly (no driver) and gives its exit status and output. */
export function runDirect({ env = {}, args = [], shellPrefix = "", timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const command = `${shellPrefix} exec "$0" "$@"`;
    const child = spawn("sh", ["-c", command, binary, ...args], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the program did not end within ${timeout} ms\n${stderr}`));
    }, timeout);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

/** Runs xdotool with the given arguments. */
export function xdo(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn("xdotool", args.map(String), { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${args.join(" ")}: ${err}`))));
  });
}

/** A window at (x, y) that drags `uris`; resolves once it is on screen. */
export async function startDragSource(x, y, uris) {
  const child = spawn(path.join(path.dirname(binary), "tallowby_drag_source"), [String(x), String(y), ...uris], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  await until(() => out.includes("ready"), { what: "the drag source window" });
  return {
    finishedCount: () => out.split("\n").filter((l) => l === "finished").length,
    stop: () => child.kill(),
  };
}

/** The element reference that WebDriver gives for a script's element result. */
export const elementId = (ref) => (ref ? Object.values(ref)[0] : null);

/** The first element matching `css` whose text is `text`, or null. */
export async function findByText(app, css, text) {
  const ref = await app.exec(
    (selector, wanted) => Array.from(document.querySelectorAll(selector)).find((e) => e.textContent.trim() === wanted) ?? null,
    css,
    text,
  );
  return elementId(ref);
}

/** Types `text` into an element as keystrokes ("\uE007" is Enter). */
export function typeInto(app, element, text) {
  return app.request("POST", `/element/${element}/value`, { text });
}

/**
 * Records in the page every text the toast shows (its lines joined by "\n") and every time the
 * button spinner comes and goes, so quick successions are not missed between polls.
 */
export function installRecorders(app) {
  return app.exec(() => {
    window.__tips = [];
    window.__spinner = [];
    let lastTip = "";
    let spinning = false;
    const look = () => {
      const boxes = document.querySelectorAll("body > * .bg-black.text-white");
      const box = boxes[boxes.length - 1];
      const tip = box ? Array.from(box.children, (c) => c.textContent).join("\n") : "";
      if (tip && tip !== lastTip) window.__tips.push(tip);
      lastTip = tip;
      const now = !!document.querySelector("[data-testid=button-spinner]");
      if (now !== spinning) window.__spinner.push({ on: now, at: performance.now() });
      spinning = now;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  });
}

/** The X window whose name is `name`, or null. */
export function windowNamed(name) {
  return new Promise((resolve) => {
    const child = spawn("xdotool", ["search", "--onlyvisible", "--name", name], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.once("exit", () => resolve(out.trim().split("\n").filter(Boolean).at(-1) ?? null));
  });
}

/** Types `target` into the save dialog called `title` and accepts it. */
export async function saveThroughDialog(title, target, { delay = 5 } = {}) {
  const dialog = await until(() => windowNamed(title), { what: "the save dialog" });
  await xdo("windowfocus", "--sync", dialog);
  await xdo("key", "--clearmodifiers", "ctrl+a");
  await xdo("type", "--delay", String(delay), target);
}

/** The toast texts recorded since the last call (see installRecorders). */
export const takeTips = (app) => app.exec(() => window.__tips.splice(0));

/** Waits until `check` holds for what `look` gives, and gives that; a time-out says what was seen last. */
export async function lookUntil(look, check, what) {
  let last;
  try {
    return await until(async () => {
      last = await look();
      return check(last) && last;
    }, { what });
  } catch (error) {
    error.message += `\nlast seen: ${JSON.stringify(last)}`;
    throw error;
  }
}

/** Waits until the toast has shown `tip` (lines joined by "\n") and gives every tip since the last look. */
export async function tipsUntil(app, tip, seen = []) {
  try {
    await until(async () => {
      seen.push(...(await takeTips(app)));
      return seen.includes(tip);
    }, { what: `the tip ${JSON.stringify(tip)}` });
  } catch (error) {
    error.message += `\ntips seen: ${JSON.stringify(seen)}`;
    throw error;
  }
  return seen;
}

/** The spinner's shown periods in ms recorded since the last call. */
export const takeSpinnerPeriods = (app) =>
  app.exec(() => {
    const periods = [];
    const marks = window.__spinner.splice(0);
    for (let i = 0; i + 1 < marks.length; i++) if (marks[i].on && !marks[i + 1].on) periods.push(marks[i + 1].at - marks[i].at);
    if (marks.length && marks[marks.length - 1].on) window.__spinner.push(marks[marks.length - 1]);
    return periods;
  });

/**
 * A real X drag of `uris` from a drag source window at `source` into the window at `target`
 * and dropped there; `dropped` tells when the page has taken the drop.
 */
export async function dragAndDrop(uris, { source = { x: 950, y: 100 }, target = { x: 400, y: 300 }, dropped }) {
  const drag = await startDragSource(source.x, source.y, uris);
  try {
    await xdo("mousemove", source.x + 60, source.y + 60);
    await xdo("mousedown", 1);
    // Past GTK's drag threshold, still over the source.
    for (const d of [5, 10, 20]) await xdo("mousemove", source.x + 60 + d, source.y + 60 + d);
    for (const [x, y] of [[700, 250], [500, 280], [target.x, target.y]]) await xdo("mousemove", x, y);
    let wiggle = 0;
    // Motion is what drives the drag protocol: keep moving until the window takes the drag.
    await until(
      async () => {
        await xdo("mousemove", target.x + (wiggle++ % 2), target.y);
        return dropped.entered();
      },
      { what: "the drag to enter the window", interval: 100 },
    );
    await xdo("mouseup", 1);
    await until(() => dropped.done(), { what: "the drop to be taken" });
    await until(() => drag.finishedCount() === 1, { what: "the drag to end" });
  } finally {
    drag.stop();
  }
}

/**
 * App.launch, tried again when the driver never brings the window up (now and then its new
 * session waits for a browser that it did not start).
 */
export async function launchRetrying(options, attempts = 3) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await App.launch(options);
    } catch (error) {
      if (attempt >= attempts) throw error;
      console.error(`the window did not come up (attempt ${attempt}): ${String(error.message).split("\n")[0]}`);
    }
  }
}
