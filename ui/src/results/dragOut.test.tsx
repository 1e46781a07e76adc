import { act, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, shell } from "../test/fakeBridge";
import { dragResultOut, prepareDragOut } from "./dragOut";
import { cardProps } from "./cardProps";
import { FileCard } from "./FileCard";

vi.mock("../bridge", () => import("../test/fakeBridge"));
vi.mock("../lib/thumbnail", () => ({ canMakeThumbnails: () => false, makeThumbnail: async () => undefined }));

// Each answer of prepare_drag_file waits until the test lets it go. Every test has results of its
// own: a result's drag file is prepared once for the page's life.
let writes: { filename: string; resultId: string; done: ReturnType<typeof deferred<[string, string]>> }[];

beforeEach(() => {
  shell.reset();
  writes = [];
  shell.on("prepare_drag_file", ({ filename, resultId }) => {
    const done = deferred<[string, string]>();
    writes.push({ filename: String(filename), resultId: String(resultId), done });
    return done.promise;
  });
});

const settle = () => act(async () => {});
const answer = (i: number) => writes[i].done.resolve([`/tmp/${writes[i].filename}`, `/tmp/icon_${writes[i].filename}`]);

describe("drag files", () => {
  it("are written when a result reaches its card, so the drag begins without waiting for a write", async () => {
    const props = { id: "e1", fileName: "photo.png", fileType: "image/png", preview: "", originalSize: 10, onRemove: () => {} };
    const { rerender } = render(<FileCard {...cardProps({ ...props, status: "processing" })} />);
    await settle();
    expect(writes).toEqual([]);

    rerender(<FileCard {...cardProps({ ...props, status: "success", resultId: "r-card", compressedFileName: "photo.webp", compressedSize: 3 })} />);
    await settle();
    expect(writes.map((w) => [w.filename, w.resultId])).toEqual([["photo-compressed.webp", "r-card"]]);
    answer(0);
    await settle();

    fireEvent(screen.getByTestId("file-card"), createEvent.dragStart(screen.getByTestId("file-card")));
    await settle();
    expect(shell.drags).toEqual([{ item: ["/tmp/photo-compressed.webp"], icon: "/tmp/icon_photo-compressed.webp" }]);
    expect(writes).toHaveLength(1);
  });

  it("under one name are written in turn, and a result whose name another took since is written anew", async () => {
    const first = "r-first";
    const second = "r-second";
    void prepareDragOut(first, "photo.png");
    void prepareDragOut(second, "photo.png");
    await settle();
    // The second waits for the first, so the file ends up holding the second result.
    expect(writes.map((w) => w.resultId)).toEqual([first]);
    answer(0);
    await settle();
    expect(writes.map((w) => w.resultId)).toEqual([first, second]);
    answer(1);

    // The second drags its file as it is; the first is linked back before its drag.
    await dragResultOut(second, "photo.png");
    expect(writes).toHaveLength(2);
    const dragging = dragResultOut(first, "photo.png");
    await settle();
    expect(writes.map((w) => w.resultId)).toEqual([first, second, first]);
    answer(2);
    await dragging;
    expect(shell.drags.map((d) => d.item)).toEqual([["/tmp/photo-compressed.png"], ["/tmp/photo-compressed.png"]]);
  });

  it("that failed are tried again by the drag", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const result = "r-failed";
    void prepareDragOut(result, "a.png").catch(() => {});
    await settle();
    writes[0].done.reject("Failed to create temp file: No space left on device");
    await settle();

    const dragging = dragResultOut(result, "a.png");
    await settle();
    expect(writes).toHaveLength(2);
    answer(1);
    await dragging;
    expect(shell.drags).toEqual([{ item: ["/tmp/a-compressed.png"], icon: "/tmp/icon_a-compressed.png" }]);
    expect(error).not.toHaveBeenCalled();
  });
});
