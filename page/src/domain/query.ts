/** Query text of a record: keys as they are, values URI-encoded, undefined values left out. */
export function encodeQuery(record?: Record<string, unknown> | null): string {
  if (!record) return "";
  return Object.keys(record)
    .filter((key) => record[key] !== undefined)
    .map((key) => `${key}=${encodeURIComponent(String(record[key]))}`)
    .join("&");
}

/** The path, followed by "?" and the query text when there is any. */
export function withQuery(path: string, query?: Record<string, unknown> | null): string {
  const text = encodeQuery(query);
  return text ? `${path}?${text}` : path;
}
