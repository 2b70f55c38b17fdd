import { describe, expect, it } from "vitest";
import type { ChangeEntry } from "./change-list";
import { csvField, exportFormat, exportText, parseCsv, parseJsonLines, suggestedExportName, toCsv, toJsonLines } from "./export";

const entry = (type: string, paths: string[], time = "2024/01/02 03:04:05"): ChangeEntry => ({ id: 0, type, paths, time });

describe("CSV", () => {
  it.each([
    ["plain", "/w/a.txt", "/w/a.txt"],
    ["comma", "/w/a,b.txt", '"/w/a,b.txt"'],
    ["quote", '/w/say "hi".txt', '"/w/say ""hi"".txt"'],
    ["newline", "/w/two\nlines", '"/w/two\nlines"'],
    ["carriage return", "/w/cr\rname", '"/w/cr\rname"'],
    ["CJK", "/w/照片/假期.jpg", "/w/照片/假期.jpg"],
    ["empty", "", ""],
  ])("quotes a field with a %s as RFC 4180 says", (_name, value, want) => {
    expect(csvField(value)).toBe(want);
  });

  it("writes a BOM, the header and one CRLF row per path, in the order given", () => {
    const text = toCsv([entry("重命名", ["/w/a,1", "/w/b\"2"]), entry("删除文件/文件夹", ["/w/照片"], "2024/01/02 03:04:06")]);
    expect(text).toBe(
      '\uFEFFtime,type,path\r\n2024/01/02 03:04:05,重命名,"/w/a,1"\r\n2024/01/02 03:04:05,重命名,"/w/b""2"\r\n' +
        "2024/01/02 03:04:06,删除文件/文件夹,/w/照片\r\n",
    );
    expect(Array.from(new TextEncoder().encode(text).slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it("reads back every awkward name it wrote", () => {
    const names = ["/w/a,b", '/w/"q"', "/w/line\nbreak", "/w/crlf\r\nname", "/w/照片,假期", " /w/lead space", "/w/=1+2"];
    const rows = parseCsv(toCsv(names.map((n) => entry("创建文件/文件夹", [n]))));
    expect(rows[0]).toEqual(["time", "type", "path"]);
    expect(rows.slice(1).map((r) => r[2])).toEqual(names);
    expect(rows.slice(1).every((r) => r.length === 3)).toBe(true);
  });

  it("keeps an entry without paths as one row", () => {
    expect(parseCsv(toCsv([entry("x", [])]))).toEqual([["time", "type", "path"], ["2024/01/02 03:04:05", "x", ""]]);
  });
});

describe("JSON Lines", () => {
  it("round-trips entries with awkward names, one line each", () => {
    const entries = [entry("重命名", ["/w/a\nb", '/w/"c"']), entry("删除文件/文件夹", ["/w/照片,假期\u2028"])];
    const text = toJsonLines(entries);
    expect(text.split("\n").filter(Boolean)).toHaveLength(2);
    expect(parseJsonLines(text)).toEqual(entries.map(({ time, type, paths }) => ({ time, type, paths })));
  });
});

describe("format by extension", () => {
  it.each([
    ["/tmp/a.csv", "csv"],
    ["/tmp/a.CSV", "csv"],
    ["/tmp/a.jsonl", "jsonl"],
    ["/tmp/a.JSONL", "jsonl"],
    ["/tmp/a.ndjson", "jsonl"],
    ["/tmp/jsonl/a.txt", "csv"],
    ["/tmp/noext", "csv"],
  ])("%s is %s", (path, want) => {
    expect(exportFormat(path)).toBe(want);
    const text = exportText(path, [entry("t", ["/p"])]);
    expect(text.startsWith("{")).toBe(want === "jsonl");
  });

  it("suggests a name from the local time", () => {
    expect(suggestedExportName(new Date(2026, 0, 2, 3, 4, 5))).toBe("tallowby-20260102-030405.csv");
  });
});
