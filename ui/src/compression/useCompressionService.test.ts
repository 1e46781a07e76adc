import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TargetFormat } from "../lib/constants";
import type { OutputOptions } from "../lib/outputOptions";
import type { FileEntry } from "../queue/types";
import { useFileQueue } from "../queue/useFileQueue";
import { deferred, shell } from "../test/fakeBridge";
import { sourceFile } from "../test/files";
import { IN_FLIGHT, useCompressionService } from "./useCompressionService";

vi.mock("../bridge", () => import("../test/fakeBridge"));

interface Settings {
  level: number;
  target: TargetFormat;
  options?: OutputOptions;
}

function useHarness({ level, target, options }: Settings) {
  const queue = useFileQueue();
  const service = useCompressionService({
    files: queue.files,
    compressionLevel: level,
    targetFormat: target,
    outputOptions: options,
    onFileUpdate: queue.updateFile,
    onFilesUpdate: queue.updateFiles,
  });
  return { ...queue, ...service };
}

// Each file's id names it, so that answers can be told apart by their request.
function source(name: string, type: string, size: number) {
  return sourceFile(name, type, { size, sourceId: `in:${name}` });
}

async function setUp(files = [source("photo.png", "image/png", 1000), source("shot.jpg", "image/jpeg", 400)]) {
  const hook = renderHook((settings: Settings) => useHarness(settings), {
    initialProps: { level: 75, target: "original" },
  });
  await act(() => hook.result.current.addFiles(files));
  return hook;
}

// The back end halves every file and keeps the result under an id, naming the format asked for,
// else the file's own.
function answerHalf(args: Record<string, unknown>) {
  const png = String(args.sourceId).endsWith(".png");
  const original = png ? 1000 : 400;
  return {
    success: true,
    original_size: original,
    compressed_size: original / 2,
    savings_bytes: original / 2,
    savings_percent: 50,
    message: "ok",
    compressed_bytes: [],
    result_id: `r:${String(args.sourceId)}`,
    output_format: (args.outputFormat as string | undefined) ?? (png ? "png" : String(args.sourceId).endsWith(".gif") ? "gif" : "jpeg"),
  };
}

const entry = (files: FileEntry[], name: string) => files.find((e) => e.file.name === name)!;

beforeEach(() => {
  shell.reset();
  shell.on("compress_image", answerHalf);
});

describe("useCompressionService requests and results", () => {
  it("compresses in the source format: no outputFormat key, plain name, savings, no format marks", async () => {
    const hook = await setUp();
    await act(() => hook.result.current.compressImages());
    const photo = entry(hook.result.current.files, "photo.png");
    expect(shell.callsOf("compress_image")).toEqual([
      { sourceId: "in:photo.png", keepResult: true, compressionLevel: 75, fileId: photo.id },
      { sourceId: "in:shot.jpg", keepResult: true, compressionLevel: 75, fileId: entry(hook.result.current.files, "shot.jpg").id },
    ]);
    expect(photo).toMatchObject({
      status: "success",
      compressedFileName: "photo.png",
      compressedSize: 500,
      savingsPercent: 50,
      compressedAtLevel: 75,
      originalSize: 1000,
    });
    expect(photo.resultId).toBe("r:in:photo.png");
    expect(photo.originalFormat).toBeUndefined();
    expect(photo.convertedFormat).toBeUndefined();
  });

  it("fails an entry whose answer names no kept result", async () => {
    shell.on("compress_image", (args) => ({ ...answerHalf(args), result_id: undefined }));
    const hook = await setUp([source("photo.png", "image/png", 1000)]);
    await act(() => hook.result.current.compressImages());
    expect(entry(hook.result.current.files, "photo.png")).toMatchObject({ status: "error", errorMessage: "Compression failed" });
  });

  it("compresses into the target format, renaming and marking source and result formats", async () => {
    const hook = await setUp();
    hook.rerender({ level: 40.4, target: "webp" });
    await act(() => hook.result.current.compressImages());
    expect(shell.callsOf("compress_image").map((a) => [a.compressionLevel, a.outputFormat])).toEqual([
      [40, "webp"],
      [40, "webp"],
    ]);
    expect(entry(hook.result.current.files, "photo.png")).toMatchObject({
      compressedFileName: "photo.webp",
      originalFormat: "PNG",
      convertedFormat: "WebP",
      compressedAtLevel: 40.4,
    });
  });

  it("converts at level 0 and converts back into each source format, clearing the marks", async () => {
    const hook = await setUp();
    await act(() => hook.result.current.convertImages("avif"));
    expect(shell.callsOf("compress_image").map((a) => [a.compressionLevel, a.outputFormat])).toEqual([
      [0, "avif"],
      [0, "avif"],
    ]);
    expect(entry(hook.result.current.files, "shot.jpg")).toMatchObject({
      status: "success",
      compressedFileName: "shot.avif",
      compressedAtLevel: 0,
      savingsPercent: 50,
      originalFormat: "JPEG",
      convertedFormat: "AVIF",
    });

    shell.calls = [];
    await act(() => hook.result.current.convertBackToOriginal());
    expect(shell.callsOf("compress_image").map((a) => [a.sourceId, a.compressionLevel, a.outputFormat])).toEqual([
      ["in:photo.png", 0, "png"],
      ["in:shot.jpg", 0, "jpg"],
    ]);
    const shot = entry(hook.result.current.files, "shot.jpg");
    expect(shot).toMatchObject({ status: "success", compressedFileName: "shot.jpg", compressedSize: 200 });
    for (const field of ["savingsPercent", "compressedAtLevel", "originalFormat", "convertedFormat"] as const) {
      expect(shot[field]).toBeUndefined();
    }
  });

  it("converting to the source's own format is allowed and marks PNG to PNG; a larger result saves a negative share", async () => {
    shell.on("compress_image", (args) => ({ ...answerHalf(args), original_size: 1000, compressed_size: 1100 }));
    const hook = await setUp([source("photo.png", "image/png", 1000)]);
    await act(() => hook.result.current.convertImages("png"));
    expect(hook.result.current.files[0]).toMatchObject({ originalFormat: "PNG", convertedFormat: "PNG", savingsPercent: -10 });
  });

  it("names and marks a result by the format the back end wrote, and a kept source as kept", async () => {
    // A compression in the file's own format that would not shrink gives the source's bytes back.
    shell.on("compress_image", (args) => ({
      ...answerHalf(args),
      original_size: 1000,
      compressed_size: 1000,
      savings_bytes: 0,
      message: "Compression would increase file size by 5 bytes (1%). Keeping original.",
      output_format: "webp",
    }));
    const hook = await setUp([source("a.webp", "image/webp", 1000)]);
    hook.rerender({ level: 75, target: "webp" });
    await act(() => hook.result.current.compressImages());
    expect(hook.result.current.files[0]).toMatchObject({
      status: "success",
      compressedFileName: "a.webp",
      convertedFormat: "WebP",
      keptOriginal: true,
    });

    // A file whose extension lies: its PNG bytes come back named .png; a conversion that grew
    // is in the asked format with a negative saving and is not "kept".
    shell.on("compress_image", (args) =>
      args.outputFormat
        ? { ...answerHalf(args), original_size: 400, compressed_size: 540, savings_bytes: -140, message: "Converted" }
        : { ...answerHalf(args), output_format: "png" },
    );
    const lie = await setUp([source("really-png.jpg", "image/jpeg", 400)]);
    await act(() => lie.result.current.compressImages());
    expect(lie.result.current.files[0].compressedFileName).toBe("really-png.png");
    await act(() => lie.result.current.convertImages("jpg"));
    expect(lie.result.current.files[0]).toMatchObject({
      compressedFileName: "really-png.jpg",
      convertedFormat: "JPEG",
      savingsPercent: -35,
    });
    expect(lie.result.current.files[0].keptOriginal).toBeUndefined();
  });

  it("compresses a HEIC into a JPEG without a target, names and marks it so, and never keeps the HEIC", async () => {
    // Even a same-sized answer is the JPEG: the back end never hands a HEIC's own bytes back.
    shell.on("compress_image", (args) => ({ ...answerHalf(args), original_size: 1000, compressed_size: 1000, output_format: args.outputFormat }));
    const hook = await setUp([source("IMG_0001.HEIC", "image/heic", 1000)]);
    await act(() => hook.result.current.compressImages());
    expect(shell.callsOf("compress_image").map((a) => [a.compressionLevel, a.outputFormat])).toEqual([[75, "jpg"]]);
    expect(hook.result.current.files[0]).toMatchObject({
      status: "success",
      compressedFileName: "IMG_0001.jpg",
      originalFormat: "HEIC",
      convertedFormat: "JPEG",
    });
    expect(hook.result.current.files[0].keptOriginal).toBeUndefined();

    shell.calls = [];
    await act(() => hook.result.current.compressImages());
    expect(shell.callsOf("compress_image")).toEqual([]);

    await act(() => hook.result.current.convertImages("png"));
    expect(hook.result.current.files[0]).toMatchObject({ compressedFileName: "IMG_0001.png", convertedFormat: "PNG" });
    shell.calls = [];
    await act(() => hook.result.current.convertBackToOriginal());
    expect(shell.callsOf("compress_image").map((a) => [a.compressionLevel, a.outputFormat])).toEqual([[0, "jpg"]]);
    expect(hook.result.current.files[0]).toMatchObject({ status: "success", compressedFileName: "IMG_0001.jpg" });
  });

  it("compresses a GIF as a GIF under a conversion target, and does not redo it on the next press", async () => {
    const hook = await setUp([source("photo.png", "image/png", 1000), source("anim.gif", "image/gif", 1000)]);
    hook.rerender({ level: 75, target: "webp" });
    await act(() => hook.result.current.compressImages());
    expect(shell.callsOf("compress_image").map((a) => [a.sourceId, a.outputFormat])).toEqual([
      ["in:photo.png", "webp"],
      ["in:anim.gif", undefined],
    ]);
    const gif = entry(hook.result.current.files, "anim.gif");
    expect(gif).toMatchObject({ status: "success", compressedFileName: "anim.gif" });
    expect(gif.convertedFormat).toBeUndefined();

    shell.calls = [];
    await act(() => hook.result.current.compressImages());
    expect(shell.callsOf("compress_image")).toEqual([]);
  });

  it("marks every picked entry processing before any answer, and unlocks as answers land in any order", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    shell.on("compress_image", (args) => {
      const held = deferred<unknown>();
      answers.set(String(args.sourceId), held);
      return held.promise;
    });
    const hook = await setUp();
    let run!: Promise<void>;
    act(() => {
      run = hook.result.current.compressImages();
    });
    expect(hook.result.current.files.map((e) => e.status)).toEqual(["processing", "processing"]);

    await act(async () => answers.get("in:shot.jpg")!.resolve(answerHalf({ sourceId: "in:shot.jpg" })));
    expect(hook.result.current.files.map((e) => e.status)).toEqual(["processing", "success"]);
    await act(async () => {
      answers.get("in:photo.png")!.resolve(answerHalf({ sourceId: "in:photo.png" }));
      await run;
    });
    expect(hook.result.current.files.map((e) => e.status)).toEqual(["success", "success"]);
  });
});

describe("useCompressionService holding calls back", () => {
  it("sends a few calls at once, shows the rest waiting, and never sends those removed meanwhile", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    shell.on("compress_image", (args) => {
      const held = deferred<unknown>();
      answers.set(String(args.sourceId), held);
      return held.promise;
    });
    const names = Array.from({ length: IN_FLIGHT + 2 }, (_, k) => `f${k}.png`);
    const hook = await setUp(names.map((name) => source(name, "image/png", 1000)));
    let run!: Promise<void>;
    act(() => {
      run = hook.result.current.compressImages();
    });
    await act(async () => {});
    const sent = () => shell.callsOf("compress_image").map((a) => String(a.sourceId));
    expect(sent()).toEqual(names.slice(0, IN_FLIGHT).map((n) => `in:${n}`));
    const files = () => hook.result.current.files;
    expect(files().map((e) => [e.status, !!e.waiting])).toEqual(
      names.map((_, k) => ["processing", k >= IN_FLIGHT]),
    );

    // The last card goes while it waits; the first answer lets the next call out.
    act(() => hook.result.current.removeFile(entry(files(), names[IN_FLIGHT + 1]).id));
    await act(async () => answers.get(`in:${names[0]}`)!.resolve(answerHalf({ sourceId: `in:${names[0]}` })));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 150));
    });
    expect(sent()).toEqual(names.slice(0, IN_FLIGHT + 1).map((n) => `in:${n}`));
    expect(entry(files(), names[IN_FLIGHT]).waiting).toBe(false);
    expect(shell.cancelled).toHaveLength(1);

    await act(async () => {
      for (const name of names.slice(1, IN_FLIGHT + 1)) answers.get(`in:${name}`)!.resolve(answerHalf({ sourceId: `in:${name}` }));
      await run;
    });
    expect(sent()).not.toContain(`in:${names[IN_FLIGHT + 1]}`);
    expect(files().map((e) => e.status)).toEqual(names.slice(0, IN_FLIGHT + 1).map(() => "success"));
  });
});

// One real turn of the event loop, which fake timers leave alone (React renders in such turns).
const { setImmediate: realTurn } = globalThis as unknown as { setImmediate: (run: () => void) => void };
const nextTurn = () => new Promise<void>((resolve) => realTurn(resolve));

// Real turns of the event loop (not timers) until ok() holds, at most `turns` of them.
async function settled(ok: () => boolean, turns = 200) {
  for (let i = 0; i < turns && !ok(); i++) await nextTurn();
}

describe("useCompressionService applying answers", () => {
  it("applies the first answer at once and those landing soon after it together", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    shell.on("compress_image", (args) => {
      const held = deferred<unknown>();
      answers.set(String(args.sourceId), held);
      return held.promise;
    });
    let renders = 0;
    const hook = renderHook(() => {
      renders++;
      return useHarness({ level: 75, target: "original" });
    });
    const names = ["a.png", "b.png", "c.png", "d.png"];
    await act(() => hook.result.current.addFiles(names.map((name) => source(name, "image/png", 1000))));
    let run!: Promise<void>;
    act(() => {
      run = hook.result.current.compressImages();
    });

    // Answers 5 ms apart, each in a task of its own, rendered as the page would (outside act).
    // The batch window's clock is a fake one that moves only when told, so a slow machine cannot
    // stretch the gaps past it; rendering runs in real turns of the event loop.
    const statuses = () => hook.result.current.files.map((e) => e.status);
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      answers.get("in:a.png")!.resolve(answerHalf({ sourceId: "in:a.png" }));
      await settled(() => statuses()[0] === "success");
      expect(statuses()).toEqual(["success", "processing", "processing", "processing"]);
      const before = renders;
      for (const name of names.slice(1, 3)) {
        answers.get(`in:${name}`)!.resolve(answerHalf({ sourceId: `in:${name}` }));
        await vi.advanceTimersByTimeAsync(5);
        await settled(() => false, 3);
      }
      // Held within the window; the last answer ends the run, which applies what is held.
      expect(statuses()).toEqual(["success", "processing", "processing", "processing"]);
      answers.get("in:d.png")!.resolve(answerHalf({ sourceId: "in:d.png" }));
      await vi.advanceTimersByTimeAsync(5);
      await settled(() => statuses().every((s) => s === "success"));
      expect(statuses()).toEqual(["success", "success", "success", "success"]);
      vi.useRealTimers();
      await run;
      expect(renders - before).toBe(1);
    } finally {
      vi.useRealTimers();
      scope.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });
});

describe("useCompressionService eligibility", () => {
  it("compresses again only what failed or was made at another level or in another format", async () => {
    let failOnce = true;
    shell.on("compress_image", (args) => {
      if (String(args.sourceId).endsWith(".jpg") && failOnce) {
        failOnce = false;
        throw "boom";
      }
      return answerHalf(args);
    });
    const hook = await setUp();
    await act(() => hook.result.current.compressImages());
    expect(entry(hook.result.current.files, "shot.jpg").status).toBe("error");

    const pathsOfNextRun = async () => {
      shell.calls = [];
      await act(() => hook.result.current.compressImages());
      return shell.callsOf("compress_image").map((a) => a.sourceId);
    };
    expect(await pathsOfNextRun()).toEqual(["in:shot.jpg"]);
    expect(await pathsOfNextRun()).toEqual([]);
    hook.rerender({ level: 60, target: "original" });
    expect(await pathsOfNextRun()).toEqual(["in:photo.png", "in:shot.jpg"]);
    hook.rerender({ level: 60, target: "jpg" });
    expect(await pathsOfNextRun()).toEqual(["in:photo.png", "in:shot.jpg"]);
    expect(await pathsOfNextRun()).toEqual([]);
    // With no target the format is not compared: results in JPEG at level 60 stand.
    hook.rerender({ level: 60, target: "original" });
    expect(await pathsOfNextRun()).toEqual([]);
  });

  it("converts what is not already a successful result in that format, and does nothing without a format", async () => {
    const hook = await setUp();
    await act(() => hook.result.current.convertImages("webp"));
    shell.calls = [];
    await act(() => hook.result.current.convertImages("webp"));
    await act(() => hook.result.current.convertImages("original"));
    await act(() => hook.result.current.convertImages());
    expect(shell.calls).toEqual([]);

    hook.rerender({ level: 75, target: "avif" });
    await act(() => hook.result.current.convertImages());
    expect(shell.callsOf("compress_image").map((a) => a.outputFormat)).toEqual(["avif", "avif"]);
  });

  it("converts back only entries that carry both format marks, whatever their status", async () => {
    const hook = await setUp();
    await act(() => hook.result.current.convertBackToOriginal());
    expect(shell.calls).toEqual([]);

    await act(() => hook.result.current.convertImages("webp"));
    const photo = entry(hook.result.current.files, "photo.png");
    act(() => hook.result.current.updateFile(photo.id, { status: "error" }));
    shell.calls = [];
    await act(() => hook.result.current.convertBackToOriginal());
    expect(shell.callsOf("compress_image").map((a) => a.sourceId)).toEqual(["in:photo.png", "in:shot.jpg"]);
  });
});

describe("useCompressionService output options", () => {
  const keepNoGps: OutputOptions = { longEdge: 1280, metadata: "keepWithoutLocation" };

  it("sends the size and metadata with every operation, and nothing for the defaults", async () => {
    const hook = await setUp();
    hook.rerender({ level: 75, target: "original", options: keepNoGps });
    await act(() => hook.result.current.compressImages());
    await act(() => hook.result.current.convertImages("webp"));
    await act(() => hook.result.current.convertBackToOriginal());
    const sent = shell.callsOf("compress_image").map(({ longEdge, metadata }) => [longEdge, metadata]);
    expect(sent).toEqual(Array(6).fill([1280, "keepWithoutLocation"]));

    shell.calls = [];
    hook.rerender({ level: 75, target: "original", options: { metadata: "remove" } });
    await act(() => hook.result.current.compressImages());
    for (const args of shell.callsOf("compress_image")) expect(Object.keys(args).sort()).toEqual(["compressionLevel", "fileId", "keepResult", "sourceId"]);
  });

  it("compresses and converts again when the size or the metadata changed, as for the level", async () => {
    const hook = await setUp([source("photo.png", "image/png", 1000), source("anim.gif", "image/gif", 10)]);
    const nextRun = async (options: OutputOptions, operation: "compressImages" | "convertWebp" = "compressImages") => {
      hook.rerender({ level: 75, target: "original", options });
      shell.calls = [];
      await act(() =>
        operation === "compressImages" ? hook.result.current.compressImages() : hook.result.current.convertImages("webp"),
      );
      return shell.callsOf("compress_image").map((a) => String(a.sourceId).split(":").pop());
    };
    expect(await nextRun({ metadata: "remove" })).toEqual(["photo.png", "anim.gif"]);
    expect(await nextRun({ metadata: "remove" })).toEqual([]);
    expect(await nextRun({ longEdge: 1920, metadata: "remove" })).toEqual(["photo.png", "anim.gif"]);
    expect(await nextRun({ longEdge: 1920, metadata: "remove" })).toEqual([]);
    // A GIF keeps no metadata, so a change of it leaves the GIF's result standing.
    expect(await nextRun({ longEdge: 1920, metadata: "keepAll" })).toEqual(["photo.png"]);
    expect(await nextRun({ metadata: "keepAll" })).toEqual(["photo.png", "anim.gif"]);

    const photoOnly = await setUp([source("photo.png", "image/png", 1000)]);
    await act(() => photoOnly.result.current.convertImages("webp"));
    photoOnly.rerender({ level: 75, target: "original", options: keepNoGps });
    shell.calls = [];
    await act(() => photoOnly.result.current.convertImages("webp"));
    expect(shell.callsOf("compress_image")).toHaveLength(1);
  });

  it("keeps the result's dimensions where they differ from the source's, and drops them with a later result", async () => {
    const dims = { source_width: 4000, source_height: 3000, output_width: 1280, output_height: 960 };
    shell.on("compress_image", (args) => ({ ...answerHalf(args), ...(args.longEdge ? dims : {}) }));
    const hook = await setUp([source("photo.png", "image/png", 1000)]);
    hook.rerender({ level: 75, target: "original", options: { longEdge: 1280, metadata: "remove" } });
    await act(() => hook.result.current.compressImages());
    expect(hook.result.current.files[0]).toMatchObject({
      outputWidth: 1280,
      outputHeight: 960,
      outputOptions: { longEdge: 1280, metadata: "remove" },
    });

    // An edge the picture already fits: the same size both ways, nothing to show.
    shell.on("compress_image", (args) => ({ ...answerHalf(args), ...dims, output_width: 4000, output_height: 3000 }));
    hook.rerender({ level: 75, target: "original", options: { longEdge: 3840 * 2, metadata: "remove" } });
    await act(() => hook.result.current.compressImages());
    expect(hook.result.current.files[0].outputWidth).toBeUndefined();

    shell.on("compress_image", (args) => ({ ...answerHalf(args), ...(args.longEdge ? dims : {}) }));
    hook.rerender({ level: 75, target: "original", options: { longEdge: 1280, metadata: "remove" } });
    await act(() => hook.result.current.compressImages());
    hook.rerender({ level: 75, target: "original", options: { metadata: "remove" } });
    await act(() => hook.result.current.compressImages());
    expect(hook.result.current.files[0]).toMatchObject({ status: "success", outputOptions: { metadata: "remove" } });
    expect(hook.result.current.files[0].outputWidth).toBeUndefined();
    expect(hook.result.current.files[0].outputHeight).toBeUndefined();
  });
});

describe("useCompressionService failures", () => {
  it.each([
    ["compressImages", "Compression failed"],
    ["convertImages", "Conversion failed"],
    ["convertBackToOriginal", "Conversion back to original failed"],
  ] as const)("%s shows %j when the back end answers without success", async (operation, text) => {
    const hook = await setUp([source("photo.png", "image/png", 1000)]);
    await act(() => hook.result.current.convertImages("webp"));
    shell.on("compress_image", (args) => ({ ...answerHalf(args), success: false, message: "not shown" }));
    hook.rerender({ level: 10, target: "avif" });
    await act(() => hook.result.current[operation]());
    expect(hook.result.current.files[0]).toMatchObject({ status: "error", errorMessage: text });
  });

  it("shows a failed call's own text, and one entry's failure does not stop the others", async () => {
    shell.on("compress_image", (args) => {
      if (String(args.sourceId).endsWith(".png")) throw "Failed to read file in:photo.png: No such file";
      if (String(args.sourceId).endsWith(".gif")) throw new Error("bridge went away");
      return answerHalf(args);
    });
    const hook = await setUp([
      source("photo.png", "image/png", 1000),
      source("anim.gif", "image/gif", 10),
      source("shot.jpg", "image/jpeg", 400),
    ]);
    await act(() => hook.result.current.compressImages());
    expect(hook.result.current.files.map((e) => [e.status, e.errorMessage])).toEqual([
      ["error", "Failed to read file in:photo.png: No such file"],
      ["error", "bridge went away"],
      ["success", undefined],
    ]);
  });

  it("fails a conversion back from a format without a key before any call", async () => {
    const hook = await setUp([source("anim.gif", "image/gif", 10)]);
    await act(() => hook.result.current.compressImages());

    // Compress keeps a GIF a GIF; only a conversion marks it GIF to WebP.
    await act(() => hook.result.current.convertImages("webp"));
    expect(entry(hook.result.current.files, "anim.gif")).toMatchObject({ originalFormat: "GIF", convertedFormat: "WebP" });
    shell.calls = [];
    await act(() => hook.result.current.convertBackToOriginal());
    expect(shell.calls).toEqual([]);
    expect(entry(hook.result.current.files, "anim.gif")).toMatchObject({
      status: "error",
      errorMessage: "Could not determine original format",
    });
  });

  it("drops the answer for an entry removed while it was processing", async () => {
    const held = deferred<unknown>();
    shell.on("compress_image", () => held.promise);
    const hook = await setUp([source("photo.png", "image/png", 1000)]);
    let run!: Promise<void>;
    act(() => {
      run = hook.result.current.compressImages();
    });
    act(() => hook.result.current.removeFile(hook.result.current.files[0].id));
    await act(async () => {
      held.resolve(answerHalf({ sourceId: "in:photo.png" }));
      await run;
    });
    expect(hook.result.current.files).toEqual([]);
  });
});
