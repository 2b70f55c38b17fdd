import type { ChangeEntry } from "./change-list";

export type ExportFormat = "csv" | "jsonl";

/** JSON Lines for ".jsonl" and ".ndjson"; anything else is written as CSV. */
export function exportFormat(path: string): ExportFormat {
  return /\.(jsonl|ndjson)$/i.test(path) ? "jsonl" : "csv";
}

/** A field as RFC 4180 wants it: quoted, with its quotes doubled, when it holds a comma, quote or line break. */
export function csvField(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replaceAll('"', '""')}"` : value;
}

const BOM = "\uFEFF";
const CRLF = "\r\n";

/**
 * The entries as CSV: a byte-order mark (spreadsheet programs then read the labels as UTF-8),
 * the header time,type,path and one row per path, lines ended by CRLF.
 */
export function toCsv(entries: Iterable<ChangeEntry>): string {
  let out = `${BOM}time,type,path${CRLF}`;
  // Neighbours mostly share their time and label: quote each once.
  let time = "";
  let type = "";
  let head = ",,";
  for (const entry of entries) {
    if (entry.time !== time || entry.type !== type) {
      time = entry.time;
      type = entry.type;
      head = `${csvField(time)},${csvField(type)},`;
    }
    // An entry without paths still shows that it happened.
    if (entry.paths.length === 0) out += head + CRLF;
    for (const path of entry.paths) out += head + csvField(path) + CRLF;
  }
  return out;
}

/** Reads CSV as written above (or by a spreadsheet program): rows of fields, the BOM dropped. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let i = text.startsWith(BOM) ? 1 : 0;
  for (; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i += 1;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else {
      field += c;
    }
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

export type ExportedEntry = { time: string; type: string; paths: string[] };

/** The entries as JSON Lines: one object {time, type, paths} per line. */
export function toJsonLines(entries: Iterable<ChangeEntry>): string {
  let out = "";
  for (const entry of entries) out += `${JSON.stringify({ time: entry.time, type: entry.type, paths: entry.paths })}\n`;
  return out;
}

export function parseJsonLines(text: string): ExportedEntry[] {
  return text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as ExportedEntry);
}

export function exportText(path: string, entries: Iterable<ChangeEntry>): string {
  return exportFormat(path) === "jsonl" ? toJsonLines(entries) : toCsv(entries);
}

/** The name offered in the save dialog, from the local time: tallowby-20260102-030405.csv. */
export function suggestedExportName(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const day = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `tallowby-${day}-${time}.csv`;
}
