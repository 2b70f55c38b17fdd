import { beforeEach, describe, expect, it, vi } from "vitest";
import { readStoredValues, StorageCore } from "./storage";

type Values = { user: { name: string }; theme?: string; list: number[]; count: number; empty: string | null };

function makeStorage(values: Partial<Values> = {}) {
  const client = { setItem: vi.fn() };
  const storage = new StorageCore<Values>({
    key: "global",
    client,
    defaultValues: { user: { name: "anonymous" }, list: [], count: 0, empty: null },
    values,
  });
  return { storage, client };
}

function written(client: { setItem: ReturnType<typeof vi.fn> }) {
  return client.setItem.mock.calls.map(([key, text]) => [key, JSON.parse(text as string)]);
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("StorageCore", () => {
  it("starts from the defaults overlaid by the given values", () => {
    const { storage } = makeStorage({ count: 3 });
    expect(storage.values).toEqual({ user: { name: "anonymous" }, list: [], count: 3, empty: null });
  });

  it("set waits 100 ms of quiet, then writes the whole record once and tells the state", () => {
    const { storage, client } = makeStorage();
    const state = vi.fn();
    storage.onStateChange(state);
    storage.set("count", 1);
    vi.advanceTimersByTime(60);
    storage.set("count", 2);
    vi.advanceTimersByTime(99);
    expect(storage.get("count")).toBe(0);
    expect(client.setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(written(client)).toEqual([["global", { user: { name: "anonymous" }, list: [], count: 2, empty: null }]]);
    expect(state).toHaveBeenCalledWith(storage.values);
  });

  it("two names set within 100 ms are written together in one write, neither lost", () => {
    const { storage, client } = makeStorage();
    storage.set("user", { name: "ann" });
    vi.advanceTimersByTime(50);
    storage.set("theme", "dark");
    vi.advanceTimersByTime(100);
    expect(client.setItem).toHaveBeenCalledTimes(1);
    expect(storage.values).toMatchObject({ user: { name: "ann" }, theme: "dark" });
  });

  it("setDirectly writes at once", () => {
    const { storage, client } = makeStorage();
    storage.setDirectly("count", 5);
    expect(written(client)).toEqual([["global", expect.objectContaining({ count: 5 })]]);
  });

  it.each([
    ["clear", (s: StorageCore<Values>) => s.clear("user")],
    ["setDirectly", (s: StorageCore<Values>) => s.setDirectly("user", { name: "bob" })],
  ])("%s after a set of the same name is not undone by the pending write", (_label, act) => {
    const { storage, client } = makeStorage();
    storage.set("user", { name: "ann" });
    act(storage);
    const after = storage.get("user");
    vi.advanceTimersByTime(200);
    expect(storage.get("user")).toEqual(after);
    expect(client.setItem).toHaveBeenCalledTimes(1);
  });

  it("a pending write of another name survives a clear", () => {
    const { storage } = makeStorage({ count: 4 });
    storage.set("theme", "dark");
    storage.clear("count");
    vi.advanceTimersByTime(100);
    expect(storage.values).toMatchObject({ count: 0, theme: "dark" });
  });

  it("clear restores the default and writes at once; of an undefined value it gives null and writes nothing", () => {
    const { storage, client } = makeStorage({ count: 9 });
    expect(storage.clear("theme")).toBeNull();
    expect(client.setItem).not.toHaveBeenCalled();
    storage.clear("count");
    expect(storage.get("count")).toBe(0);
    expect(client.setItem).toHaveBeenCalledTimes(1);
  });

  it("get falls back to the fallback record, or fails without one", () => {
    const { storage } = makeStorage();
    expect(storage.get("theme", { theme: "light" })).toBe("light");
    expect(() => storage.get("theme")).toThrow("the default value no existing");
  });

  it.each([
    ["appends to a list", [1, 2], [3, 4], {}, [1, 2, 3, 4]],
    ["puts the addition first with reverse and keeps limit items", [1, 2], [8, 9], { reverse: true, limit: 3 }, [8, 9, 1]],
    ["overlays records", { a: 1, b: 1 }, { b: 2 }, {}, { a: 1, b: 2 }],
    ["treats an empty value as an empty record", null, { a: 1 }, {}, { a: 1 }],
  ])("merge %s", (_label, current, addition, options, expected) => {
    const { storage } = makeStorage({ empty: current as never });
    expect(storage.merge("empty", addition, options)).toEqual(expected);
    vi.advanceTimersByTime(100);
    expect(storage.get("empty")).toEqual(expected);
  });

  it("merge of a record and a list warns and stores nothing", () => {
    const warn = vi.spyOn(console, "warn");
    const { storage, client } = makeStorage({ user: { name: "x" } });
    expect(storage.merge("user", [1])).toEqual({ name: "x" });
    vi.advanceTimersByTime(100);
    expect(warn).toHaveBeenCalledWith("the params of merge must be object");
    expect(client.setItem).not.toHaveBeenCalled();
  });

  it("merge of a name without value fails", () => {
    const { storage } = makeStorage();
    expect(() => storage.merge("theme", {})).toThrow("the default value no existing");
  });
});

describe("readStoredValues", () => {
  it.each([
    ["nothing stored", null, null],
    ["a record", '{"a":1}', { a: 1 }],
    ["text that is no JSON", "{oops", null],
    ["JSON that is no record", "[1,2]", null],
    ["JSON null", "null", null],
  ])("with %s", (_label, text, expected) => {
    const values = readStoredValues({ getItem: () => text }, "global");
    expect(values).toEqual(expected);
  });
});
