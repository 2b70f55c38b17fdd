import type { Unlisten } from "../base";

/** The host event that tells what became of a watched folder. */
export const WATCHED_FOLDER_EVENT = "watched-folder";

export type FolderFateReason = "moved" | "moved-away" | "deleted" | "unreadable" | "readable";

/** What the host sends with "watched-folder": `new_path` is set for "moved" only. */
export type FolderFate = { path: string; reason: FolderFateReason; new_path: string; ended: boolean };

const reasons: readonly string[] = ["moved", "moved-away", "deleted", "unreadable", "readable"];

export function toFolderFate(value: unknown): FolderFate | null {
  if (value === null || typeof value !== "object") return null;
  const { path, reason, new_path, ended } = value as Record<string, unknown>;
  if (typeof path !== "string" || typeof reason !== "string" || !reasons.includes(reason)) return null;
  const moved = typeof new_path === "string" ? new_path : "";
  if (reason === "moved" && moved === "") return null;
  return { path, reason: reason as FolderFateReason, new_path: moved, ended: ended === true };
}

/** The tip for a fate; none when the folder can be read again. */
export function folderFateTip(fate: FolderFate): string[] | null {
  switch (fate.reason) {
    case "moved":
      return [`监听的文件夹已移动到 ${fate.new_path}`];
    case "moved-away":
      return ["监听的文件夹已被移走", fate.path];
    case "deleted":
      return ["监听的文件夹已被删除", fate.path];
    case "unreadable":
      return [`无法读取 ${fate.path}`];
    case "readable":
      return null;
  }
}

/** The host files a watch under the path without trailing separators. */
function samePath(a: string, b: string) {
  const trim = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, "") : p);
  return trim(a) === trim(b);
}

/** What the screen shows of its watch, and how it follows the folder. */
export type WatchedFolderView = {
  folder(): string;
  watching(): boolean;
  /** The folder is at `path` now; its watch goes on. */
  moved(path: string): void;
  /** The watch is over; the button offers to start again. */
  ended(): void;
  tip(lines: string[]): void;
};

/**
 * Keeps the screen truthful about the folder it watches: follows it when it moves, ends the
 * watch when it is gone, and tells the user once per fate. Fates of folders the screen no
 * longer watches are ignored.
 */
export function followWatchedFolder(
  listen: (event: string, handler: (payload: unknown) => void) => Unlisten,
  view: WatchedFolderView,
): Unlisten {
  return listen(WATCHED_FOLDER_EVENT, (value) => {
    const fate = toFolderFate(value);
    if (!fate || !view.watching() || !samePath(fate.path, view.folder())) return;
    if (fate.reason === "moved") view.moved(fate.new_path);
    if (fate.ended) view.ended();
    const tip = folderFateTip(fate);
    if (tip) view.tip(tip);
  });
}
