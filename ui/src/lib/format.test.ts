import { describe, expect, it } from "vitest";
import {
  formatBytes,
  formatKeyFromLabel,
  formatLabelFromMime,
  getFormatLabel,
  isConversionTarget,
  mimeFromFormatLabel,
  replaceExtension,
} from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 Bytes"],
    [1, "1 Bytes"],
    [1023, "1023 Bytes"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1048576, "1 MB"],
    [1234567, "1.18 MB"],
    [123456789, "117.74 MB"],
    [5368709120, "5 GB"],
    [1024 ** 4, "1 TB"],
    [1024 ** 5, "1024 TB"],
    [3 * 1024 ** 6, "3145728 TB"],
    // 1.005 KB is the classic case where naive rounding goes down.
    [1029.12, "1.01 KB"],
  ])("%s bytes -> %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("replaceExtension", () => {
  it.each([
    ["photo.png", "webp", "photo.webp"],
    ["archive.tar.gz", "jpg", "archive.tar.jpg"],
    ["Photo.JPEG", "avif", "Photo.avif"],
    [".hidden", "png", ".hidden"],
    ["README", "png", "README"],
    ["photo.png", "original", "photo"],
    ["photo.png", "tiff", "photo"],
  ])("%s with %s -> %s", (name, key, expected) => {
    expect(replaceExtension(name, key)).toBe(expected);
  });
});

describe("format labels, keys and MIME types", () => {
  it.each([
    ["image/png", "PNG"],
    ["image/jpeg", "JPEG"],
    ["image/jpg", "JPEG"],
    ["image/gif", "GIF"],
    ["image/avif", "AVIF"],
    ["image/webp", "WebP"],
    ["image/svg+xml", ""],
    ["application/octet-stream", ""],
  ])("formatLabelFromMime(%s) = %j", (mime, label) => {
    expect(formatLabelFromMime(mime)).toBe(label);
  });

  it.each([
    ["JPEG", "image/jpeg"],
    ["jpg", "image/jpeg"],
    ["PNG", "image/png"],
    ["WebP", "image/webp"],
    ["avif", "image/avif"],
    ["GIF", "image/gif-fallback"],
    ["", "image/gif-fallback"],
    [undefined, "image/gif-fallback"],
  ])("mimeFromFormatLabel(%j) = %s", (label, mime) => {
    expect(mimeFromFormatLabel(label, "image/gif-fallback")).toBe(mime);
  });

  it.each([
    ["PNG", "png"],
    ["JPEG", "jpg"],
    ["jpg", "jpg"],
    ["WebP", "webp"],
    ["AVIF", "avif"],
    ["GIF", undefined],
    ["", undefined],
    [undefined, undefined],
  ])("formatKeyFromLabel(%j) = %j", (label, key) => {
    expect(formatKeyFromLabel(label)).toBe(key);
  });

  it.each([
    ["original", undefined, false],
    ["", undefined, false],
    [undefined, undefined, false],
    ["jpg", "JPEG", true],
    ["png", "PNG", true],
    ["webp", "WebP", true],
    ["avif", "AVIF", true],
    ["gif", undefined, false],
    ["toString", undefined, false],
  ])("key %j: label %j, conversion target %s", (key, label, target) => {
    expect(getFormatLabel(key)).toBe(label);
    expect(isConversionTarget(key)).toBe(target);
  });
});
