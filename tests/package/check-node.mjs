// Debian 12's own Node.js is 18.20: every package the page installs (its lock file) must accept
// it, so the page installs, checks, tests and builds there as well as on a newer Node.
// Usage: node tests/package/check-node.mjs [version]      (default 18.20.4)
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const page = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../page");
const semver = createRequire(path.join(page, "package.json"))("semver");
const version = process.argv[2] ?? "18.20.4";
const lock = JSON.parse(readFileSync(path.join(page, "package-lock.json"), "utf8"));
const refused = Object.entries(lock.packages)
  .filter(([, p]) => p.engines?.node && !semver.satisfies(version, p.engines.node))
  .map(([name, p]) => `${name.replace(/^node_modules\//, "")} wants node ${p.engines.node}`);
const own = JSON.parse(readFileSync(path.join(page, "package.json"), "utf8")).engines?.node;
if (!own || !semver.satisfies(version, own)) refused.push(`page/package.json's engines.node (${own}) leaves out ${version}`);
if (refused.length) {
  console.error(`FAIL: the page's packages refuse Node.js ${version}:\n  ${refused.join("\n  ")}`);
  process.exit(1);
}
console.log(`ok: every one of the page's ${Object.keys(lock.packages).length - 1} packages accepts Node.js ${version}`);
