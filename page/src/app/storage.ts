import { readStoredValues, StorageCore } from "@/domain/app/storage";

export const STORAGE_KEY = "global";

export type StoredUser = { id: string; username: string; token: string; avatar: string };

export type PageStorageValues = {
  user: StoredUser;
  tab: string;
  newuser: number;
  file: unknown;
  theme?: string;
  /** The change sound is on (absent: on). */
  sound?: boolean;
  /** Ignore patterns, one per entry (absent: the defaults). */
  ignore?: string[];
};

export function defaultStorageValues(): PageStorageValues {
  return {
    user: { id: "", username: "anonymous", token: "", avatar: "" },
    tab: "home",
    newuser: 1,
    file: null,
  };
}

/** The page's record under "global": the defaults overlaid by what local storage holds. */
export function createPageStorage(client: Storage = localStorage) {
  return new StorageCore<PageStorageValues>({
    key: STORAGE_KEY,
    client,
    defaultValues: defaultStorageValues(),
    values: readStoredValues(client, STORAGE_KEY) as Partial<PageStorageValues> | null,
  });
}

export type PageStorage = ReturnType<typeof createPageStorage>;
