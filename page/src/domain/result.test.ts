import { describe, expect, it } from "vitest";
import { encodeQuery } from "./query";
import { Result, ResultError } from "./result";

describe("Result", () => {
  it("Ok holds the data and no error", () => {
    expect(Result.Ok({ a: 1 })).toEqual({ data: { a: 1 }, error: null });
  });

  it.each([
    ["a text", "boom", 101, { x: 1 }, "boom", 101, { x: 1 }],
    ["a text alone", "boom", undefined, undefined, "boom", undefined, null],
    ["an Error", new Error("bad"), 7, undefined, "bad", 7, null],
    ["an object without a message", { nope: 1 }, undefined, undefined, "未知错误", undefined, null],
    ["null", null, 900, undefined, "未知错误", 900, null],
    ["nothing", undefined, undefined, undefined, "未知错误", undefined, null],
  ])("Err from %s", (_label, reason, code, data, message, errCode, errData) => {
    const r = Result.Err(reason, code as number | undefined, data);
    expect(r.error).toBeInstanceOf(ResultError);
    expect(r.error).toBeInstanceOf(Error);
    expect(r.error.message).toBe(message);
    expect(r.error.code).toBe(errCode);
    expect(r.error.data).toEqual(errData);
    expect(r.code).toBe(code);
    expect(r.data).toEqual(errData);
  });

  it("Err keeps an existing ResultError as it is, with its own code and data", () => {
    const original = new ResultError("expired", 900, { who: "me" });
    const r = Result.Err(original, 101, "other");
    expect(r.error).toBe(original);
    expect(r.error.code).toBe(900);
    expect(r.error.data).toEqual({ who: "me" });
  });
});

describe("encodeQuery", () => {
  it.each([
    [{ a: 1, b: undefined, c: "x y" }, "a=1&c=x%20y"],
    [{}, ""],
    [undefined, ""],
    [null, ""],
    [{ path: "C:\\a&b=c", n: 0 }, "path=C%3A%5Ca%26b%3Dc&n=0"],
    [{ "k y": "v" }, "k y=v"],
  ])("%j gives %s", (record, text) => {
    expect(encodeQuery(record as Record<string, unknown>)).toBe(text);
  });
});
