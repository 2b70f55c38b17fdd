import { EventHub, type Handler, type Unlisten } from "../base";
import { RequestCore } from "../request/core";
import type { HttpClientCore } from "../request/http_client";
import type { RequestService } from "../request/service";

/** What the command line asked for: a folder to show, and whether to watch it at once. */
export type StartArguments = { folder: string; watch: boolean };

export const DEFAULT_IGNORE_PATTERNS = [".git/", "node_modules/"];

/** The host commands beyond the watch screen's three. */
export function makeSessionServices(service: RequestService) {
  return {
    pickFolder: () => service.post<string>("pick_folder", {}),
    startArguments: () => service.post<StartArguments>("start_arguments", {}),
    setChangeSound: (enabled: boolean) => service.post<string>("set_change_sound", { enabled }),
    setIgnorePatterns: (patterns: string[]) => service.post<string>("set_ignore_patterns", { patterns }),
  };
}

export type SessionServices = ReturnType<typeof makeSessionServices>;

/** Where the choices are kept across runs (the page's storage record). */
export type SessionStore = {
  get(name: "sound" | "ignore"): unknown;
  set(name: "sound", value: boolean): void;
  set(name: "ignore", value: string[]): void;
};

export type SessionState = {
  sound: boolean;
  patterns: string[];
  panelOpen: boolean;
  /** The host's refusal of the patterns last asked for; "" when they were taken. */
  error: string;
  saving: boolean;
};

type SessionEventMap = { 0: SessionState };

/** One pattern a line; blank lines go, the rest is kept as typed. */
export function patternLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/\s+$/, ""))
    .filter((line) => line !== "");
}

/**
 * The sound toggle and the ignore patterns: kept in storage, handed to the host at start-up
 * and whenever they change. The host keeps the patterns in force when it refuses new ones, and
 * so do we.
 */
export class SessionSettings {
  readonly requests;
  #store: SessionStore;
  #hub = EventHub<SessionEventMap>();
  #state: SessionState;
  /** The last call of each request: a request joins a call in flight, so calls queue instead. */
  #last = new Map<object, Promise<unknown>>();

  constructor(options: { services: SessionServices; store: SessionStore; client?: HttpClientCore }) {
    const client = options.client ? { client: options.client } : {};
    this.requests = {
      pickFolder: new RequestCore(options.services.pickFolder, client),
      startArguments: new RequestCore(options.services.startArguments, client),
      setChangeSound: new RequestCore(options.services.setChangeSound, client),
      setIgnorePatterns: new RequestCore(options.services.setIgnorePatterns, client),
    };
    this.#store = options.store;
    const sound = options.store.get("sound");
    const ignore = options.store.get("ignore");
    this.#state = {
      sound: typeof sound === "boolean" ? sound : true,
      patterns: Array.isArray(ignore) && ignore.every((p) => typeof p === "string") ? [...ignore] : [...DEFAULT_IGNORE_PATTERNS],
      panelOpen: false,
      error: "",
      saving: false,
    };
  }

  get state(): SessionState {
    return { ...this.#state, patterns: [...this.#state.patterns] };
  }

  onStateChange(handler: Handler<SessionState>): Unlisten {
    return this.#hub.on(0, handler);
  }

  /** Hands the kept choices to the host; the host's defaults hold until this ends. */
  async applyStored(): Promise<void> {
    const [, patterns] = await Promise.all([
      this.#queue(this.requests.setChangeSound, this.#state.sound),
      this.#queue(this.requests.setIgnorePatterns, this.#state.patterns),
    ]);
    if (patterns.error) this.#update({ error: patterns.error.message });
  }

  async setSound(enabled: boolean): Promise<void> {
    const r = await this.#queue(this.requests.setChangeSound, enabled);
    if (r.error) return;
    this.#store.set("sound", enabled);
    this.#update({ sound: enabled });
  }

  toggleSound(): Promise<void> {
    return this.setSound(!this.#state.sound);
  }

  togglePanel(open = !this.#state.panelOpen) {
    this.#update({ panelOpen: open, error: open ? this.#state.error : "" });
  }

  /** True when the host took them; a refusal leaves the patterns in force and says why. */
  async savePatterns(text: string): Promise<boolean> {
    const patterns = patternLines(text);
    this.#update({ saving: true });
    const r = await this.#queue(this.requests.setIgnorePatterns, patterns);
    if (r.error) {
      this.#update({ saving: false, error: r.error.message });
      return false;
    }
    this.#store.set("ignore", patterns);
    this.#update({ saving: false, error: "", patterns, panelOpen: false });
    return true;
  }

  /** The chosen folder, or "" when the chooser was cancelled or failed. */
  async pickFolder(): Promise<string> {
    const r = await this.requests.pickFolder.run();
    return r.error || typeof r.data !== "string" ? "" : r.data;
  }

  async startArguments(): Promise<StartArguments> {
    const r = await this.requests.startArguments.run();
    const data = r.data as Partial<StartArguments> | null | undefined;
    if (r.error || !data) return { folder: "", watch: false };
    return { folder: typeof data.folder === "string" ? data.folder : "", watch: data.watch === true };
  }

  dispose() {
    this.#hub.destroy();
  }

  /**
   * Runs `request` once its call in flight has ended: joined, a new call would get the old
   * call's answer and the host would never see the new value.
   */
  #queue<A extends unknown[], R>(request: { run(...args: A): Promise<R> }, ...args: A): Promise<R> {
    const before = this.#last.get(request);
    const run = () => request.run(...args);
    // Nothing in flight: the call starts at once, in the order the page made it.
    const call = before ? before.then(run, run) : run();
    this.#last.set(request, call);
    const forget = () => {
      if (this.#last.get(request) === call) this.#last.delete(request);
    };
    call.then(forget, forget);
    return call;
  }

  #update(change: Partial<SessionState>) {
    this.#state = { ...this.#state, ...change };
    this.#hub.emit(0, this.state);
  }
}
