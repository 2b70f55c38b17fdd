import type { RequestService } from "../request/service";

/** What the host tells of a path; "File" is a file, anything else is taken as a folder. */
export type FileProfile = { file_type?: string };

/** The watch screen's three host commands, as request services of the page's RequestService. */
export function makeWatchServices(service: RequestService) {
  return {
    fetchFileProfile: (path: string) => service.post<FileProfile>("fetch_file_profile", { path }),
    watchFolder: (path: string) => service.post<null>("watch_folder", { pathToWatch: path }),
    stopWatchFolder: (path: string) => service.post<null>("cancel_watch_folder", { pathToWatch: path }),
  };
}

export type WatchServices = ReturnType<typeof makeWatchServices>;
