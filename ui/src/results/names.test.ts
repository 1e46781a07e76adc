import { describe, expect, it } from "vitest";
import { dragName, savingsText } from "./names";

describe("dragName", () => {
  it.each([
    ["photo.png", "photo-compressed.png"],
    ["photo.avif", "photo-compressed.avif"],
    ["photo.webp", "photo-compressed.webp"],
    ["archive.tar.jpg", "archive.tar-compressed.jpg"],
    ["README", "README-compressed"],
    [".hidden", ".hidden-compressed"],
    ["trailing.", "trailing-compressed."],
    ["", "-compressed"],
  ])("%j -> %j", (name, expected) => {
    expect(dragName(name)).toBe(expected);
  });
});

describe("savingsText", () => {
  it.each([
    [42.6, "-43%"],
    [-5.2, "+5%"],
    [0, "0%"],
    [100, "-100%"],
    [0.4, "-0%"],
    [-0.4, "+0%"],
    [12.5, "-13%"],
    [-12.5, "+13%"],
  ])("%s -> %s", (percent, expected) => {
    expect(savingsText(percent)).toBe(expected);
  });
});
