import { describe, expect, it } from "vitest";
import { ChangeFilterCore, type FilterSnapshot } from "./change-filter";
import { ChangeList, ChangeLog } from "./change-list";

const NEW = "创建文件/文件夹";
const DEL = "删除文件/文件夹";
const MOD = "修改文件/文件夹";

/** A log as the model keeps it, oldest first; `list()` views it newest first. */
function makeLog(rows: Array<[string, ...string[]]>) {
  const log = new ChangeLog();
  const add = (more: Array<[string, ...string[]]>) => {
    for (const [type, ...paths] of more) log.push(type, paths, 0);
    return log.view();
  };
  add(rows);
  return { list: () => log.view(), add };
}

const ROWS: Array<[string, ...string[]]> = [
  [NEW, "/w/Report.TXT"],
  [MOD, "/w/report.txt"],
  [DEL, "/w/照片/假期.jpg"],
  [NEW, "/w/照片"],
  [MOD, "/w/a-very-long-name-without-any-spaces-at-all.log"],
  ["重命名", "/w/old name.md", "/w/new name.md"],
];

function paths(snapshot: FilterSnapshot) {
  const out: string[] = [];
  for (let i = 0; i < snapshot.shown.length; i += 1) out.push(snapshot.shown.at(i)!.paths.join("|"));
  return out;
}
const counts = (s: FilterSnapshot) => Object.fromEntries(s.kinds.map((k) => [k.type, k.count]));

describe("ChangeFilterCore", () => {
  it.each([
    { name: "no filter shows all, newest first", text: "", off: [], want: ["/w/old name.md|/w/new name.md", "/w/a-very-long-name-without-any-spaces-at-all.log", "/w/照片", "/w/照片/假期.jpg", "/w/report.txt", "/w/Report.TXT"] },
    { name: "text ignores case", text: "REPORT.txt", off: [], want: ["/w/report.txt", "/w/Report.TXT"] },
    { name: "CJK text", text: "照片", off: [], want: ["/w/照片", "/w/照片/假期.jpg"] },
    { name: "CJK inside a name", text: "假期", off: [], want: ["/w/照片/假期.jpg"] },
    { name: "a substring of a path with no spaces", text: "without-any", off: [], want: ["/w/a-very-long-name-without-any-spaces-at-all.log"] },
    { name: "any of an entry's paths", text: "new name", off: [], want: ["/w/old name.md|/w/new name.md"] },
    { name: "a match never spans two paths", text: "md/w", off: [], want: [] },
    { name: "chips alone", text: "", off: [NEW, MOD, "重命名"], want: ["/w/照片/假期.jpg"] },
    { name: "text and chips combine", text: "report", off: [MOD], want: ["/w/Report.TXT"] },
    { name: "nothing matches", text: "zzz", off: [], want: [] },
  ])("$name", ({ text, off, want }) => {
    const filter = new ChangeFilterCore();
    filter.update(makeLog(ROWS).list());
    filter.setText(text);
    for (const kind of off) filter.toggleKind(kind);
    const s = filter.snapshot;
    expect(paths(s)).toEqual(want);
    expect(s.total).toBe(ROWS.length);
    expect(filter.shownEntries().map((e) => e.paths.join("|"))).toEqual(want);
  });

  it.each([
    { text: "", want: { [NEW]: 2, [MOD]: 2, [DEL]: 1, 重命名: 1 } },
    { text: "report", want: { [NEW]: 1, [MOD]: 1, [DEL]: 0, 重命名: 0 } },
    { text: "照片", want: { [NEW]: 1, [MOD]: 0, [DEL]: 1, 重命名: 0 } },
  ])("chip counts follow the text $text, whatever the chips", ({ text, want }) => {
    const filter = new ChangeFilterCore();
    filter.update(makeLog(ROWS).list());
    filter.toggleKind(NEW);
    filter.setText(text);
    expect(counts(filter.snapshot)).toEqual(want);
    expect(filter.snapshot.kinds.find((k) => k.type === NEW)?.enabled).toBe(false);
  });

  it("takes live arrivals into the matches and counts, and hides without dropping", () => {
    const { list, add } = makeLog([[NEW, "/w/a.txt"]]);
    const filter = new ChangeFilterCore();
    const seen: FilterSnapshot[] = [];
    filter.onChange((s) => seen.push(s));
    filter.update(list());
    filter.setText("TXT");
    filter.toggleKind(DEL);
    filter.update(add([[DEL, "/w/b.txt"], [NEW, "/w/c.png"], [NEW, "/w/d.txt"]]));
    expect(paths(filter.snapshot)).toEqual(["/w/d.txt", "/w/a.txt"]);
    expect(counts(filter.snapshot)).toEqual({ [NEW]: 2, [DEL]: 1 });
    expect(filter.snapshot.total).toBe(4);
    // An earlier snapshot still reads as it was when published.
    expect(paths(seen[seen.length - 2])).toEqual(["/w/a.txt"]);
    filter.toggleKind(DEL);
    filter.setText("");
    expect(paths(filter.snapshot)).toEqual(["/w/d.txt", "/w/c.png", "/w/b.txt", "/w/a.txt"]);
    // The same list again is no news.
    const before = seen.length;
    filter.update(list());
    expect(seen.length).toBe(before);
  });

  it("narrowing, widening and replacing the text give what a fresh scan gives", () => {
    const { list } = makeLog(ROWS);
    const filter = new ChangeFilterCore();
    filter.update(list());
    for (const text of ["r", "re", "rep", "re", "照", "", "w/", "W/R"]) {
      filter.setText(text);
      const fresh = new ChangeFilterCore();
      fresh.update(list());
      fresh.setText(text);
      expect(paths(filter.snapshot), text).toEqual(paths(fresh.snapshot));
      expect(counts(filter.snapshot), text).toEqual(counts(fresh.snapshot));
    }
  });

  it("starts over when the list is emptied or replaced, keeping the text and chips", () => {
    const filter = new ChangeFilterCore();
    filter.update(makeLog(ROWS).list());
    filter.setText("w");
    filter.toggleKind(DEL);
    filter.update(new ChangeList());
    expect(filter.snapshot).toMatchObject({ total: 0, kinds: [], text: "w" });
    expect(filter.snapshot.shown.length).toBe(0);
    // A new log as long as the old one is still a new log.
    filter.update(makeLog([...ROWS].reverse()).list());
    expect(filter.snapshot.total).toBe(ROWS.length);
    expect(paths(filter.snapshot)[0]).toBe("/w/Report.TXT");
    expect(filter.snapshot.kinds.find((k) => k.type === DEL)).toMatchObject({ enabled: false, count: 1 });
    filter.clear();
    expect(filter.snapshot.total).toBe(0);
  });

  it("composes decomposed names before comparing", () => {
    const filter = new ChangeFilterCore();
    filter.update(makeLog([[NEW, "/w/Cafe\u0301.txt"]]).list());
    filter.setText("CAFÉ");
    expect(filter.snapshot.shown.length).toBe(1);
  });

  it("names each shown entry's id and path count without building it, as the built entry has them", () => {
    const { list } = makeLog(ROWS);
    const filter = new ChangeFilterCore();
    filter.update(list());
    for (const text of ["", "report", "name"]) {
      filter.setText(text);
      for (const view of [filter.snapshot.shown, list()]) {
        for (let i = 0; i < view.length; i += 1) {
          const entry = view.at(i)!;
          expect([view.idAt?.(i), view.pathCount?.(i)], `${text} ${i}`).toEqual([entry.id, entry.paths.length]);
        }
      }
    }
  });
});
