// Every text the window can show is drawn with real glyphs: the page's labels, tips and buttons
// and the host's kinds of change and dialog titles, measured in the real web view. A character
// that no installed font has is drawn as the fallback box, as wide as a private-use character
// that no font has either; a Chinese character from a real font is a full em wide.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchRetrying, makeHome, repo, startDisplay, until } from "./harness.mjs";

const wide = /[\u3000-\u9fff\uff00-\uffef]/u;

/** The quoted texts in the shipped sources (tests left out) that hold a Chinese character. */
function uiTexts() {
  const texts = new Set();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(tsx?|cpp|hpp|html)$/.test(entry.name) && !/[._]test\./.test(entry.name)) {
        for (const m of readFileSync(file, "utf8").matchAll(/"([^"\n]*)"|'([^'\n]*)'|`([^`]*)`|>([^<>{}]+)</g)) {
          const text = (m[1] ?? m[2] ?? m[3] ?? m[4]).trim();
          if (wide.test(text)) texts.add(text);
        }
      }
    }
  };
  for (const dir of ["page/src", "src"]) walk(path.join(repo, dir));
  return [...texts].sort();
}

let display;
before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());

describe("fonts", () => {
  const texts = uiTexts();
  const chars = [...new Set(texts.join(""))].filter((c) => wide.test(c)).sort();

  test("the sources hold the window's Chinese texts", () => {
    for (const known of ["选择文件夹", "开始监听", "创建文件/文件夹", "暂不支持监听文件"]) {
      assert.ok(texts.includes(known), `${known} among ${texts.length} texts`);
    }
  });

  test("fontconfig has one font for every character and a match for Simplified Chinese", () => {
    const codes = chars.map((c) => c.codePointAt(0).toString(16)).join(" ");
    const fonts = spawnSync("fc-list", [`:charset=${codes}`, "family"], { encoding: "utf8" }).stdout.trim();
    assert.notEqual(fonts, "", `no installed font has all of ${chars.join("")}`);
    const lang = spawnSync("fc-match", ["-f", "%{lang}", ":lang=zh-cn"], { encoding: "utf8" }).stdout;
    assert.ok(lang.split("|").includes("zh-cn"), `fc-match :lang=zh-cn gives a font for ${lang.slice(0, 80)}…`);
  });

  test("every text the window shows is drawn with real glyphs in the page's own font", async () => {
    const home = makeHome();
    const app = await launchRetrying({ env: home.env });
    try {
      await app.waitForPage();
      await until(() => app.exec(() => !!document.querySelector("[data-testid=drop-hint]")), { what: "the drop hint" });
      const seen = await app.exec((list) => {
        const font = getComputedStyle(document.querySelector("[data-testid=drop-hint]")).font;
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = font;
        const em = parseFloat(getComputedStyle(document.querySelector("[data-testid=drop-hint]")).fontSize);
        // Private-use characters no font draws: what a missing glyph looks like here.
        const box = ctx.measureText("\ue000").width;
        const bad = [];
        for (const text of list) {
          for (const c of new Set(text)) {
            if (!/[\u3000-\u9fff\uff00-\uffef]/u.test(c)) continue;
            const width = ctx.measureText(c).width;
            if (Math.abs(width - box) < 0.01 || width < 0.85 * em) bad.push(`${c} (${width.toFixed(1)} px) in ${text}`);
          }
        }
        return { font, box, bad };
      }, texts);
      assert.deepEqual(seen.bad, [], `drawn as boxes or narrow in ${seen.font} (box ${seen.box} px)`);
    } finally {
      await app.close();
      home.remove();
    }
  });
});
