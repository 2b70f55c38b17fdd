import { Result } from "../result";

type Envelope = { code?: unknown; msg?: unknown; data?: unknown };

function parseEnvelope(reply: unknown): Envelope {
  const value = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new Error(`reply is not an envelope: ${String(reply)}`);
  }
  return value as Envelope;
}

/**
 * Reads the host's reply envelope ({code, data, msg}) out of a transport result.
 * Code 0 is success with `data`; any other code is a failure carrying msg, code and data.
 */
export function readReply<T = unknown>(result: Result<unknown>): Result<T> {
  console.log("request result", result);
  if (result.error) return Result.Err(result.error.message);
  let envelope: Envelope;
  try {
    envelope = parseEnvelope(result.data);
  } catch (err) {
    // A reply that is no envelope still ends the request as a failure, not a throw. The parser's
    // text means nothing to the user, so it goes to the console and the user gets the general one.
    console.error("[DOMAIN]request/reader - unreadable reply", err instanceof Error ? err.message : String(err), result.data);
    return Result.Err();
  }
  const { code, msg, data } = envelope;
  if (code !== 0) {
    return Result.Err(typeof msg === "string" && msg ? msg : undefined, code as number | string | undefined, data);
  }
  return Result.Ok(data as T);
}
