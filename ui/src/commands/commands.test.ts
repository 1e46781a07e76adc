import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeBridge";
import { compressImage, prepareDragFile, readFile } from ".";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => shell.reset());

describe("command wrappers", () => {
  it.each([
    ["numbers", [1, 2, 255]],
    ["a byte buffer", new Uint8Array([1, 2, 255])],
  ])("readFile takes the bytes as %s", async (_, reply) => {
    shell.on("read_file", () => reply);
    expect(await readFile("/a.png")).toEqual(new Uint8Array([1, 2, 255]));
  });

  it("compressImage leaves out a missing format and turns the result bytes into a buffer", async () => {
    shell.on("compress_image", () => ({ success: true, original_size: 3, compressed_size: 2, compressed_bytes: [4, 5] }));
    const result = await compressImage({ path: "/a.png", compressionLevel: 75, fileId: "1-0-x" });
    expect(shell.calls[0].args).toEqual({ path: "/a.png", compressionLevel: 75, fileId: "1-0-x" });
    expect(Object.keys(shell.calls[0].args)).not.toContain("outputFormat");
    expect(result.compressed_bytes).toEqual(new Uint8Array([4, 5]));

    await compressImage({ path: "/a.png", compressionLevel: 0, fileId: "1-0-x", outputFormat: "avif" });
    expect(shell.calls[1].args.outputFormat).toBe("avif");
  });

  it("passes command failures on as their text", async () => {
    shell.on("read_file", () => {
      throw "Failed to read file /a.png: denied";
    });
    await expect(readFile("/a.png")).rejects.toBe("Failed to read file /a.png: denied");
  });

  it.each([
    [["/tmp/x/photo-compressed.png", "/tmp/icon_1.png"], "/tmp/icon_1.png"],
    [["/tmp/x/photo-compressed.png", ""], "/tmp/x/photo-compressed.png"],
    [["/tmp/x/photo-compressed.png"], "/tmp/x/photo-compressed.png"],
  ])("prepareDragFile answers %j with the icon %s", async (reply, icon) => {
    shell.on("prepare_drag_file", () => reply);
    expect(await prepareDragFile([1, 2], "photo-compressed.png")).toEqual(["/tmp/x/photo-compressed.png", icon]);
    expect(shell.calls[0].args).toEqual({ data: new Uint8Array([1, 2]), filename: "photo-compressed.png" });
  });
});
