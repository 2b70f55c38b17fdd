import { withQuery } from "../query";
import type { Result } from "../result";
import type { Headers } from "./http_client";

export type Env = "dev" | "test" | "beta" | "prod";

export type ReplyReader<T = unknown> = (result: Result<unknown>) => Result<T>;

/** One call, as a service function describes it; the url of a host command is its name. */
export type RequestPayload<T = unknown> = {
  hostname: string;
  url: string;
  method: string;
  query?: Record<string, unknown>;
  params?: Record<string, unknown>;
  body?: Record<string, unknown>;
  headers: Headers;
  process?: ReplyReader<T>;
};

const ENVS: readonly Env[] = ["dev", "test", "beta", "prod"];

type Hostnames = Partial<Record<Env, string>>;

type RequestServiceOptions = {
  hostnames?: Hostnames;
  headers?: Headers;
  debug?: boolean;
  process?: ReplyReader;
};

type CallOptions = { headers?: Headers };

export class RequestService {
  #options: RequestServiceOptions;
  #hostname: string;
  #headers: Headers;
  #env: string = "prod";
  #debug: boolean;

  constructor(options: RequestServiceOptions = {}) {
    this.#options = options;
    this.#hostname = options.hostnames?.prod ?? "";
    this.#headers = options.headers ?? {};
    this.#debug = options.debug ?? false;
  }

  getHostname() {
    return this.#hostname;
  }

  getEnv() {
    return this.#env;
  }

  getHeaders(): Headers {
    return { ...this.#headers };
  }

  setHostname(hostname: string) {
    if (this.#debug) console.log("[REQUEST]utils - setHostname", hostname);
    this.#hostname = hostname;
  }

  setHeaders(headers: Headers) {
    if (this.#debug) console.log("[REQUEST]utils - setHeaders", headers);
    this.#headers = headers;
  }

  deleteHeaders(name: string) {
    const { [name]: _removed, ...rest } = this.#headers;
    this.#headers = rest;
  }

  appendHeaders(headers: Headers) {
    if (this.#debug) console.log("[REQUEST]utils - appendHeaders", headers);
    this.#headers = { ...this.#headers, ...headers };
  }

  setDebug(debug: boolean) {
    this.#debug = debug;
  }

  setEnv(env: string) {
    if (this.#debug) console.log("[REQUEST]utils - setEnv", env);
    const prod = this.#options.hostnames?.prod ?? "";
    const given = this.#options.hostnames ?? {};
    this.#env = env;
    if (ENVS.includes(env as Env)) this.#hostname = env === "prod" ? prod : (given[env as Env] ?? prod);
  }

  get<T = unknown>(url: string, query?: Record<string, unknown> | null, options: CallOptions = {}): RequestPayload<T> {
    const record = { url: query ? withQuery(url, query) : url, method: "GET" };
    const headers = { ...options.headers, ...this.#headers };
    if (this.#debug) {
      console.log("create GET payload", record);
      console.log("current hostname is", this.#hostname);
      console.log("current headers is", options.headers);
      console.log("current env is", this.#env);
    }
    return this.payload<T>({ ...record, headers });
  }

  post<T = unknown>(url: string, body?: Record<string, unknown> | null, options: CallOptions = {}): RequestPayload<T> {
    const record = { url, method: "POST", body: body ?? {} };
    const headers = { ...options.headers, ...this.#headers };
    if (this.#debug) {
      console.log("create POST payload", record);
      console.log("current hostname is", this.#hostname);
      console.log("current headers is", this.#headers);
    }
    return this.payload<T>({ ...record, headers });
  }

  private payload<T>(record: Omit<RequestPayload<T>, "hostname" | "process">): RequestPayload<T> {
    return {
      hostname: this.#hostname,
      ...record,
      process: this.#options.process as ReplyReader<T> | undefined,
    };
  }
}
