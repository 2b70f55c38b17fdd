export type ErrorCode = number | string | undefined;

export class ResultError<D = unknown> extends Error {
  code: ErrorCode;
  data: D | null;

  constructor(message: string, code?: ErrorCode, data: D | null = null) {
    super(message);
    this.name = "ResultError";
    this.code = code;
    this.data = data;
  }
}

export type Ok<T> = { data: T; error: null };
export type Err<D = unknown> = { data: D | null; code?: ErrorCode; error: ResultError };
export type Result<T> = Ok<T> | Err;

const UNKNOWN = "未知错误";

function toError(reason: unknown, code: ErrorCode, data: unknown): ResultError {
  if (typeof reason === "string") return new ResultError(reason, code, data);
  if (reason instanceof ResultError) return reason;
  if (reason !== null && typeof reason === "object") {
    const message = (reason as { message?: unknown }).message;
    // An object without a usable message would otherwise reach the user as an empty tip.
    return new ResultError(typeof message === "string" && message ? message : UNKNOWN, code, data);
  }
  return new ResultError(UNKNOWN, code, data);
}

export const Result = {
  Ok<T>(data: T): Ok<T> {
    return { data, error: null };
  },
  Err<D = unknown>(reason?: unknown, code?: ErrorCode, data?: D): Err<D> {
    const d = data === undefined ? null : data;
    return { data: d, code, error: toError(reason, code, d) };
  },
};
