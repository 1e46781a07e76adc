import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
});

// jsdom has no canvas; the particle field draws nothing there instead of logging an error.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// Radix positions popovers with ResizeObserver, which jsdom lacks.
class NoopResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoopResizeObserver as unknown as typeof ResizeObserver;

// jsdom has no object URLs; these stand in, each URL distinct, so that tests can follow them.
let objectUrls = 0;
URL.createObjectURL ??= (() => `blob:test-${++objectUrls}`) as typeof URL.createObjectURL;
URL.revokeObjectURL ??= () => {};
