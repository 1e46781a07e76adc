import { describe, expect, it } from "vitest";
import { dividerPosition, sourceClip } from "./divider";

describe("dividerPosition", () => {
  it.each([
    // clientX, left edge, width, position
    [150, 100, 200, 25],
    [200, 100, 200, 50],
    [300, 100, 200, 100],
    [100, 100, 200, 0],
    [40, 100, 200, 0],
    [900, 100, 200, 100],
    [101, 100, 3, 100 / 3],
  ])("pointer at %s over [%s, +%s] -> %s%", (x, left, width, expected) => {
    expect(dividerPosition(x, left, width)).toBeCloseTo(expected, 10);
  });

  it.each([0, -5, Number.NaN])("a picture of width %s gives no position", (width) => {
    expect(dividerPosition(120, 100, width)).toBeUndefined();
  });
});

describe("sourceClip", () => {
  it.each([
    [0, "inset(0 100% 0 0)"],
    [25, "inset(0 75% 0 0)"],
    [100, "inset(0 0% 0 0)"],
  ])("at %s%% cuts away the right part: %s", (position, clip) => {
    expect(sourceClip(position)).toBe(clip);
  });
});
