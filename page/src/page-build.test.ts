// @vitest-environment node
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import { build, type Rollup } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));

// Written only here: a style sheet built from test files as well would carry it.
const ONLY_IN_TESTS = { className: "bg-[#a1b2c3]", mark: "a1b2c3" };

let css = "";
let js = "";

beforeAll(async () => {
  const output = (await build({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: "silent",
    build: { write: false },
  })) as Rollup.RollupOutput | Rollup.RollupOutput[];
  const files = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
  for (const file of files) {
    const text = file.type === "chunk" ? file.code : String(file.source);
    if (file.fileName.endsWith(".css")) css += text;
    if (file.fileName.endsWith(".js")) js += text;
  }
}, 60_000);

describe("the built page", () => {
  it("styles the classes of its components and none used only by tests", () => {
    expect(css).toContain(".animate-spin");
    expect(css.includes(ONLY_IN_TESTS.mark)).toBe(false);
  });

  it("ships its script without a module-preload polyfill", () => {
    expect(js.length).toBeGreaterThan(0);
    expect(js.includes("modulepreload")).toBe(false);
    expect(js.includes("relList")).toBe(false);
  });
});
