import { EventHub, type Handler, type Tip, type Unlisten } from "../base";
import { RequestCore } from "../request/core";
import type { HttpClientCore } from "../request/http_client";
import type { RequestService } from "../request/service";
import type { ChangeEntry } from "./change-list";
import { exportText, suggestedExportName } from "./export";

/** The host commands behind the list's tools. */
export function makeListToolServices(service: RequestService) {
  return {
    pickSavePath: (suggested: string) => service.post<string>("pick_save_path", { suggested_name: suggested }),
    saveTextFile: (path: string, text: string) => service.post<null>("save_text_file", { path, text }),
    revealPath: (path: string) => service.post<null>("reveal_path", { path }),
  };
}

export type ListToolServices = ReturnType<typeof makeListToolServices>;

/** Lists longer than this ask before they are emptied. */
export const CONFIRM_CLEAR_ABOVE = 1000;

/** The host's reasons for not revealing a path, as the user reads them. */
const REVEAL_REASONS: Record<string, string> = {
  "file not existing": "文件已不存在",
  "not inside the watched folder": "只能显示监听中的文件夹里的文件",
};

export type ListToolsState = { confirmingClear: boolean; exporting: boolean };

export type ListToolsOptions = {
  app: { tip(tip: Tip): unknown };
  services: ListToolServices;
  client?: HttpClientCore;
  /** Empties the list itself. */
  clearList: () => void;
  /** Puts text on the clipboard; rejects when it cannot. */
  writeClipboard: (text: string) => Promise<void>;
  now?: () => Date;
};

/** Clear, export, reveal and copy for the change list. */
export class ListToolsCore {
  confirmingClear = false;
  exporting = false;
  readonly requests;

  #options: ListToolsOptions;
  #hub = EventHub<{ 0: ListToolsState }>();
  #reveals: Promise<unknown> = Promise.resolve();

  constructor(options: ListToolsOptions) {
    this.#options = options;
    // Quick actions of the user's own: no minimum duration.
    const common = { delay: null, ...(options.client ? { client: options.client } : {}) };
    this.requests = {
      pickSavePath: new RequestCore(options.services.pickSavePath, common),
      saveTextFile: new RequestCore(options.services.saveTextFile, common),
      revealPath: new RequestCore(options.services.revealPath, common),
    };
  }

  get state(): ListToolsState {
    return { confirmingClear: this.confirmingClear, exporting: this.exporting };
  }

  onChange(handler: Handler<ListToolsState>): Unlisten {
    return this.#hub.on(0, handler);
  }

  /** Empties the list at once, or asks first when it holds more than 1,000 entries. */
  requestClear(total: number) {
    if (total > CONFIRM_CLEAR_ABOVE) {
      this.confirmingClear = true;
      this.#publish();
      return;
    }
    this.#clear();
  }

  confirmClear() {
    if (!this.confirmingClear) return;
    this.#clear();
  }

  cancelClear() {
    if (!this.confirmingClear) return;
    this.confirmingClear = false;
    this.#publish();
  }

  /**
   * Writes `entries` (what the filter shows, newest first) to a file the user picks: JSON Lines
   * for a .jsonl name, CSV otherwise. Answers the path written, or "" when nothing was.
   */
  async exportEntries(entries: () => Iterable<ChangeEntry> & { readonly length: number }): Promise<string> {
    if (this.exporting) return "";
    const now = this.#options.now?.() ?? new Date();
    this.#setExporting(true);
    try {
      const picked = await this.requests.pickSavePath.run(suggestedExportName(now));
      if (picked.error) return "";
      const path = typeof picked.data === "string" ? picked.data : "";
      if (path === "") return "";
      // Read after the dialog: entries that arrived meanwhile are in what the user now sees.
      const list = entries();
      if (list.length === 0) {
        this.#tip("没有可导出的变更");
        return "";
      }
      const saved = await this.requests.saveTextFile.run(path, exportText(path, list));
      if (saved.error) {
        this.#tip("导出失败", saved.error.message);
        return "";
      }
      this.#tip(`已导出 ${list.length} 条变更`, path);
      return path;
    } finally {
      this.#setExporting(false);
    }
  }

  /** Shows a path in the desktop's file manager. */
  reveal(path: string): Promise<boolean> {
    // One at a time: a run joining the one in flight would answer for the other path.
    const next = this.#reveals.then(() => this.#reveal(path));
    this.#reveals = next.then(
      () => undefined,
      () => undefined,
    );
    return next;
  }

  async #reveal(path: string): Promise<boolean> {
    const r = await this.requests.revealPath.run(path);
    if (r.error) {
      const reason = REVEAL_REASONS[r.error.message];
      this.#tip(reason ?? "无法在文件管理器中显示", reason ? path : r.error.message);
      return false;
    }
    return true;
  }

  async copy(path: string): Promise<boolean> {
    try {
      await this.#options.writeClipboard(path);
    } catch (err) {
      this.#tip("复制失败", err instanceof Error ? err.message : String(err));
      return false;
    }
    this.#tip("已复制", path);
    return true;
  }

  dispose() {
    this.#hub.destroy();
  }

  #clear() {
    this.confirmingClear = false;
    this.#options.clearList();
    this.#publish();
  }

  #setExporting(value: boolean) {
    this.exporting = value;
    this.#publish();
  }

  #publish() {
    this.#hub.emit(0, this.state);
  }

  #tip(...lines: string[]) {
    this.#options.app.tip({ text: lines });
  }
}
