import { cleanup } from "@solidjs/testing-library";
import { afterEach, beforeEach, vi } from "vitest";

beforeEach(() => {
  // The domain objects log their steps; keep test output readable. Tests that check a line spy again.
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  // The build checks run without a document.
  if (typeof window !== "undefined") delete (window as { __tallowby__?: unknown }).__tallowby__;
});
