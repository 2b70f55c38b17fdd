import { readReply } from "@/domain/request/reader";
import { RequestService } from "@/domain/request/service";

/**
 * The page's one RequestService, shared by every service function. Host names are empty in
 * every environment, so a request's url stays the bare command name.
 */
export const request = new RequestService({
  hostnames: { dev: "", test: "", prod: "" },
  process: readReply,
});
