import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FileEntry } from "../queue/types";
import { shell } from "../test/fakeBridge";
import { sourceFile } from "../test/files";
import { dragAllOut, finishedResults, saveAllTo, uniqueDragNames, type Result } from "./batchOut";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => shell.reset());

function entry(id: string, patch: Partial<FileEntry> = {}): FileEntry {
  return {
    file: sourceFile(`${id}.png`, "image/png", { sourceId: `s-${id}` }),
    id,
    preview: "",
    originalSize: 10,
    status: "success",
    resultId: `r-${id}`,
    compressedFileName: `${id}.png`,
    ...patch,
  };
}

describe("which cards leave the window", () => {
  it("only successful results kept by the back end and named, in list order", () => {
    const files = [
      entry("a"),
      entry("b", { status: "error" }),
      entry("c", { status: "processing" }),
      entry("d", { resultId: undefined }),
      entry("e", { compressedFileName: undefined }),
      entry("f"),
    ];
    expect(finishedResults(files).map((e) => e.id)).toEqual(["a", "f"]);
  });

  it("repeated names within a batch get numbered ones, so no file replaces another", () => {
    const results = finishedResults([
      entry("a", { compressedFileName: "photo.png" }),
      entry("b", { compressedFileName: "photo.png" }),
      entry("c", { compressedFileName: "PHOTO.png" }),
      entry("d", { compressedFileName: "README" }),
      entry("e", { compressedFileName: "README" }),
    ]);
    expect(uniqueDragNames(results)).toEqual([
      "photo-compressed.png",
      "photo-compressed (2).png",
      "PHOTO-compressed (3).png",
      "README-compressed",
      "README-compressed (2)",
    ]);
  });
});

describe("drag all", () => {
  it("one drag of every result's file, with the first result's icon", async () => {
    shell.on("prepare_drag_file", (args) => [`/tmp/${args.filename}`, `/tmp/icon_${args.filename}`]);
    const results = finishedResults([entry("a"), entry("b"), entry("c")]);
    await dragAllOut(results);
    expect(shell.callsOf("prepare_drag_file").map((a) => a.filename)).toEqual([
      "a-compressed.png",
      "b-compressed.png",
      "c-compressed.png",
    ]);
    expect(shell.drags).toEqual([
      {
        item: ["/tmp/a-compressed.png", "/tmp/b-compressed.png", "/tmp/c-compressed.png"],
        icon: "/tmp/icon_a-compressed.png",
      },
    ]);
  });

  it("results are dragged and saved by id, with one icon for a drag of many and no bytes", async () => {
    shell.on("prepare_drag_file", (args) => [`/tmp/${args.filename}`, args.noIcon ? undefined : `/tmp/icon_${args.filename}`]);
    const results = finishedResults([entry("a"), entry("b")]);
    await dragAllOut(results);
    expect(shell.callsOf("prepare_drag_file")).toEqual([
      { resultId: "r-a", filename: "a-compressed.png" },
      { resultId: "r-b", filename: "b-compressed.png", noIcon: true },
    ]);
    expect(shell.drags).toEqual([{ item: ["/tmp/a-compressed.png", "/tmp/b-compressed.png"], icon: "/tmp/icon_a-compressed.png" }]);
    await saveAllTo("/out", results, true, () => {});
    expect(shell.saves).toEqual([
      { folder: "/out", name: "a-compressed.png", result: "r-a", mtimeSource: "s-a" },
      { folder: "/out", name: "b-compressed.png", result: "r-b", mtimeSource: "s-b" },
    ]);
  });

  it("a result that cannot be prepared starts no drag and stays in the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("prepare_drag_file", (args) => {
      if (args.filename === "b-compressed.png") throw "Failed to write temp file: disk full";
      return [`/tmp/${args.filename}`, ""];
    });
    await dragAllOut(finishedResults([entry("a"), entry("b")]));
    expect(shell.drags).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to start drag:", "Failed to write temp file: disk full");
    error.mockRestore();
  });
});

describe("save all", () => {
  const results = (): Result[] => finishedResults([entry("a"), entry("b"), entry("c")]);

  it("a failing file is reported and the others are still saved, with progress for each", async () => {
    shell.saveFile = (o) => {
      if (o.name === "b-compressed.png") throw `Failed to save ${o.name}: Read-only file system`;
      // c's name was taken: the shell numbers it.
      return { path: `${o.folder}/${o.name.replace("c-compressed", "c-compressed (1)")}`, bytes: 3 };
    };
    const progress: [number, number][] = [];
    const summary = await saveAllTo("/out", results(), true, (done, total) => progress.push([done, total]));
    expect(summary).toEqual({
      saved: 2,
      bytes: 6,
      renamed: 1,
      errors: ["Failed to save b-compressed.png: Read-only file system"],
    });
    expect(progress).toEqual([
      [1, 3],
      [2, 3],
      [3, 3],
    ]);
    expect(shell.saves.map((s) => [s.folder, s.name, s.mtimeSource])).toEqual([
      ["/out", "a-compressed.png", "s-a"],
      ["/out", "b-compressed.png", "s-b"],
      ["/out", "c-compressed.png", "s-c"],
    ]);
  });

  it("without keeping times no source is named", async () => {
    await saveAllTo("/out", results(), false, () => {});
    expect(shell.saves.every((s) => s.mtimeSource === undefined)).toBe(true);
  });
});
