import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, shell } from "../test/fakeBridge";
import { READ_CONCURRENCY, baseName, filesFromPaths, isAcceptedImage, mimeFromFileName, readPreview } from "./intake";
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

describe("files whose names do not say what they are", () => {
  const head = (...parts: (string | number[])[]) =>
    new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));

  it.each([
    ["photo", head([0xff, 0xd8, 0xff, 0xe0]), "image/jpeg"],
    ["scan.bak", head([0x89], "PNG\r\n", [0x1a], "\n"), "image/png"],
    ["anim", head("GIF89a"), "image/gif"],
    ["x.dat", head("RIFF", [1, 2, 3, 4], "WEBPVP8 "), "image/webp"],
    ["pic", head([0, 0, 0, 28], "ftypavif"), "image/avif"],
    ["IMG_0001", head([0, 0, 0, 24], "ftypheic", [0, 0, 0, 0], "mif1heic"), "image/heic"],
    ["burst", head([0, 0, 0, 24], "ftypmif1", [0, 0, 0, 0], "mif1heix"), "image/heic"],
    ["still", head([0, 0, 0, 20], "ftypmif1", [0, 0, 0, 0], "mif1"), "image/heif"],
    ["seq", head([0, 0, 0, 24], "ftypmsf1", [0, 0, 0, 0], "msf1avis"), "image/avif"],
    ["clip.bin", head([0, 0, 0, 24], "ftypisom", [0, 0, 2, 0], "isomheic"), "image/heic"],
    ["movie", head([0, 0, 0, 24], "ftypisom", [0, 0, 2, 0], "isommp41"), "application/octet-stream"],
    ["short", head([0, 0, 0, 16], "ftypisom", [0, 0, 0, 0], "heic"), "application/octet-stream"],
    ["notes.txt", head("hello"), "application/octet-stream"],
    ["scan.tiff", head("II*", [0]), "application/octet-stream"],
    ["empty", new Uint8Array(0), "application/octet-stream"],
  ])("%s is taken by its bytes as %s", async (name, bytes, type) => {
    shell.on("read_file", () => bytes);
    const [file] = await filesFromPaths([`/drop/${name}`]);
    expect(file.type).toBe(type);
  });

  it("a name that says an image keeps its type, whatever the bytes", async () => {
    shell.on("read_file", () => head("GIF89a"));
    const [file] = await filesFromPaths(["/drop/really.png"]);
    expect(file.type).toBe("image/png");
  });
});

describe("reading dropped paths", () => {
  it("reads every path, keeps their order, and takes bytes as a buffer or as numbers", async () => {
    shell.on("read_file", ({ path }) => (path === "/a.png" ? [1, 2, 3] : new Uint8Array([9, 8])));
    const [a, b] = await filesFromPaths(["/a.png", "/dir/b.jpg"]);
    expect([a.name, a.type, a.size, a.path]).toEqual(["a.png", "image/png", 3, "/a.png"]);
    expect([b.name, b.type, b.size, b.path]).toEqual(["b.jpg", "image/jpeg", 2, "/dir/b.jpg"]);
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

  it("reads a few files at a time, however many are dropped, and keeps the order of the paths", async () => {
    const waiting: { path: string; answer: ReturnType<typeof deferred<number[]>> }[] = [];
    let most = 0;
    shell.on("read_file", ({ path }) => {
      const answer = deferred<number[]>();
      waiting.push({ path: String(path), answer });
      most = Math.max(most, waiting.length);
      return answer.promise;
    });
    const paths = Array.from({ length: 10 }, (_, i) => `/drop/${i}.png`);
    let done = false;
    const reading = filesFromPaths(paths).finally(() => (done = true));
    while (!done) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      // The newest read is answered first, so answers come back out of order.
      const last = waiting.pop();
      last?.answer.resolve(Array.from(last.path, (c) => c.charCodeAt(0)));
    }
    const files = await reading;
    expect(files.map((f) => [f.name, f.size])).toEqual(paths.map((p) => [p.slice("/drop/".length), p.length]));
    expect(most).toBe(READ_CONCURRENCY);
  });

  it("makes an object URL of the file itself as the preview, for images only", async () => {
    const urls = new Map<string, Blob>();
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      const url = `blob:pixmint://localhost/${urls.size}`;
      urls.set(url, blob as Blob);
      return url;
    });
    const png = new Blob([new Uint8Array([1, 2])], { type: "image/png" });
    const url = await readPreview(png);
    expect(url).toMatch(/^blob:/);
    expect(urls.get(url)).toBe(png);
    expect(await readPreview(new Blob([new Uint8Array([1, 2])], { type: "application/pdf" }))).toBe("");
    expect(urls.size).toBe(1);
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

  it("says it is reading while a drop's files are read", async () => {
    let answer: ((bytes: number[]) => void) | undefined;
    shell.on("read_file", () => new Promise<number[]>((resolve) => (answer = resolve)));
    const hook = renderHook(() => useDragDropIntake(vi.fn()));
    await waitFor(() => expect(shell.handlers.size).toBe(1));
    expect(hook.result.current.isReading).toBe(false);
    act(() => shell.emit({ type: "drop", paths: ["/a.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(answer).toBeDefined());
    expect(hook.result.current.isReading).toBe(true);
    answer!([1]);
    await waitFor(() => expect(hook.result.current.isReading).toBe(false));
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
