import { act, renderHook, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeBridge";
import { sourceFile } from "../test/files";
import type { FileEntryPatch, SourceFile } from "./types";
import { useFileQueue } from "./useFileQueue";

vi.mock("../bridge", () => import("../test/fakeBridge"));

// Card pictures on demand: each request waits until the test answers it.
const thumbnails = vi.hoisted(() => ({
  enabled: false,
  requests: [] as { source: unknown; signal?: AbortSignal; answer: (url: string | undefined) => void }[],
}));
vi.mock("../lib/thumbnail", () => ({
  wantsThumbnail: (type: string) => thumbnails.enabled && !type.includes("gif"),
  makeThumbnail: (source: unknown, signal?: AbortSignal) =>
    new Promise((answer) => thumbnails.requests.push({ source, signal, answer })),
}));

let revoked: string[];
beforeEach(() => {
  shell.reset();
  thumbnails.enabled = false;
  thumbnails.requests = [];
  revoked = [];
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});

function image(name: string, type = "image/png", size = 4, sourceId?: string): SourceFile {
  return sourceFile(name, type, { size, sourceId });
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
    expect(a.preview).toBe(`pixmint://localhost/file?source=${a.file.sourceId}`);
    expect(new Set([a.preview, b.preview, c.preview]).size).toBe(3);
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

  it("drops a file the list holds already (the shell's id for its path), but not twins within one batch", async () => {
    const hook = await queueWith(image("same.png", "image/png", 4, "s1"));
    await act(() =>
      hook.result.current.addFiles([image("same.png", "image/png", 4, "s1"), image("same.png", "image/png", 4, "s2")]),
    );
    expect(hook.result.current.files.map((e) => e.file.sourceId)).toEqual(["s1", "s2"]);

    const twins = await queueWith(image("twin.png", "image/png", 4, "s3"), image("twin.png", "image/png", 4, "s3"));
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
    expect(after.every((entry) => entry.preview.startsWith("pixmint://localhost/file?source="))).toBe(true);
    // Previews are the shell's URLs: nothing to release.
    expect(revoked).toEqual([]);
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

  it("applies many patches in one update, in order, leaving unpatched entries as they were", async () => {
    const hook = await queueWith(image("a.png"), image("b.png"), image("c.png"));
    const [a, b, c] = hook.result.current.files;
    const before = hook.result.current.files;
    act(() => hook.result.current.updateFiles([]));
    act(() => hook.result.current.updateFiles([["no-such-id", { status: "error" }]]));
    expect(hook.result.current.files).toBe(before);

    act(() =>
      hook.result.current.updateFiles([
        [c.id, { status: "processing", waiting: true }],
        [a.id, { status: "processing", waiting: false }],
        [c.id, { waiting: false }],
        ["no-such-id", { status: "error" }],
      ]),
    );
    const [a2, b2, c2] = hook.result.current.files;
    expect(a2).toMatchObject({ id: a.id, status: "processing", waiting: false });
    expect(c2).toMatchObject({ id: c.id, status: "processing", waiting: false });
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
});

describe("entries that go", () => {
  it.each(["remove", "clear"] as const)(
    "%s releases their pictures and cancels the compressions of those still processing",
    async (how) => {
      const hook = await queueWith(image("a.png"), image("b.png"), image("c.png"));
      const [a, b, c] = hook.result.current.files;
      act(() => {
        hook.result.current.updateFile(a.id, { status: "processing", thumbnail: "blob:thumb-a" });
        hook.result.current.updateFile(b.id, { status: "success" });
        hook.result.current.updateFile(c.id, { status: "processing" });
      });
      act(() => {
        if (how === "remove") {
          hook.result.current.removeFile(a.id);
          hook.result.current.removeFile(b.id);
        } else {
          hook.result.current.clearAllFiles();
        }
      });
      // Previews are the shell's URLs; only the card picture was the page's own.
      expect(revoked).toEqual(["blob:thumb-a"]);
      expect(shell.cancelled).toEqual(how === "remove" ? [[a.id]] : [[a.id, c.id]]);
    },
  );

  it("stay gone when cancelling fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.cancelFails = true;
    const hook = await queueWith(image("a.png"));
    const [a] = hook.result.current.files;
    act(() => hook.result.current.updateFile(a.id, { status: "processing" }));
    act(() => hook.result.current.removeFile(a.id));
    expect(hook.result.current.files).toEqual([]);
    await waitFor(() => expect(log).toHaveBeenCalledWith("Failed to cancel compressions:", "cancel refused"));
  });
});

describe("card pictures", () => {
  it("are made from each new file (GIFs excepted) and reach the list in one update when they finish close together", async () => {
    thumbnails.enabled = true;
    let renders = 0;
    const hook = renderHook(() => {
      renders++;
      return useFileQueue();
    });
    const files = ["a.png", "anim.gif", "c.jpg", "d.webp"].map((name) => image(name, `image/${name.split(".")[1]}`));
    await act(() => hook.result.current.addFiles(files));
    const [a, gif, c, d] = hook.result.current.files;
    expect([a, gif, c, d].map((e) => e.thumbnail)).toEqual(["", undefined, "", ""]);
    expect(thumbnails.requests.map((r) => r.source)).toEqual([a, c, d].map((e) => ({ source: e.file.sourceId })));

    const before = renders;
    // Answers 5 ms apart, each in a task of its own, rendered as the page would (outside act).
    // The batch window's clock is a fake one that moves only when told, so a slow machine cannot
    // stretch the gaps past it; rendering runs in real turns of the event loop.
    const { setImmediate: realTurn } = globalThis as unknown as { setImmediate: (run: () => void) => void };
    const nextTurn = () => new Promise<void>((resolve) => realTurn(resolve));
    const turns = async (ok: () => boolean, most = 200) => {
      for (let i = 0; i < most && !ok(); i++) await nextTurn();
    };
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      thumbnails.requests[0].answer("blob:thumb-a");
      await vi.advanceTimersByTimeAsync(5);
      thumbnails.requests[1].answer(undefined);
      await vi.advanceTimersByTimeAsync(5);
      thumbnails.requests[2].answer("blob:thumb-d");
      await vi.advanceTimersByTimeAsync(5);
      await turns(() => false, 3);
      expect(renders - before).toBe(0);
      await vi.advanceTimersByTimeAsync(100);
      await turns(() => hook.result.current.files[0].thumbnail === "blob:thumb-a");
      expect(hook.result.current.files[0].thumbnail).toBe("blob:thumb-a");
    } finally {
      vi.useRealTimers();
      scope.IS_REACT_ACT_ENVIRONMENT = true;
    }
    expect(renders - before).toBe(1);
    // A picture that could not be made leaves the card showing the preview itself.
    expect(hook.result.current.files.map((e) => e.thumbnail)).toEqual(["blob:thumb-a", undefined, undefined, "blob:thumb-d"]);
    expect(hook.result.current.files.map((e) => e.status)).toEqual(["idle", "idle", "idle", "idle"]);
  });

  it("are abandoned and released for entries that went before they were ready", async () => {
    thumbnails.enabled = true;
    const hook = await queueWith(image("a.png"), image("b.png"));
    const [a, b] = hook.result.current.files;
    act(() => hook.result.current.removeFile(a.id));
    expect(thumbnails.requests[0].signal?.aborted).toBe(true);
    expect(thumbnails.requests[1].signal?.aborted).toBe(false);
    await act(async () => thumbnails.requests[0].answer("blob:late-a"));
    expect(revoked).toContain("blob:late-a");
    expect(hook.result.current.files.map((e) => e.id)).toEqual([b.id]);
  });

  it("are abandoned and released when the list itself goes, leaving no hand-over pending", async () => {
    thumbnails.enabled = true;
    const hook = await queueWith(image("a.png"), image("b.png"));
    // a's picture waits for the group's hand-over; b's is still being made.
    await act(async () => thumbnails.requests[0].answer("blob:thumb-a"));
    expect(revoked).not.toContain("blob:thumb-a");
    hook.unmount();
    expect(revoked).toContain("blob:thumb-a");
    expect(thumbnails.requests[1].signal?.aborted).toBe(true);
    await act(async () => thumbnails.requests[1].answer("blob:late-b"));
    expect(revoked).toContain("blob:late-b");
  });
});

describe("kept results", () => {
  it("are released in the back end when replaced, when their card goes and when the list is cleared", async () => {
    shell.on("release_results", ({ ids }) => (ids as string[]).length);
    const hook = await queueWith(image("a.png"), image("b.png"), image("c.png"));
    const [a, b, c] = hook.result.current.files;
    act(() =>
      hook.result.current.updateFiles([
        [a.id, { status: "success", resultId: "r1" }],
        [b.id, { status: "success", resultId: "r2" }],
        [c.id, { status: "success", resultId: "r3" }],
      ]),
    );
    act(() => hook.result.current.updateFile(a.id, { resultId: "r4" }));
    act(() => hook.result.current.updateFile(a.id, { status: "processing" }));
    act(() => hook.result.current.removeFile(b.id));
    act(() => hook.result.current.clearAllFiles());
    await waitFor(() => expect(shell.callsOf("release_results")).toHaveLength(3));
    expect(shell.callsOf("release_results")).toEqual([{ ids: ["r1"] }, { ids: ["r2"] }, { ids: ["r4", "r3"] }]);
  });
});

describe("under StrictMode", () => {
  // StrictMode runs renders, effects and updater functions twice: each picture must still be made
  // once, released once, and each compression cancelled once.
  it("does each side effect of a batch's life exactly once", async () => {
    thumbnails.enabled = true;
    const hook = renderHook(() => useFileQueue(), { wrapper: StrictMode });
    await act(() => hook.result.current.addFiles([image("a.png"), image("b.png"), image("c.png")]));
    const [a] = hook.result.current.files;
    expect(thumbnails.requests).toHaveLength(3);

    await act(async () => {
      thumbnails.requests[0].answer("blob:thumb-a");
      thumbnails.requests[1].answer("blob:thumb-b");
      await new Promise((resolve) => setTimeout(resolve, 150));
    });
    expect(hook.result.current.files.map((e) => e.thumbnail)).toEqual(["blob:thumb-a", "blob:thumb-b", ""]);
    act(() => {
      hook.result.current.updateFile(a.id, { status: "processing" });
      hook.result.current.removeFile(a.id);
    });
    // c's picture arrives after c went.
    act(() => hook.result.current.clearAllFiles());
    await act(async () => {
      thumbnails.requests[2].answer("blob:late-c");
      await new Promise((resolve) => setTimeout(resolve, 150));
    });

    const counts = new Map<string, number>();
    for (const url of revoked) counts.set(url, (counts.get(url) ?? 0) + 1);
    expect(Object.fromEntries(counts)).toEqual({
      "blob:thumb-a": 1,
      "blob:thumb-b": 1,
      "blob:late-c": 1,
    });
    expect(shell.cancelled).toEqual([[a.id]]);
    expect(thumbnails.requests).toHaveLength(3);
    expect(hook.result.current.files).toEqual([]);
  });
});
