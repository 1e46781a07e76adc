import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { makeSourceFile } from "./intake";
import type { FileEntryPatch, SourceFile } from "./types";
import { useFileQueue } from "./useFileQueue";

vi.mock("../bridge", () => import("../test/fakeBridge"));

function image(name: string, type = "image/png", size = 4, lastModified?: number): SourceFile {
  const file = makeSourceFile(new Uint8Array(size).fill(7), name, type, `/pics/${name}`);
  if (lastModified === undefined) return file;
  return Object.assign(new File([file], name, { type, lastModified }), { path: `/pics/${name}` });
}

async function queueWith(...files: SourceFile[]) {
  const hook = renderHook(() => useFileQueue());
  await act(() => hook.result.current.addFiles(files));
  return hook;
}

describe("useFileQueue", () => {
  it("queues accepted images in order after the existing ones, loading then idle with a preview", async () => {
    const hook = await queueWith(image("first.png"));
    let adding!: Promise<void>;
    act(() => {
      adding = hook.result.current.addFiles([
        image("a.JPG", "image/jpeg"),
        image("notes.pdf", "application/pdf"),
        image("b.gif", "image/gif"),
        image("c.webp", "image/webp"),
      ]);
    });
    const names = () => hook.result.current.files.map((entry) => entry.file.name);
    expect(names()).toEqual(["first.png", "a.JPG", "b.gif", "c.webp"]);
    expect(hook.result.current.files.slice(1).map((entry) => entry.status)).toEqual(["loading", "loading", "loading"]);

    await act(() => adding);
    const [, a, b, c] = hook.result.current.files;
    expect([a.status, b.status, c.status]).toEqual(["idle", "idle", "idle"]);
    expect(a.preview).toMatch(/^data:image\/jpeg;base64,/);
    expect([a.originalFormat, b.originalFormat, c.originalFormat]).toEqual(["JPEG", "GIF", "WebP"]);
    expect(a.originalSize).toBe(4);
  });

  it("gives a batch ids of one timestamp, the position and a base-36 random part", async () => {
    const hook = await queueWith(image("a.png"), image("b.png"), image("c.png"));
    const ids = hook.result.current.files.map((entry) => entry.id);
    const parts = ids.map((id) => /^(\d+)-(\d+)-([0-9a-z]+)$/.exec(id));
    expect(parts.every(Boolean)).toBe(true);
    expect(new Set(parts.map((m) => m![1])).size).toBe(1);
    expect(parts.map((m) => m![2])).toEqual(["0", "1", "2"]);
    expect(new Set(ids).size).toBe(3);
  });

  it("drops a file whose name, size and time match a listed entry, but not twins within one batch", async () => {
    const listed = image("same.png", "image/png", 4, 1000);
    const hook = await queueWith(listed);
    await act(() =>
      hook.result.current.addFiles([
        image("same.png", "image/png", 4, 1000),
        image("same.png", "image/png", 5, 1000),
        image("same.png", "image/png", 4, 2000),
      ]),
    );
    expect(hook.result.current.files.map((e) => `${e.file.size}-${e.file.lastModified}`)).toEqual([
      "4-1000",
      "5-1000",
      "4-2000",
    ]);

    const twins = await queueWith(image("twin.png", "image/png", 4, 1), image("twin.png", "image/png", 4, 1));
    expect(twins.result.current.files).toHaveLength(2);
  });

  it("finishes previews by id without undoing what happened to the entries meanwhile", async () => {
    const hook = renderHook(() => useFileQueue());
    let adding!: Promise<void>;
    act(() => {
      adding = hook.result.current.addFiles([image("a.png"), image("b.png"), image("c.png")]);
    });
    const [a, b, c] = hook.result.current.files;
    act(() => {
      hook.result.current.removeFile(b.id);
      hook.result.current.updateFile(c.id, { status: "processing" });
    });
    await act(() => adding);
    const after = hook.result.current.files;
    expect(after.map((entry) => entry.id)).toEqual([a.id, c.id]);
    expect(after.map((entry) => entry.status)).toEqual(["idle", "processing"]);
    expect(after.every((entry) => entry.preview.startsWith("data:image/png;base64,"))).toBe(true);
  });

  it("merges a patch by id, keeps originalSize, clears fields set to nothing, ignores unknown ids", async () => {
    const hook = await queueWith(image("a.png", "image/png", 10), image("b.png", "image/png", 20));
    const [a, b] = hook.result.current.files;
    act(() => {
      hook.result.current.updateFile(a.id, {
        status: "success",
        compressedSize: 3,
        convertedFormat: "WebP",
        originalSize: 999,
      } as FileEntryPatch);
    });
    act(() => hook.result.current.updateFile(a.id, { convertedFormat: undefined }));
    act(() => hook.result.current.updateFile("no-such-id", { status: "error" }));

    const [a2, b2] = hook.result.current.files;
    expect(a2).toMatchObject({ id: a.id, status: "success", compressedSize: 3, originalSize: 10 });
    expect(a2.convertedFormat).toBeUndefined();
    expect(a2.originalFormat).toBe("PNG");
    expect(b2).toBe(b);
  });

  it("removes one entry or all of them, in any state", async () => {
    const hook = await queueWith(image("a.png"), image("b.png"), image("c.png"));
    const [a, b] = hook.result.current.files;
    act(() => hook.result.current.updateFile(a.id, { status: "processing" }));
    act(() => hook.result.current.removeFile(a.id));
    expect(hook.result.current.files.map((e) => e.file.name)).toEqual(["b.png", "c.png"]);
    act(() => hook.result.current.updateFile(a.id, { status: "success" }));
    expect(hook.result.current.files.map((e) => e.id)).not.toContain(a.id);
    act(() => hook.result.current.clearAllFiles());
    expect(hook.result.current.files).toEqual([]);
    act(() => hook.result.current.updateFile(b.id, { status: "success" }));
    expect(hook.result.current.files).toEqual([]);
  });

  it("leaves an entry idle without a picture when its preview cannot be made", async () => {
    const failing = image("broken.png");
    vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (this: FileReader) {
      queueMicrotask(() => this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>));
    });
    const hook = await queueWith(failing);
    await waitFor(() => expect(hook.result.current.files[0].status).toBe("idle"));
    expect(hook.result.current.files[0].preview).toBe("");
  });
});
