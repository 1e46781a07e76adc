import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeBridge";
import { baseName, filesFromPaths, isAcceptedImage, mimeFromFileName, readPreview } from "./intake";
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
    ["scan.tiff", "application/octet-stream", false],
    ["notes.pdf", "application/octet-stream", false],
    ["png", "image/png", true],
    ["README", "application/octet-stream", false],
    ["x.constructor", "application/octet-stream", false],
  ])("%s is %s (accepted: %s)", (name, type, accepted) => {
    expect(mimeFromFileName(name)).toBe(type);
    expect(isAcceptedImage({ type: mimeFromFileName(name) })).toBe(accepted);
  });
});

describe("reading dropped paths", () => {
  it("reads every path, keeps their order, and takes bytes as a buffer or as numbers", async () => {
    shell.on("read_file", ({ path }) => (path === "/a.png" ? [1, 2, 3] : new Uint8Array([9, 8])));
    const [a, b] = await filesFromPaths(["/a.png", "/dir/b.jpg"]);
    expect([a.name, a.type, a.size, a.path]).toEqual(["a.png", "image/png", 3, "/a.png"]);
    expect([b.name, b.type, b.size, b.path]).toEqual(["b.jpg", "image/jpeg", 2, "/dir/b.jpg"]);
    expect(await readPreview(a)).toBe("data:image/png;base64,AQID");
    expect(shell.callsOf("read_file")).toEqual([{ path: "/a.png" }, { path: "/dir/b.jpg" }]);
    expect(await filesFromPaths([])).toEqual([]);
  });

  it("turns an unreadable path into an empty file that keeps its name, type and path", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("read_file", () => {
      throw "Failed to read file /holiday.jpg: Is a directory";
    });
    const [file] = await filesFromPaths(["/holiday.jpg"]);
    expect([file.name, file.type, file.size, file.path]).toEqual(["holiday.jpg", "image/jpeg", 0, "/holiday.jpg"]);
    expect(isAcceptedImage(file)).toBe(true);
    expect(log).toHaveBeenCalledWith("Error reading file /holiday.jpg:", "Failed to read file /holiday.jpg: Is a directory");
  });

  it("makes a data URL preview for images only", async () => {
    expect(await readPreview(new Blob([new Uint8Array([1, 2])], { type: "image/png" }))).toBe("data:image/png;base64,AQI=");
    expect(await readPreview(new Blob([new Uint8Array([1, 2])], { type: "application/pdf" }))).toBe("");
  });
});

describe("useDragDropIntake", () => {
  it("queues the accepted files of a drop and ignores other events", async () => {
    shell.on("read_file", () => [1]);
    const addFiles = vi.fn();
    const hook = renderHook(() => useDragDropIntake(addFiles));
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    expect(hook.result.current.hasShell).toBe(true);

    act(() => {
      shell.emit({ type: "enter", paths: ["/x.png"], position: { x: 1, y: 1 } });
      shell.emit({ type: "drop", paths: [], position: { x: 1, y: 1 } });
      shell.emit({ type: "drop", paths: ["/notes.pdf"], position: { x: 1, y: 1 } });
      shell.emit({ type: "drop", paths: ["/a.png", "/notes.pdf", "/b.gif"], position: { x: 1, y: 1 } });
    });
    await waitFor(() => expect(addFiles).toHaveBeenCalledTimes(1));
    expect(addFiles.mock.calls[0][0].map((f: File) => f.name)).toEqual(["a.png", "b.gif"]);
  });

  it("always hands a drop to the latest queuing function", async () => {
    shell.on("read_file", () => [1]);
    const first = vi.fn();
    const second = vi.fn();
    const hook = renderHook(({ add }) => useDragDropIntake(add), { initialProps: { add: first } });
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    hook.rerender({ add: second });
    act(() => shell.emit({ type: "drop", paths: ["/a.png"], position: { x: 0, y: 0 } }));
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
