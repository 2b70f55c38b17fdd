import { BaseDomain } from "../base";
import { withQuery } from "../query";
import { Result } from "../result";

export type Headers = Record<string, string>;

/** What the client hands to its transport. */
export type HttpRequest = {
  url: string;
  method: "GET" | "POST";
  data?: unknown;
  id?: string;
  headers: Headers;
};

export type HttpAnswer = { data: unknown };

export type HttpCallOptions = { id?: string; headers?: Headers };

type HttpClientOptions = { hostname?: string; headers?: Headers; debug?: boolean };

type HttpClientEvents = { 0: unknown };

export class HttpClientCore extends BaseDomain<HttpClientEvents> {
  unique_id = "HttpClientCore";
  hostname = "";
  headers: Headers = {};

  constructor(options: HttpClientOptions = {}) {
    super();
    if (options.hostname !== undefined) this.hostname = options.hostname;
    if (options.headers) this.headers = options.headers;
    if (options.debug !== undefined) this.debug = options.debug;
  }

  async get(url: string, query?: Record<string, unknown> | null, options: HttpCallOptions = {}) {
    const path = this.hostname + url;
    return this.send({
      url: query ? withQuery(path, query) : path,
      method: "GET",
      id: options.id,
      headers: { ...this.headers, ...options.headers },
    });
  }

  async post(url: string, body?: unknown, options: HttpCallOptions = {}) {
    return this.send({
      url: this.hostname + url,
      method: "POST",
      data: body,
      id: options.id,
      headers: { ...this.headers, ...options.headers },
    });
  }

  private async send(request: HttpRequest): Promise<Result<unknown>> {
    if (this.debug) console.log("[DOMAIN]http_client - before fetch", request);
    try {
      const answer = await this.fetch(request);
      return Result.Ok(answer.data);
    } catch (err) {
      // The shell may reject with a bare text, which carries no message.
      const message = (err as { message?: unknown } | null)?.message;
      return Result.Err(typeof message === "string" && message ? message : undefined);
    }
  }

  /** Transport; a connector replaces it. */
  fetch = async (_request: HttpRequest): Promise<HttpAnswer> => {
    console.log("请在 connect 中实现 fetch 方法");
    return { data: {} };
  };

  /** Cancels the calls made under a request id; a connector may replace it. */
  cancel = (_id: string): Result<unknown> => {
    const text = "请在 connect 中实现 cancel 方法";
    console.log(text);
    return Result.Err(text);
  };

  setHeaders(headers: Headers) {
    this.headers = headers;
  }

  appendHeaders(headers: Headers) {
    this.headers = { ...this.headers, ...headers };
  }

  setDebug(debug: boolean) {
    this.debug = debug;
  }

  onStateChange(handler: (state: unknown) => void) {
    return this.on(0, handler);
  }
}
