import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeBridge";
import { baseName, dropNotice, filesFromDrop, isAcceptedImage, mimeFromFileName, readPreview } from "./intake";
import { useDragDropIntake } from "./useDragDropIntake";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => shell.reset());

describe("names and types of dropped paths", () => {
  it.each([
    ["/home/ann/photo.png", "photo.png"],
    ["C:\\Users\\ann\\shot.JPG", "shot.JPG"],
    ["/mixed\\sep/img.webp", "img.webp"],
    ["/home/ann/", "unknown"],
    ["", "unknown"],
  ])("baseName(%j) = %j", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ["photo.PNG", "image/png", true],
    ["a.jpg", "image/jpeg", true],
    ["a.JPEG", "image/jpeg", true],
    ["anim.gif", "image/gif", true],
    ["a.webp", "image/webp", true],
    ["a.avif", "image/avif", true],
    ["IMG_0001.HEIC", "image/heic", true],
    ["a.heif", "image/heif", true],
    ["scan.tiff", "image/tiff", true],
    ["notes.pdf", "application/octet-stream", false],
    ["png", "image/png", true],
    ["README", "application/octet-stream", false],
    ["x.constructor", "application/octet-stream", false],
  ])("%s is %s (accepted: %s)", (name, type, accepted) => {
    expect(mimeFromFileName(name)).toBe(type);
    expect(isAcceptedImage({ type: mimeFromFileName(name) })).toBe(accepted);
  });
});

const NOT_AN_IMAGE = "Failed to detect image format: The image format could not be determined";

// The shell's probe as the back end answers it: ids are the paths here, types by "signature",
// which these tests spell as the table below (anything else is no image).
function probeWith(types: Record<string, string | undefined>) {
  shell.on("probe_sources", ({ ids }) =>
    (ids as string[]).map((id) => {
      const name = baseName(id);
      if (id.includes("gone")) return { id, name, error: `File not found: ${id}` };
      const type = types[name];
      return type ? { id, name, size: name.length, type } : { id, name, size: 0, error: NOT_AN_IMAGE };
    }),
  );
}

describe("taking in a drop by reference", () => {
  it("builds files from one probe for the whole drop, by signature, without reading any file", async () => {
    probeWith({ "photo": "image/jpeg", "scan.tiff": "image/tiff", "really.png": "image/gif", "a.png": "image/png" });
    const paths = ["/d/photo", "/d/scan.tiff", "/d/really.png", "/d/notes.txt", "/d/a.png"];
    const { files, skipped } = await filesFromDrop(paths, paths);
    expect(shell.callsOf("probe_sources")).toEqual([{ ids: paths }]);
    expect(shell.callsOf("read_file")).toEqual([]);
    expect(files.map((f) => [f.name, f.type, f.size, f.sourceId, f.error])).toEqual([
      ["photo", "image/jpeg", 5, "/d/photo", undefined],
      ["scan.tiff", "image/tiff", 9, "/d/scan.tiff", undefined],
      ["really.png", "image/gif", 10, "/d/really.png", undefined],
      ["a.png", "image/png", 5, "/d/a.png", undefined],
    ]);
    expect(skipped).toBe(1);
  });

  it("a file named as an image that is none or is gone becomes a failed file with the engine's error; others are skipped", async () => {
    probeWith({});
    const paths = ["/d/empty.png", "/d/readme", "/d/gone.jpg", "/d/x.HEIC.txt", "/d/gone"];
    const { files, skipped } = await filesFromDrop(paths, paths);
    expect(files.map((f) => [f.name, f.type, f.error])).toEqual([
      ["empty.png", "image/png", NOT_AN_IMAGE],
      ["gone.jpg", "image/jpeg", "File not found: /d/gone.jpg"],
    ]);
    expect(skipped).toBe(3);
  });

  it("takes no path the shell gave no id for, counts it, and asks nothing", async () => {
    expect(await filesFromDrop(["/a.png", "/b.png"], undefined)).toEqual({ files: [], skipped: 0, unreferenced: 2 });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    [{ skipped: 1, unreferenced: 0 }, "1 file skipped: not an image"],
    [{ skipped: 3, unreferenced: 0 }, "3 files skipped: not images"],
    [{ skipped: 0, unreferenced: 1 }, "1 file not taken: the window did not hand it over"],
    [{ skipped: 2, unreferenced: 4 }, "2 files skipped: not images · 4 files not taken: the window did not hand them over"],
    [{ skipped: 0, unreferenced: 0 }, ""],
  ])("a drop that left out %j reads %j", (left, text) => expect(dropNotice(left)).toBe(text));

  it("previews a dropped file by the shell's URL, and nothing for a failed one", () => {
    expect(readPreview({ name: "a b.png", size: 1, type: "image/png", lastModified: 0, sourceId: "s 1&2" })).toBe(
      "pixmint://localhost/file?source=s 1&2",
    );
    expect(readPreview({ name: "x.png", size: 0, type: "image/png", lastModified: 0, sourceId: "s", error: "no" })).toBe("");
  });
});

describe("useDragDropIntake", () => {
  it("queues the images of a drop, says what it skipped, and ignores other events", async () => {
    probeWith({ "a.png": "image/png", "b.gif": "image/gif" });
    const addFiles = vi.fn();
    const hook = renderHook(() => useDragDropIntake(addFiles));
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    expect(hook.result.current.hasShell).toBe(true);

    act(() => {
      shell.emit({ type: "enter", paths: ["/x.png"], position: { x: 1, y: 1 } });
      shell.emit({ type: "drop", paths: [], position: { x: 1, y: 1 } });
      shell.emit({ type: "drop", paths: ["/a.png"], position: { x: 1, y: 1 } });
    });
    expect(shell.calls).toEqual([]);
    await waitFor(() => expect(hook.result.current.notice).toBe("1 file not taken: the window did not hand it over"));
    expect(addFiles).not.toHaveBeenCalled();
    const paths = ["/a.png", "/notes.pdf", "/b.gif", "/c.doc", "/d"];
    act(() => shell.emit({ type: "drop", paths, ids: paths, position: { x: 1, y: 1 } }));
    await waitFor(() => expect(addFiles).toHaveBeenCalledTimes(1));
    expect(addFiles.mock.calls[0][0].map((f: File) => f.name)).toEqual(["a.png", "b.gif"]);
    expect(hook.result.current.notice).toBe("3 files skipped: not images");
  });

  it("says it is reading while a drop's files are probed", async () => {
    let answer: ((probes: unknown[]) => void) | undefined;
    shell.on("probe_sources", () => new Promise<unknown[]>((resolve) => (answer = resolve)));
    const hook = renderHook(() => useDragDropIntake(vi.fn()));
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    expect(hook.result.current.isReading).toBe(false);
    act(() => shell.emit({ type: "drop", paths: ["/a.png"], ids: ["s1"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(answer).toBeDefined());
    expect(hook.result.current.isReading).toBe(true);
    answer!([{ id: "s1", name: "a.png", size: 1, type: "image/png" }]);
    await waitFor(() => expect(hook.result.current.isReading).toBe(false));
  });

  it("always hands a drop to the latest queuing function", async () => {
    probeWith({ "a.png": "image/png" });
    const first = vi.fn();
    const second = vi.fn();
    const hook = renderHook(({ add }) => useDragDropIntake(add), { initialProps: { add: first } });
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    hook.rerender({ add: second });
    act(() => shell.emit({ type: "drop", paths: ["/a.png"], ids: ["/a.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(second).toHaveBeenCalledTimes(1));
    expect(first).not.toHaveBeenCalled();
  });

  it("reports no shell outside it or when the subscription fails, and stops listening on unmount", async () => {
    shell.present = false;
    expect(renderHook(() => useDragDropIntake(vi.fn())).result.current.hasShell).toBe(false);

    shell.reset();
    shell.subscribeFails = true;
    const refused = renderHook(() => useDragDropIntake(vi.fn()));
    await waitFor(() => expect(refused.result.current.hasShell).toBe(false));

    shell.reset();
    const hook = renderHook(() => useDragDropIntake(vi.fn()));
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    hook.unmount();
    expect(shell.handlers.size).toBe(0);
  });
});
