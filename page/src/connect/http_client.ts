import type { HttpClientCore, HttpRequest } from "@/domain/request/http_client";
import { bridge } from "./bridge";

/**
 * Sends every request of the client to the host command named by its url, with its data as
 * the argument record. Method, id and headers go nowhere: the host sees only those two.
 */
export function connectHttpClient(client: HttpClientCore) {
  client.fetch = async (request: HttpRequest) => {
    const args = (request.data ?? {}) as Record<string, unknown>;
    const data = await bridge().invoke(request.url, args);
    return { data };
  };
  return client;
}
