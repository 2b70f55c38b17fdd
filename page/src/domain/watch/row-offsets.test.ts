import { describe, expect, it } from "vitest";
import { RowOffsets } from "./row-offsets";

/** The same answers by walking a plain array. */
function naivePrefix(sizes: number[], index: number) {
  let sum = 0;
  for (let i = 0; i < Math.min(index, sizes.length); i += 1) sum += sizes[i];
  return sum;
}
function naiveFind(sizes: number[], offset: number) {
  let sum = 0;
  for (let i = 0; i < sizes.length; i += 1) {
    sum += sizes[i];
    if (sum >= offset) return i;
  }
  return sizes.length;
}

/** A small deterministic generator, so a failure repeats. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

type Step = { push: number } | { set: [number, number] } | { reset: number[] };

function check(offsets: RowOffsets, sizes: number[]) {
  expect(offsets.length).toBe(sizes.length);
  expect(offsets.total).toBe(naivePrefix(sizes, sizes.length));
  const total = offsets.total;
  for (let i = 0; i <= sizes.length; i += 1) expect(offsets.prefix(i)).toBe(naivePrefix(sizes, i));
  // Offsets at, just inside and just past each boundary, and beyond either end.
  const probes = [-5, 0, 0.5, total, total + 1];
  for (let i = 1; i <= sizes.length; i += 1) {
    const edge = naivePrefix(sizes, i);
    probes.push(edge - 0.5, edge, edge + 0.5);
  }
  for (const offset of probes) expect(offsets.find(offset), `find(${offset})`).toBe(naiveFind(sizes, offset));
}

describe("RowOffsets", () => {
  it.each<[string, Step[]]>([
    ["empty", []],
    ["one row", [{ push: 118 }]],
    ["rows across several powers of two", Array.from({ length: 37 }, (_, i) => ({ push: 100 + (i % 5) * 24 }))],
    [
      "sizes changed among arrivals",
      [{ push: 118 }, { push: 142 }, { push: 118 }, { set: [1, 116] }, { push: 166 }, { set: [0, 300] }, { set: [3, 116] }, { push: 118 }],
    ],
    ["a reset, then arrivals on top of it", [{ push: 5 }, { reset: [10, 20, 30, 40, 50] }, { push: 60 }, { set: [2, 1] }, { push: 70 }]],
    ["a reset to fewer rows leaves nothing of the longer list", [{ reset: [7, 7, 7, 7, 7, 7, 7, 7, 7] }, { reset: [3, 4] }, { push: 5 }]],
    ["growth past the first capacity, several times", Array.from({ length: 70 }, (_, i) => ({ push: 1 + (i % 3) }))],
  ])("%s: sums and lookups match a plain walk", (_, steps) => {
    const offsets = new RowOffsets(4);
    const sizes: number[] = [];
    for (const step of steps) {
      if ("push" in step) {
        offsets.push(step.push);
        sizes.push(step.push);
      } else if ("set" in step) {
        const [index, size] = step.set;
        expect(offsets.set(index, size)).toBe(size - sizes[index]);
        sizes[index] = size;
      } else {
        offsets.reset(step.reset.length, (i) => step.reset[i]);
        sizes.splice(0, sizes.length, ...step.reset);
      }
      check(offsets, sizes);
    }
  });

  it("random arrivals, changes and resets agree with a plain walk", () => {
    const next = random(7);
    const offsets = new RowOffsets(1);
    const sizes: number[] = [];
    for (let round = 0; round < 400; round += 1) {
      const roll = next();
      if (roll < 0.6 || sizes.length === 0) {
        const size = 100 + Math.floor(next() * 4) * 24;
        offsets.push(size);
        sizes.push(size);
      } else if (roll < 0.97) {
        const index = Math.floor(next() * sizes.length);
        const size = 90 + Math.floor(next() * 80);
        offsets.set(index, size);
        sizes[index] = size;
      } else {
        const count = Math.floor(next() * 60);
        const fresh = Array.from({ length: count }, () => 100 + Math.floor(next() * 40));
        offsets.reset(count, (i) => fresh[i]);
        sizes.splice(0, sizes.length, ...fresh);
      }
      if (round % 20 === 0) check(offsets, sizes);
    }
    check(offsets, sizes);
  });
});
