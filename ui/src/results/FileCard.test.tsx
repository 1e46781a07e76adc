import { act, createEvent, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeBridge";
import { cardProps, type CardFields } from "./cardProps";
import { FileCard } from "./FileCard";

vi.mock("../bridge", () => import("../test/fakeBridge"));

// Card pictures on demand: off unless a test turns them on; each request waits for its answer.
const thumbnails = vi.hoisted(() => ({
  enabled: false,
  requests: [] as { source: unknown; signal?: AbortSignal; answer: (url: string | undefined) => void }[],
}));
vi.mock("../lib/thumbnail", () => ({
  canMakeThumbnails: () => thumbnails.enabled,
  makeThumbnail: (source: unknown, signal?: AbortSignal) =>
    new Promise((answer) => thumbnails.requests.push({ source, signal, answer })),
}));

const PREVIEW = "data:image/png;base64,AAAA";

const base: CardFields = {
  id: "e1",
  fileName: "photo.png",
  fileType: "image/png",
  preview: PREVIEW,
  originalSize: 2048,
  status: "idle",
  originalFormat: "PNG",
  onRemove: () => {},
};

const compressed: Partial<CardFields> = {
  status: "success",
  resultId: "r1",
  compressedFileName: "photo.png",
  compressedSize: 1024,
  savingsPercent: 42.6,
  compressedAtLevel: 75,
  originalFormat: undefined,
};

// Each test's result is a new one: drag files are prepared once per result for the page's life.
let results = 0;
const resultUrl = () => `pixmint://localhost/file?result=${compressed.resultId}`;

let made: { url: string; blob: Blob }[];
let revoked: string[];

beforeEach(() => {
  shell.reset();
  thumbnails.enabled = false;
  thumbnails.requests = [];
  made = [];
  compressed.resultId = `r${++results}`;
  revoked = [];
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:result-${made.length + 1}`;
    made.push({ url, blob: blob });
    return url;
  }) as typeof URL.createObjectURL;
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});

function renderCard(props: Partial<CardFields> = {}) {
  const view = render(<FileCard {...cardProps({ ...base, ...props })} />);
  return { ...view, card: screen.getByTestId("file-card"), picture: screen.getByTestId("card-picture") };
}

describe("FileCard by status", () => {
  it.each<{
    name: string;
    props: Partial<CardFields>;
    draggable: boolean;
    picture: "result" | "preview" | "none";
    compressedText: string | null;
    badge: string | null;
  }>([
    { name: "idle", props: {}, draggable: false, picture: "preview", compressedText: null, badge: null },
    {
      name: "processing",
      props: { status: "processing" },
      draggable: false,
      picture: "preview",
      compressedText: null,
      badge: null,
    },
    {
      name: "error after an earlier success",
      props: { ...compressed, status: "error", errorMessage: "Compression failed" },
      draggable: false,
      picture: "preview",
      compressedText: null,
      badge: null,
    },
    { name: "compressed", props: compressed, draggable: true, picture: "result", compressedText: "1 KB", badge: "-43%" },
    {
      name: "compressed to a larger file",
      props: { ...compressed, compressedSize: 2150, savingsPercent: -4.98 },
      draggable: true,
      picture: "result",
      compressedText: "2.1 KB",
      badge: "+5%",
    },
    {
      name: "compressed to exactly the source size",
      props: { ...compressed, compressedSize: 2048, savingsPercent: 0 },
      draggable: true,
      picture: "result",
      compressedText: null,
      badge: "0%",
    },
    {
      name: "converted (level 0)",
      props: {
        ...compressed,
        compressedFileName: "photo.avif",
        compressedAtLevel: 0,
        originalFormat: "PNG",
        convertedFormat: "AVIF",
      },
      draggable: true,
      picture: "result",
      compressedText: "1 KB",
      badge: null,
    },
    {
      name: "compressed at level 0",
      props: { ...compressed, compressedAtLevel: 0 },
      draggable: true,
      picture: "result",
      compressedText: "1 KB",
      badge: null,
    },
    {
      name: "converted back (savings cleared)",
      props: { ...compressed, savingsPercent: undefined, compressedAtLevel: undefined },
      draggable: true,
      picture: "result",
      compressedText: "1 KB",
      badge: null,
    },
    {
      name: "success of a file that is no image, without preview",
      props: { ...compressed, fileType: "application/octet-stream", preview: "" },
      draggable: true,
      picture: "none",
      compressedText: "1 KB",
      badge: "-43%",
    },
  ])("$name", ({ props, draggable, picture, compressedText, badge }) => {
    const { card } = renderCard(props);
    const displayName = props.compressedFileName ?? base.fileName;

    expect(card).toHaveAttribute("draggable", String(draggable));
    expect(card).toHaveAttribute("title", draggable ? `Drag to save: ${displayName}` : base.fileName);

    const img = within(card).queryByRole("img");
    if (picture === "none") {
      expect(img).toBeNull();
      expect(within(card).getByText(props.fileType ?? "")).toBeInTheDocument();
    } else {
      expect(img).toHaveAttribute("src", picture === "result" ? `pixmint://localhost/file?result=${props.resultId}` : PREVIEW);
    }

    expect(within(card).getByTitle("2 KB")).toHaveTextContent("2 KB");
    if (compressedText) {
      expect(within(card).getByText("Compressed")).toBeInTheDocument();
      expect(within(card).getByTitle(compressedText)).toHaveTextContent(compressedText);
    } else {
      expect(within(card).queryByText("Compressed")).toBeNull();
    }

    const shownBadge = screen.queryByTestId("savings-badge");
    if (badge) expect(shownBadge).toHaveTextContent(badge);
    else expect(shownBadge).toBeNull();
  });

  it("shows the loading skeleton without name or picture", () => {
    const { card } = renderCard({ status: "loading" });
    expect(within(card).queryByRole("img")).toBeNull();
    expect(within(card).queryByText("photo.png")).toBeNull();
  });

  it("shows the processing ring and the error message (or Error)", () => {
    const { rerender } = renderCard({ status: "processing" });
    expect(screen.getByRole("status", { name: "Loading" })).toHaveClass("animate-spin");
    // A card whose call has not gone out yet stands still.
    rerender(<FileCard {...cardProps({ ...base, status: "processing", waiting: true })} />);
    expect(screen.getByRole("status", { name: "Waiting" })).not.toHaveClass("animate-spin");
    // Shown upper-cased and cut to the square; whole and as written in its tooltip and to a
    // screen reader (which skips the shown copy).
    const message = "Failed to read file /home/someone/a/long/way/down/to/the/picture.png: gone";
    const readable = { ignore: '[aria-hidden="true"]' };
    rerender(<FileCard {...cardProps({ ...base, status: "error", errorMessage: message })} />);
    expect(screen.getByTestId("card-error")).toHaveAttribute("title", message);
    expect(screen.getByText(message, readable)).toHaveClass("sr-only");
    rerender(<FileCard {...cardProps({ ...base, status: "error" })} />);
    expect(screen.getByTestId("card-error")).toHaveAttribute("title", "Error");
    expect(screen.getByText("Error", readable)).toBeInTheDocument();
  });

  it("shows the format chips when both formats are known", () => {
    renderCard({ ...compressed, originalFormat: "PNG", convertedFormat: "WebP" });
    const chips = screen.getByTestId("format-chips");
    expect(chips).toHaveTextContent("PNG");
    expect(chips).toHaveTextContent("WebP");
  });

  it("shows the result's dimensions only where it was resized, and only with the result", () => {
    const { rerender } = renderCard({ ...compressed, outputWidth: 1280, outputHeight: 853 });
    expect(screen.getByTestId("output-dimensions")).toHaveTextContent("Resized to 1280 × 853 px");
    expect(screen.getByTestId("output-dimensions")).toHaveAttribute("title", "Resized to 1280 × 853 px");
    rerender(<FileCard {...cardProps({ ...base, ...compressed })} />);
    expect(screen.queryByTestId("output-dimensions")).toBeNull();
    // A new run's spinner hides the last result's size with the rest of it.
    rerender(<FileCard {...cardProps({ ...base, ...compressed, status: "processing", outputWidth: 1280, outputHeight: 853 })} />);
    expect(screen.queryByTestId("output-dimensions")).toBeNull();
  });

  it("says when the source was kept, and shows it as the source's format", () => {
    renderCard({ ...compressed, fileName: "a.webp", fileType: "image/webp", compressedFileName: "a.webp",
      compressedSize: 2048, originalFormat: "WebP", convertedFormat: "WebP", keptOriginal: true });
    expect(screen.getByText("Original kept")).toBeInTheDocument();
  });

  it("follows its entry and handlers: a new onRemove is the one called", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const props = cardProps({ ...base, onRemove: first });
    const { rerender } = render(<FileCard {...props} />);
    rerender(<FileCard {...props} onRemove={second} />);
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("e1");
  });

  it("removes by id in any state", async () => {
    const onRemove = vi.fn();
    renderCard({ status: "processing", onRemove });
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(onRemove).toHaveBeenCalledWith("e1");
  });
});

describe("result picture", () => {
  it("is the shell's URL of the kept result while the card holds it, and no copy of its own", () => {
    const { rerender, picture } = renderCard(compressed);
    expect(within(picture).getByRole("img")).toHaveAttribute("src", resultUrl());
    rerender(<FileCard {...cardProps({ ...base, ...compressed, resultId: "other" })} />);
    expect(within(picture).getByRole("img")).toHaveAttribute("src", "pixmint://localhost/file?result=other");
    rerender(<FileCard {...cardProps({ ...base, ...compressed, resultId: "other", status: "processing" })} />);
    expect(within(picture).getByRole("img")).toHaveAttribute("src", PREVIEW);
    expect(made).toEqual([]);
  });
});

describe("card pictures at card size", () => {
  it.each([
    ["a made thumbnail instead of the preview", "blob:thumb", "blob:thumb"],
    ["the preview when there is no thumbnail", undefined, PREVIEW],
    ["a blank block while the thumbnail is being made", "", null],
  ])("an idle card shows %s", (_, thumbnail, src) => {
    const { picture } = renderCard({ thumbnail });
    const img = within(picture).queryByRole("img");
    if (src) expect(img).toHaveAttribute("src", src);
    else {
      expect(img).toBeNull();
      expect(within(picture).queryByText("image/png")).toBeNull();
    }
  });

  it("shows the result scaled down, keeps the full-size result for the comparison, and releases both", async () => {
    thumbnails.enabled = true;
    const { rerender, unmount, picture } = renderCard({ ...compressed, thumbnail: "blob:thumb", convertedFormat: "WebP" });
    // While the result's picture is being made, the source's stays; no full-size copy is made.
    expect(within(picture).getByRole("img")).toHaveAttribute("src", "blob:thumb");
    expect(made).toEqual([]);
    expect(thumbnails.requests).toHaveLength(1);
    expect(thumbnails.requests[0].source).toEqual({ result: compressed.resultId });

    await act(async () => thumbnails.requests[0].answer("blob:result-thumb"));
    expect(within(picture).getByRole("img")).toHaveAttribute("src", "blob:result-thumb");

    await userEvent.click(within(picture).getByRole("button", { name: "Compare" }));
    expect(within(screen.getByRole("dialog")).getByAltText("After")).toHaveAttribute("src", resultUrl());

    // A new result replaces the old one's picture.
    rerender(<FileCard {...cardProps({ ...base, ...compressed, thumbnail: "blob:thumb", resultId: "other" })} />);
    expect(revoked).toEqual(["blob:result-thumb"]);
    expect(thumbnails.requests[1].source).toEqual({ result: "other" });
    expect(thumbnails.requests[1].signal?.aborted).toBe(false);
    unmount();
    expect(thumbnails.requests[1].signal?.aborted).toBe(true);
  });

  it("compares a dropped HEIC against the shell's URL of it, which answers with our decode", async () => {
    const url = "pixmint://localhost/file?source=s1";
    const heic = { fileName: "IMG_0001.HEIC", fileType: "image/heic", thumbnail: "blob:card", preview: url };
    const props = cardProps({ ...base, ...heic, ...compressed, compressedFileName: "IMG_0001.jpg", convertedFormat: "JPEG" });
    render(<FileCard {...props} />);
    await userEvent.click(within(screen.getByTestId("card-picture")).getByRole("button", { name: "Compare" }));
    expect(within(screen.getByRole("dialog")).getByAltText("Before")).toHaveAttribute("src", url);
  });

  it("compares any other source against the file itself", async () => {
    const { picture } = renderCard({ ...compressed, convertedFormat: "WebP" });
    await userEvent.click(within(picture).getByRole("button", { name: "Compare" }));
    expect(within(screen.getByRole("dialog")).getByAltText("Before")).toHaveAttribute("src", PREVIEW);
  });

  it("shows a GIF's first frame still and keeps the moving picture for the pointer and the focus", async () => {
    thumbnails.enabled = true;
    const gif = { fileName: "anim.gif", fileType: "image/gif", thumbnail: "blob:still" };
    const { rerender, picture } = renderCard(gif);
    const moving = () => picture.querySelector("img[aria-hidden]");
    expect(within(picture).getByRole("img")).toHaveAttribute("src", "blob:still");
    expect(moving()).toHaveAttribute("src", PREVIEW);
    expect(moving()).toHaveClass("hidden", "group-hover:block", "group-focus-within:block");

    rerender(<FileCard {...cardProps({ ...base, ...gif, ...compressed, compressedFileName: "anim.gif" })} />);
    await act(async () => thumbnails.requests[0].answer("blob:result-still"));
    expect(within(picture).getByRole("img")).toHaveAttribute("src", "blob:result-still");
    expect(moving()).toHaveAttribute("src", resultUrl());
  });

  it("falls back to the full-size result when its picture cannot be made", async () => {
    thumbnails.enabled = true;
    const { picture } = renderCard({ ...compressed, thumbnail: "blob:thumb" });
    await act(async () => thumbnails.requests[0].answer(undefined));
    expect(within(picture).getByRole("img")).toHaveAttribute("src", resultUrl());
  });
});

describe("drag-out", () => {
  function startDragOn(card: HTMLElement) {
    const event = createEvent.dragStart(card);
    fireEvent(card, event);
    return event;
  }

  it.each([
    ["photo.png", "photo-compressed.png"],
    ["photo.avif", "photo-compressed.avif"],
  ])("a finished %s leaves as %s through a temporary file and the shell's drag", async (name, dragged) => {
    shell.on("prepare_drag_file", ({ filename }) => [`/tmp/${String(filename)}`, `/tmp/icon_${String(filename)}`]);
    const { card } = renderCard({ ...compressed, compressedFileName: name });

    const event = startDragOn(card);
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(shell.drags).toHaveLength(1));

    const [args] = shell.callsOf("prepare_drag_file");
    expect(args?.filename).toBe(dragged);
    expect(args).toEqual({ resultId: compressed.resultId, filename: dragged });
    expect(shell.drags[0]).toEqual({ item: [`/tmp/${dragged}`], icon: `/tmp/icon_${dragged}` });
  });

  it("drags the file itself as its picture when there is no icon", async () => {
    shell.on("prepare_drag_file", () => ["/tmp/README-compressed", ""]);
    const { card } = renderCard({ ...compressed, compressedFileName: "README" });
    startDragOn(card);
    await waitFor(() => expect(shell.drags).toEqual([{ item: ["/tmp/README-compressed"], icon: "/tmp/README-compressed" }]));
  });

  it.each(["idle", "processing", "error"] as const)("a %s card cancels the drag and sends nothing", async (status) => {
    const { card } = renderCard({ ...compressed, status });
    const event = startDragOn(card);
    expect(event.defaultPrevented).toBe(true);
    await act(async () => {});
    expect(shell.calls).toEqual([]);
    expect(shell.drags).toEqual([]);
  });

  it("logs a failure and leaves the card as it was", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("prepare_drag_file", () => {
      throw "Failed to create temp file: No space left on device";
    });
    const { card } = renderCard(compressed);
    startDragOn(card);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to start drag:", "Failed to create temp file: No space left on device"),
    );
    expect(shell.drags).toEqual([]);
    expect(card).toHaveAttribute("draggable", "true");
    expect(screen.getByTestId("savings-badge")).toHaveTextContent("-43%");
  });
});
