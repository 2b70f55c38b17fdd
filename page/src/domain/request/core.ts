import { BaseDomain, type Handler, type Unlisten } from "../base";
import { Result, ResultError, type Err } from "../result";
import type { HttpClientCore } from "./http_client";
import type { ReplyReader, RequestPayload } from "./service";

export const RequestEvents = {
  BeforeRequest: 0,
  LoadingChange: 2,
  Success: 3,
  Failed: 4,
  Completed: 5,
  Canceled: 6,
  StateChange: 7,
  ResponseChange: 8,
} as const;

type Service = (...args: any[]) => RequestPayload<any>;
export type ResponseOf<S> = S extends (...args: any[]) => RequestPayload<infer T> ? T : never;

export type RequestState<T> = {
  loading: boolean;
  error: ResultError | null;
  response: T | null;
};

type RequestCoreEvents<T> = {
  [RequestEvents.BeforeRequest]: void;
  [RequestEvents.LoadingChange]: boolean;
  [RequestEvents.Success]: T;
  [RequestEvents.Failed]: ResultError;
  [RequestEvents.Completed]: void;
  [RequestEvents.Canceled]: void;
  [RequestEvents.StateChange]: RequestState<T>;
  [RequestEvents.ResponseChange]: T | null;
};

export type RequestCoreOptions<T> = {
  client?: HttpClientCore;
  delay?: number | null;
  defaultResponse?: T;
  process?: (result: Result<T>) => Result<T>;
  onSuccess?: Handler<T>;
  onFailed?: Handler<ResultError>;
  onCompleted?: Handler<void>;
  onCanceled?: Handler<void>;
  onLoading?: Handler<boolean>;
  beforeRequest?: Handler<void>;
};

type RequestHook = (request: RequestCore<Service>) => void;

let hook: RequestHook | null = null;

/** Registers the page-wide hook that receives every request as it is made; replaces any earlier one. */
export function onRequestCreated(fn: RequestHook | null) {
  hook = fn;
}

function wait(ms: number) {
  return new Promise<void>((resolve) => setTimeout(resolve, ms));
}

/** One kind of host call, with its loading, response and error state. */
export class RequestCore<S extends Service, T = ResponseOf<S>> extends BaseDomain<RequestCoreEvents<T>> {
  unique_id = "RequestCore";
  service: S;
  process?: (result: Result<T>) => Result<T>;
  client?: HttpClientCore;
  delay: number | null = 800;
  defaultResponse: T | null = null;
  loading = false;
  pending: Promise<Result<unknown>> | null = null;
  response: T | null = null;
  error: ResultError | null = null;
  id = String(this.uid());
  /** The whole of the call in flight, so that a joining run shares its outcome. */
  #running: Promise<Result<T>> | null = null;

  constructor(service: S, options: RequestCoreOptions<T> = {}) {
    super();
    this.service = service;
    this.process = options.process;
    this.client = options.client;
    if ("delay" in options) this.delay = options.delay ?? null;
    if (options.defaultResponse) {
      this.defaultResponse = options.defaultResponse;
      this.response = options.defaultResponse;
    }
    if (options.onSuccess) this.onSuccess(options.onSuccess);
    if (options.onFailed) this.onFailed(options.onFailed, { override: true });
    if (options.onCompleted) this.onCompleted(options.onCompleted);
    if (options.onCanceled) this.onCanceled(options.onCanceled);
    if (options.onLoading) this.onLoadingChange(options.onLoading);
    if (options.beforeRequest) this.beforeRequest(options.beforeRequest);
    hook?.(this as unknown as RequestCore<Service>);
  }

  get state(): RequestState<T> {
    return { loading: this.loading, error: this.error, response: this.response };
  }

  async run(...args: Parameters<S>): Promise<Result<T>> {
    if (!this.service) return Result.Err("缺少 service");
    if (typeof this.service !== "function") return Result.Err("service 不是函数");
    if (!this.client) return Result.Err("缺少 client");
    if (this.#running) {
      // One call at a time: a second run shares the outcome of the one in flight.
      return this.#running;
    }
    const running = this.call(this.client, args);
    this.#running = running;
    try {
      return await running;
    } finally {
      this.#running = null;
    }
  }

  private async call(client: HttpClientCore, args: Parameters<S>): Promise<Result<T>> {
    this.loading = true;
    this.response = this.defaultResponse;
    this.error = null;
    this.emit(RequestEvents.LoadingChange, true);
    this.emit(RequestEvents.StateChange, this.state);
    this.emit(RequestEvents.BeforeRequest);

    let payload: RequestPayload<T>;
    try {
      payload = this.service(...args) as RequestPayload<T>;
    } catch (err) {
      // Nothing was sent; the caller and the failure handlers get the thrown message.
      return this.failUnsent(Result.Err(err));
    }
    const reader: ReplyReader<T> | undefined = payload.process;
    const options = { id: this.id, headers: payload.headers };
    const url = payload.hostname + payload.url;
    let transport: Promise<Result<unknown>>;
    if (payload.method === "GET") transport = client.get(url, payload.query, options);
    else if (payload.method === "POST") transport = client.post(url, payload.body, options);
    else {
      // Nothing was sent, so the request goes back to idle with the failure.
      const failed = Result.Err(`未知的 method '${payload.method}'`);
      this.loading = false;
      this.error = failed.error;
      this.emit(RequestEvents.LoadingChange, false);
      this.emit(RequestEvents.StateChange, this.state);
      return failed;
    }

    this.pending = transport;
    let answer: Result<unknown>;
    try {
      [answer] = await Promise.all([transport, this.delay === null ? undefined : wait(this.delay)]);
    } catch (err) {
      answer = Result.Err(err);
    }
    this.loading = false;
    let result: Result<T>;
    try {
      result = (reader ? reader(answer) : answer) as Result<T>;
      if (this.process) result = this.process(result);
    } catch (err) {
      result = Result.Err(err);
    }
    this.emit(RequestEvents.LoadingChange, false);
    this.emit(RequestEvents.StateChange, this.state);
    this.emit(RequestEvents.Completed);
    this.pending = null;

    if (result.error) {
      if (result.error.code === "CANCEL") {
        this.emit(RequestEvents.Canceled);
        return result;
      }
      this.error = result.error;
      this.emit(RequestEvents.Failed, result.error);
      this.emit(RequestEvents.StateChange, this.state);
      return result;
    }
    this.response = result.data;
    this.emit(RequestEvents.Success, result.data);
    this.emit(RequestEvents.StateChange, this.state);
    this.emit(RequestEvents.ResponseChange, result.data);
    return Result.Ok(result.data);
  }

  /** Ends a call that failed before anything was sent, as any failure ends. */
  private failUnsent(failed: Err): Err {
    this.loading = false;
    this.emit(RequestEvents.LoadingChange, false);
    this.emit(RequestEvents.StateChange, this.state);
    this.error = failed.error;
    this.emit(RequestEvents.Failed, failed.error);
    this.emit(RequestEvents.StateChange, this.state);
    return failed;
  }

  reload() {}

  cancel(): Result<unknown> {
    if (!this.client) return Result.Err("缺少 client");
    return this.client.cancel(this.id);
  }

  clear() {
    this.response = null;
    this.emit(RequestEvents.StateChange, this.state);
    this.emit(RequestEvents.ResponseChange, null);
  }

  modifyResponse(change: (response: T) => T) {
    if (this.response === null) return;
    this.response = change(this.response);
    this.emit(RequestEvents.StateChange, this.state);
    this.emit(RequestEvents.ResponseChange, this.response);
  }

  beforeRequest(handler: Handler<void>): Unlisten {
    return this.on(RequestEvents.BeforeRequest, handler);
  }

  onLoadingChange(handler: Handler<boolean>): Unlisten {
    return this.on(RequestEvents.LoadingChange, handler);
  }

  onSuccess(handler: Handler<T>): Unlisten {
    return this.on(RequestEvents.Success, handler);
  }

  /** With `override`, replaces every failure handler subscribed before. */
  onFailed(handler: Handler<ResultError>, options: { override?: boolean } = {}): Unlisten {
    if (options.override) this.offEvent(RequestEvents.Failed);
    return this.on(RequestEvents.Failed, handler);
  }

  onError(handler: Handler<ResultError>): Unlisten {
    return this.on(RequestEvents.Failed, handler);
  }

  onCanceled(handler: Handler<void>): Unlisten {
    return this.on(RequestEvents.Canceled, handler);
  }

  onCompleted(handler: Handler<void>): Unlisten {
    return this.on(RequestEvents.Completed, handler);
  }

  onStateChange(handler: Handler<RequestState<T>>): Unlisten {
    return this.on(RequestEvents.StateChange, handler);
  }

  onResponseChange(handler: Handler<T | null>): Unlisten {
    return this.on(RequestEvents.ResponseChange, handler);
  }
}
