import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/test/fake-bridge";
import { bridge, listenHost } from "./bridge";

describe("bridge", () => {
  it("fails clearly outside the host", () => {
    expect(() => bridge()).toThrow(/__tallowby__ is missing/);
  });

  it("listenHost hands over payloads in order until un-listened", async () => {
    const fake = installFakeBridge();
    const seen = vi.fn();
    const stop = listenHost<{ paths: string[] }>("drag-drop", seen);
    await Promise.resolve();
    fake.fire("drag-drop", { paths: ["/a"] });
    fake.fire("drag-drop", { paths: ["/b"] });
    stop();
    await Promise.resolve();
    fake.fire("drag-drop", { paths: ["/c"] });
    expect(seen.mock.calls).toEqual([[{ paths: ["/a"] }], [{ paths: ["/b"] }]]);
    expect(fake.listenerCount("drag-drop")).toBe(0);
  });

  it("un-listening before the shell has answered still releases the listener", async () => {
    const fake = installFakeBridge();
    const seen = vi.fn();
    const stop = listenHost("data", seen);
    stop();
    await Promise.resolve();
    await Promise.resolve();
    fake.fire("data", { change_type: "x", paths: [] });
    expect(seen).not.toHaveBeenCalled();
    expect(fake.listenerCount("data")).toBe(0);
  });
});
