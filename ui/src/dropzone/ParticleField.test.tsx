import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ParticleField } from "./ParticleField";

// A 2D context that records what is drawn; frames, resizes, visibility and the motion preference
// are driven by the test.
interface Recorder {
  gradients: { circles: number[]; stops: [number, string][] }[];
  drawn: number[];
}
let recorder: Recorder;
let frames: Map<number, FrameRequestCallback>;
let nextFrame: number;
let resize: (() => void) | undefined;
let visibility: DocumentVisibilityState;
let motion: { matches: boolean; listeners: Set<() => void> };

function fakeContext() {
  return {
    setTransform: () => {},
    clearRect: () => recorder.drawn.push(0),
    beginPath: () => {},
    arc: () => {},
    fill: () => recorder.drawn[recorder.drawn.length - 1]++,
    set fillStyle(_: unknown) {},
    createRadialGradient: (...circles: number[]) => {
      const gradient = { circles, stops: [] as [number, string][], addColorStop: (o: number, c: string) => gradient.stops.push([o, c]) };
      recorder.gradients.push(gradient);
      return gradient;
    },
  };
}

beforeEach(() => {
  recorder = { gradients: [], drawn: [] };
  frames = new Map();
  nextFrame = 1;
  resize = undefined;
  visibility = "visible";
  motion = { matches: false, listeners: new Set() };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => fakeContext() as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void frames.delete(id));
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        resize = callback;
      }
      observe() {}
      disconnect() {
        resize = undefined;
      }
    },
  );
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return query.includes("reduce") && motion.matches;
    },
    addEventListener: (_: string, listener: () => void) => motion.listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => motion.listeners.delete(listener),
  }));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function runFrames(count: number) {
  for (let i = 0; i < count; i++) {
    const pending = [...frames.values()];
    frames.clear();
    act(() => pending.forEach((callback) => callback(performance.now())));
  }
}

function mount() {
  const view = render(<ParticleField quantity={100} size={0.6} />);
  const container = view.container.firstElementChild as HTMLDivElement;
  const canvas = container.querySelector("canvas")!;
  const layOut = (width: number, height: number) => {
    Object.defineProperty(container, "clientWidth", { configurable: true, value: width });
    Object.defineProperty(container, "clientHeight", { configurable: true, value: height });
    act(() => resize?.());
  };
  return { view, container, canvas, layOut };
}

describe("ParticleField", () => {
  it("waits for its container's size, then draws every dot each frame, making no gradient twice", () => {
    const { container, canvas, layOut } = mount();
    expect(frames.size).toBe(0);
    expect(container.dataset.animating).toBeUndefined();

    layOut(640, 360);
    expect([canvas.width, canvas.height, canvas.style.width]).toEqual([640, 360, "640px"]);
    expect(container.dataset.animating).toBe("true");
    runFrames(5);

    // One gradient per dot, whatever the number of frames (plus one for a dot that drifted out
    // and was replaced, rarely).
    expect(recorder.gradients.length).toBeGreaterThanOrEqual(100);
    expect(recorder.gradients.length).toBeLessThan(105);
    for (const { circles, stops } of recorder.gradients) {
      const radius = circles[5];
      expect(circles).toEqual([-radius * 0.3, -radius * 0.3, 0, 0, 0, radius]);
      const [a0, a1, a2] = stops.map(([, css]) => Number(/, ([\d.]+)\)$/.exec(css)![1]));
      expect(stops.map(([offset]) => offset)).toEqual([0, 0.5, 1]);
      expect([a0 / a1, a2 / a1].map((x) => x.toFixed(6))).toEqual(["1.200000", "0.300000"]);
      expect(a1).toBeGreaterThanOrEqual(0.2);
      expect(a1).toBeLessThan(0.7);
    }
    // A still picture on set-up, then 100 dots each frame.
    expect(recorder.drawn).toEqual([100, 100, 100, 100, 100, 100]);
  });

  it("re-sizes after a quiet spell when its container changes size", () => {
    vi.useFakeTimers();
    const { canvas, layOut } = mount();
    layOut(640, 360);
    layOut(700, 400);
    layOut(800, 420);
    expect(canvas.width).toBe(640);
    act(() => vi.advanceTimersByTime(199));
    expect(canvas.width).toBe(640);
    act(() => vi.advanceTimersByTime(1));
    expect([canvas.width, canvas.height]).toEqual([800, 420]);
  });

  // Each way of standing still: the page hidden, or the field paused while work runs.
  it.each([
    {
      why: "the page is hidden",
      stop: () => {
        visibility = "hidden";
        act(() => document.dispatchEvent(new Event("visibilitychange")));
      },
      go: () => {
        visibility = "visible";
        act(() => document.dispatchEvent(new Event("visibilitychange")));
      },
    },
    {
      why: "it is paused",
      stop: (view: ReturnType<typeof render>) => view.rerender(<ParticleField quantity={100} size={0.6} paused />),
      go: (view: ReturnType<typeof render>) => view.rerender(<ParticleField quantity={100} size={0.6} />),
    },
  ])("stops while $why and goes on afterwards", ({ stop, go }) => {
    const { view, container, layOut } = mount();
    layOut(640, 360);
    runFrames(2);

    stop(view);
    expect(frames.size).toBe(0);
    expect(container.dataset.animating).toBe("false");
    const drawnWhileShown = recorder.drawn.length;
    runFrames(3);
    expect(recorder.drawn).toHaveLength(drawnWhileShown);

    go(view);
    expect(container.dataset.animating).toBe("true");
    runFrames(2);
    expect(recorder.drawn).toHaveLength(drawnWhileShown + 2);
  });

  it("stands still, dots shown, while reduced motion is asked for, and moves once it no longer is", () => {
    motion.matches = true;
    const { container, layOut } = mount();
    layOut(640, 360);
    expect(frames.size).toBe(0);
    expect(container.dataset.animating).toBe("false");
    expect(recorder.drawn).toEqual([100]);

    motion.matches = false;
    act(() => motion.listeners.forEach((listener) => listener()));
    expect(container.dataset.animating).toBe("true");
    runFrames(1);
    expect(recorder.drawn).toEqual([100, 100]);
  });

  it("where the host turns ambient motion off, moves only while files are dragged over", () => {
    document.documentElement.style.setProperty("--ambient-motion", "off");
    try {
      const { view, container, layOut } = mount();
      layOut(640, 360);
      expect(frames.size).toBe(0);
      expect(container.dataset.animating).toBe("false");
      expect(recorder.drawn).toEqual([100]);

      view.rerender(<ParticleField quantity={100} size={0.6} centerAttraction={6} />);
      expect(container.dataset.animating).toBe("true");
      runFrames(2);
      expect(recorder.drawn).toHaveLength(3);

      view.rerender(<ParticleField quantity={100} size={0.6} centerAttraction={0} />);
      expect(frames.size).toBe(0);
      expect(container.dataset.animating).toBe("false");
    } finally {
      document.documentElement.style.removeProperty("--ambient-motion");
    }
  });

  it("cancels its frame, timer and listeners when it goes", () => {
    const { view, layOut } = mount();
    layOut(640, 360);
    view.unmount();
    expect(frames.size).toBe(0);
    expect(resize).toBeUndefined();
    expect(motion.listeners.size).toBe(0);
  });
});
