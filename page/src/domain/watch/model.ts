import { EventHub, type Handler, type Tip, type Unlisten } from "../base";
import { RequestCore } from "../request/core";
import type { HttpClientCore } from "../request/http_client";
import { ButtonCore } from "../ui/button";
import { ChangeLog, type ChangeList } from "./change-list";
import { DragZoneCore } from "./drag-zone";
import { followWatchedFolder } from "./folder-fate";
import type { WatchServices } from "./services";

export const WatchScreenEvents = {
  Change: 0,
} as const;

/** What the host sends with the event "data". */
export type ChangePayload = { change_type: string; paths: string[] };

export type WatchSnapshot = { folder: string; watching: boolean; messages: ChangeList };

type WatchScreenEventMap = { [WatchScreenEvents.Change]: WatchSnapshot };

/** Subscribes to a host event; gives back the un-subscriber. */
export type ListenHost = (event: string, handler: (payload: unknown) => void) => Unlisten;

export type WatchScreenModelOptions = {
  app: { tip(tip: Tip): unknown };
  services: WatchServices;
  listen: ListenHost;
  client?: HttpClientCore;
  /** The arrival time of a change (ms since the epoch); listed in local time to the second. */
  clock?: () => number;
};

/** The text paths of a payload; a list of texts as it came (the common case, not copied). */
function textPaths(paths: unknown): readonly string[] {
  if (!Array.isArray(paths)) return [];
  for (const p of paths) if (typeof p !== "string") return paths.filter((q): q is string => typeof q === "string");
  return paths as string[];
}

/**
 * The watch screen's logic: the dropped folder, the host's watch of it, and the changes that
 * arrive.
 *
 * Requests run one start or stop at a time, and a dropped folder waits for the one in flight:
 * a start that ended for a folder the screen no longer shows would leave the host watching it
 * with nothing left to stop it. A drop is also decided on its own path's profile only; a
 * newer drop makes an older one's answer moot.
 */
export class WatchScreenModel {
  folder = "";
  watching = false;
  readonly requests;
  readonly ui: { $dragZone: DragZoneCore; $btn: ButtonCore };

  #app: WatchScreenModelOptions["app"];
  #clock: () => number;
  #hub = EventHub<WatchScreenEventMap>();
  #log = new ChangeLog();
  /** The start or stop in flight. */
  #operation: Promise<void> | null = null;
  /** The profile request in flight. */
  #profile: Promise<unknown> | null = null;
  #dropTicket = 0;
  /** The one-path drop being taken. */
  #taking: Promise<void> | null = null;
  #disposed = false;
  #unlisten: Unlisten[] = [];

  constructor(options: WatchScreenModelOptions) {
    this.#app = options.app;
    this.#clock = options.clock ?? Date.now;
    const client = options.client ? { client: options.client } : {};
    this.requests = {
      fetchFileProfile: new RequestCore(options.services.fetchFileProfile, client),
      watchFolder: new RequestCore(options.services.watchFolder, client),
      stopWatchFolder: new RequestCore(options.services.stopWatchFolder, client),
    };
    const $dragZone = new DragZoneCore();
    const $btn = new ButtonCore({
      onClick: () => {
        if (!this.watching) void this.start();
        else void this.stop();
      },
    });
    this.ui = { $dragZone, $btn };
    this.#unlisten.push(
      $dragZone.onChange((paths) => this.#handleDrop(paths)),
      options.listen("data", (payload) => this.#handleChange(payload)),
      followWatchedFolder(options.listen, {
        folder: () => this.folder,
        watching: () => this.watching,
        moved: (path) => {
          this.folder = path;
          this.#publish();
        },
        ended: () => {
          this.watching = false;
          this.#publish();
        },
        tip: (lines) => this.#tip(...lines),
      }),
    );
  }

  get messages(): ChangeList {
    return this.#log.view();
  }

  /** A live view of the folder, the watching flag and the list. */
  get state(): WatchSnapshot {
    const model = this;
    return {
      get folder() {
        return model.folder;
      },
      get watching() {
        return model.watching;
      },
      get messages() {
        return model.messages;
      },
    };
  }

  get snapshot(): WatchSnapshot {
    return { folder: this.folder, watching: this.watching, messages: this.messages };
  }

  /** The start operation. */
  start(): Promise<void> {
    if (this.folder === "") {
      this.#tip("没有文件夹");
      return Promise.resolve();
    }
    if (this.watching) {
      this.#tip("已经在监听", this.folder);
      return Promise.resolve();
    }
    const folder = this.folder;
    return this.#track(async () => {
      const { $btn } = this.ui;
      $btn.setLoading(true);
      const r = await this.requests.watchFolder.run(folder);
      $btn.setLoading(false);
      if (r.error) {
        this.#tip(r.error.message);
        return;
      }
      this.watching = true;
      this.#publish();
      this.#tip("开始监听", folder);
    });
  }

  /** The stop operation. */
  stop(): Promise<void> {
    if (this.folder === "") {
      this.#tip("没有文件夹");
      return Promise.resolve();
    }
    if (!this.watching) return Promise.resolve();
    const folder = this.folder;
    return this.#track(async () => {
      const { $btn } = this.ui;
      $btn.setLoading(true);
      const r = await this.requests.stopWatchFolder.run(folder);
      $btn.setLoading(false);
      if (r.error) {
        this.#tip(r.error.message);
        return;
      }
      this.watching = false;
      this.#publish();
      // Names the folder whose watch ended, even when a drop has replaced it meanwhile.
      this.#tip("已停止监听", folder);
    });
  }

  /**
   * A folder chosen without a drag (the folder chooser, the command line) goes exactly the way
   * of a one-path drop. Resolves once it is shown or refused.
   */
  openFolder(path: string): Promise<void> {
    this.ui.$dragZone.handleDrop([path]);
    return this.#taking ?? Promise.resolve();
  }

  /** Shows the folder the command line named, and starts watching it when asked to. */
  async openAtStart(folder: string, watch: boolean): Promise<void> {
    if (folder === "") return;
    await this.openFolder(folder);
    if (watch && this.folder === folder && !this.watching) await this.start();
  }

  /** Stops the watch, after any start or stop in flight has ended. */
  async cancelWatch(): Promise<void> {
    while (this.#operation) await this.#operation;
    return this.stop();
  }

  /** Empties the list; later changes start a new one. */
  clearMessages() {
    this.#log = new ChangeLog();
    this.#publish();
  }

  onChange(handler: Handler<WatchSnapshot>): Unlisten {
    return this.#hub.on(WatchScreenEvents.Change, handler);
  }

  /**
   * Withdraws the subscriptions to drops and host changes. Requests in flight still finish, so
   * a stop begun before still ends the host's watch.
   */
  dispose() {
    this.#disposed = true;
    for (const unlisten of this.#unlisten.splice(0)) unlisten();
    this.#hub.destroy();
  }

  #handleDrop(paths: string[]) {
    if (paths.length === 0) {
      this.#tip("请拖动文件夹到此处");
      return;
    }
    if (paths.length > 1) {
      this.#tip("暂支持单个文件夹");
      this.ui.$dragZone.clear();
      return;
    }
    this.#taking = this.#takeFolder(paths[0]);
  }

  async #takeFolder(path: string) {
    const ticket = ++this.#dropTicket;
    const current = () => ticket === this.#dropTicket && !this.#disposed;
    while (this.#operation) {
      await this.#operation;
      if (!current()) return;
    }
    if (this.watching) void this.stop();
    this.#log = new ChangeLog();
    this.folder = "";
    this.#publish();
    // The shared request joins a call in flight, which would answer for another path.
    while (this.#profile) {
      await this.#profile;
      if (!current()) return;
    }
    const run = this.requests.fetchFileProfile.run(path);
    this.#profile = run;
    const r = await run;
    if (this.#profile === run) this.#profile = null;
    if (!current()) return;
    if (r.error) {
      this.#tip(r.error.message);
      // Nothing is shown, so the hint and its button come back.
      this.ui.$dragZone.clear();
      return;
    }
    if (r.data?.file_type === "File") {
      this.#tip("暂不支持监听文件");
      this.ui.$dragZone.clear();
      return;
    }
    this.folder = path;
    this.#publish();
  }

  #handleChange(value: unknown) {
    if (value === null || typeof value !== "object") return;
    const { change_type, paths } = value as { change_type?: unknown; paths?: unknown };
    if (typeof change_type !== "string" || change_type === "") return;
    this.#log.push(change_type, textPaths(paths), this.#clock());
    this.#publish();
  }

  #track(operation: () => Promise<void>): Promise<void> {
    const running = operation().finally(() => {
      if (this.#operation === running) this.#operation = null;
    });
    this.#operation = running;
    return running;
  }

  #publish() {
    this.#hub.emit(WatchScreenEvents.Change, this.snapshot);
  }

  #tip(...lines: string[]) {
    this.#app.tip({ text: lines });
  }
}
