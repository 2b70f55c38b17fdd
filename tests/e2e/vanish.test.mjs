// The watched folder moving with a folder above it, and then deleted, in the real window: the
// page follows the folder to its new path, then says the watch ended and offers to start again.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App, installRecorders, lookUntil, makeHome, startDisplay, tipsUntil, until } from "./harness.mjs";

const shots = process.env.TALLOWBY_E2E_SCREENSHOTS ?? os.tmpdir();

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

function view(app) {
  return app.exec(() => {
    const q = (s) => document.querySelector(`[data-testid="${s}"]`);
    return {
      folder: q("folder-block") ? q("folder-path").textContent.trim() : null,
      button: q("folder-block")?.querySelector("button")?.textContent.trim() ?? null,
      paths: Array.from(document.querySelectorAll("[data-testid=change-entry] .break-all"), (p) => p.textContent.trim()),
    };
  });
}
const viewUntil = (app, check, what) => lookUntil(() => view(app), check, what);

describe("the watched folder", () => {
  test("follows a folder above it that is renamed, then ends when it is deleted", async () => {
    const home = makeHome();
    const top = realpathSync(mkdtempSync(path.join(os.tmpdir(), "tallowby-vanish-")));
    const watched = path.join(top, "a", "w");
    mkdirSync(watched, { recursive: true });
    const app = await App.launch({ env: home.env, args: ["--watch", watched] });
    try {
      await until(() => app.exec(() => !!window.__tallowby__ && !!document.querySelector("[data-testid=folder-block]")), {
        what: "the watch screen",
      });
      await installRecorders(app);
      await viewUntil(app, (v) => v.folder === watched && v.button === "停止监听", "the watch to start");

      renameSync(path.join(top, "a"), path.join(top, "b"));
      const moved = path.join(top, "b", "w");
      await tipsUntil(app, `监听的文件夹已移动到 ${moved}`);
      writeFileSync(path.join(moved, "after-move.txt"), "x");
      const shown = await viewUntil(
        app,
        (v) => v.paths.includes(path.join(moved, "after-move.txt")),
        "the change to be listed at the new path",
      );
      assert.equal(shown.folder, moved);
      assert.equal(shown.button, "停止监听");
      await app.screenshot(path.join(shots, "watched-folder-moved.png"));

      rmSync(path.join(top, "b"), { recursive: true, force: true });
      await tipsUntil(app, `监听的文件夹已被删除\n${moved}`);
      const ended = await viewUntil(app, (v) => v.button === "开始监听", "the button to offer a new start");
      assert.equal(ended.folder, moved);
      await app.screenshot(path.join(shots, "watched-folder-deleted.png"));
    } finally {
      await app.close();
      home.remove();
      rmSync(top, { recursive: true, force: true });
    }
  });
});
