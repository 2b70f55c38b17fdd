import { beforeEach, describe, expect, it, vi } from "vitest";
import { createPageStorage, defaultStorageValues } from "./storage";

beforeEach(() => {
  localStorage.clear();
});

describe("the page's storage", () => {
  it("with nothing stored holds exactly the defaults", () => {
    expect(createPageStorage().values).toEqual(defaultStorageValues());
    expect(defaultStorageValues().user).toEqual({ id: "", username: "anonymous", token: "", avatar: "" });
  });

  it("overlays the stored record; a missing file stays null", () => {
    localStorage.setItem("global", JSON.stringify({ user: { id: "1", username: "ann", token: "t", avatar: "" } }));
    const storage = createPageStorage();
    expect(storage.get("user").token).toBe("t");
    expect(storage.get("file")).toBeNull();
  });

  it("starts from the defaults when the stored text is broken, and writes a sound record later", () => {
    localStorage.setItem("global", "{not json");
    const storage = createPageStorage();
    expect(storage.values).toEqual(defaultStorageValues());
    storage.setDirectly("newuser", 0);
    expect(JSON.parse(localStorage.getItem("global")!)).toMatchObject({ newuser: 0, file: null });
    expect(console.warn).toHaveBeenCalled();
  });

  it("keeps what it writes under the key global", () => {
    vi.useFakeTimers();
    const storage = createPageStorage();
    storage.set("user", { id: "2", username: "bo", token: "x", avatar: "" });
    vi.advanceTimersByTime(100);
    expect(createPageStorage().get("user").username).toBe("bo");
  });
});
