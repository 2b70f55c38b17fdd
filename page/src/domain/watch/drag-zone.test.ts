import { describe, expect, it } from "vitest";
import { DragZoneCore } from "./drag-zone";

/** Every event of the zone, in order, with its payload. */
function recorded(zone: DragZoneCore) {
  const events: [unknown, unknown][] = [];
  zone._emitter.on("*", (name: unknown, payload: unknown) => events.push([name, payload]));
  return events;
}

describe("DragZoneCore", () => {
  it("hovers on drag-over and stops on drag-leave", () => {
    const zone = new DragZoneCore();
    const events = recorded(zone);
    zone.handleDragover();
    zone.handleDragleave();
    expect(events).toEqual([
      [0, { hovering: true, selected: false, files: [] }],
      [0, { hovering: false, selected: false, files: [] }],
    ]);
  });

  it.each([
    { dropped: ["/a"], change: ["/a"], state: { hovering: false, selected: true, files: ["/a"] } },
    { dropped: ["/a", "/b"], change: ["/a", "/b"], state: { hovering: false, selected: true, files: ["/a", "/b"] } },
    { dropped: [], change: [], state: { hovering: false, selected: false, files: [] } },
    { dropped: undefined, change: [], state: { hovering: false, selected: false, files: [] } },
    { dropped: "/a", change: [], state: { hovering: false, selected: false, files: [] } },
    { dropped: ["/a", 3, null, ""], change: ["/a"], state: { hovering: false, selected: true, files: ["/a"] } },
  ])("a drop of $dropped raises change $change, then publishes", ({ dropped, change, state }) => {
    const zone = new DragZoneCore();
    zone.handleDragover();
    const events = recorded(zone);
    zone.handleDrop(dropped);
    expect(events).toEqual([
      [1, change],
      [0, state],
    ]);
  });

  it("publishes the state as the change handlers left it", () => {
    const zone = new DragZoneCore({ onChange: () => zone.clear() });
    const published: unknown[] = [];
    zone.onStateChange((s) => published.push(s));
    zone.handleDrop(["/a", "/b"]);
    expect(published.at(-1)).toEqual({ hovering: false, selected: false, files: [] });
  });
});
