import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ComparisonDialog, fittedSize, type ComparisonDialogProps } from "./ComparisonDialog";
import { cardProps, type CardFields } from "./cardProps";
import { FileCard } from "./FileCard";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:result-${++n}`) as typeof URL.createObjectURL;
  URL.revokeObjectURL = vi.fn();
});

const card: CardFields = {
  id: "e1",
  fileName: "photo.png",
  fileType: "image/png",
  preview: "data:image/png;base64,AAAA",
  originalSize: 2048,
  status: "success",
  resultId: "r1",
  compressedFileName: "photo.webp",
  compressedSize: 1024,
  savingsPercent: 50,
  compressedAtLevel: 75,
  originalFormat: "PNG",
  convertedFormat: "WebP",
  onRemove: () => {},
};

describe("opening from a card", () => {
  it("opens from the picture's Compare button with both layers, and Escape gives focus back to it", async () => {
    render(<FileCard {...cardProps({ ...card })} />);
    expect(screen.getByTestId("card-picture")).toHaveAttribute("title", "Click to compare");
    const compare = screen.getByRole("button", { name: "Compare" });
    await userEvent.click(compare);

    const dialog = screen.getByRole("dialog", { name: "photo.webp" });
    expect(within(dialog).getByAltText("Before")).toHaveAttribute("src", card.preview);
    expect(within(dialog).getByAltText("After")).toHaveAttribute("src", "pixmint://localhost/file?result=r1");
    expect(within(dialog).getByText("Compare Mode")).toBeInTheDocument();
    // The slider has the focus, so the arrow keys move it at once.
    expect(within(dialog).getByRole("slider", { name: "Comparison slider" })).toHaveFocus();

    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(compare).toHaveFocus();
  });

  it("opens with Enter on the focused card and gives the focus back to the card", async () => {
    render(<FileCard {...cardProps({ ...card })} />);
    const cardRow = screen.getByRole("row", { name: "photo.webp" });
    cardRow.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(cardRow).toHaveFocus();
  });

  it.each([
    ["an idle card", { status: "idle" }],
    ["a processing card", { status: "processing" }],
    ["an error card", { status: "error" }],
    ["a file that is no image", { fileType: "application/octet-stream" }],
  ] as const)("does not open for %s", async (_, props) => {
    render(<FileCard {...cardProps({ ...card, ...props })} />);
    const picture = screen.getByTestId("card-picture");
    expect(within(picture).queryByRole("button", { name: "Compare" })).toBeNull();
    await userEvent.click(picture);
    screen.getByTestId("file-card").focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the divider where it was left while the card exists", async () => {
    render(<FileCard {...cardProps({ ...card })} />);
    await userEvent.click(screen.getByRole("button", { name: "Compare" }));
    const picture = placePicture(100, 200);
    fireEvent.mouseDown(screen.getByTestId("comparison-divider"));
    fireEvent.mouseMove(picture, { clientX: 250 });
    fireEvent.mouseUp(window);
    await userEvent.keyboard("{Escape}");

    await userEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(screen.getByTestId("comparison-picture")).toHaveAttribute("data-position", "75");
  });
});

const dialogProps: ComparisonDialogProps = {
  open: true,
  onOpenChange: () => {},
  fileName: "photo.png",
  originalPreview: "data:image/png;base64,AAAA",
  compressedPreview: "blob:result",
  originalSize: 2048,
  compressedSize: 1024,
  originalFormat: undefined,
  convertedFormat: undefined,
  savingsPercent: 50,
  fileType: "image/png",
};

// jsdom lays nothing out; give the picture a place on screen.
function placePicture(left: number, width: number) {
  const picture = screen.getByTestId("comparison-picture");
  picture.getBoundingClientRect = () => ({ left, width, top: 0, height: 100, right: left + width, bottom: 100, x: left, y: 0, toJSON: () => ({}) });
  return picture;
}

function position() {
  return Number(screen.getByTestId("comparison-picture").getAttribute("data-position"));
}

function clip() {
  return screen.getByAltText("Before").style.clipPath;
}

describe("divider", () => {
  it("starts in the middle and follows the mouse only while dragged", () => {
    render(<ComparisonDialog {...dialogProps} />);
    const picture = placePicture(100, 200);
    expect(position()).toBe(50);
    expect(clip()).toBe("inset(0 50% 0 0)");

    fireEvent.mouseMove(picture, { clientX: 150 });
    expect(position()).toBe(50);

    fireEvent.mouseDown(screen.getByTestId("comparison-divider"));
    expect(picture.className).toContain("cursor-ew-resize");
    fireEvent.mouseMove(picture, { clientX: 150 });
    expect(position()).toBe(25);
    expect(clip()).toBe("inset(0 75% 0 0)");
    expect(screen.getByTestId("comparison-divider").style.left).toBe("25%");

    // Released outside the picture: the drag ends all the same.
    fireEvent.mouseUp(window);
    expect(picture.className).not.toContain("cursor-ew-resize");
    fireEvent.mouseMove(picture, { clientX: 280 });
    expect(position()).toBe(25);
  });

  it("clamps to the edges: far left shows only the result, far right only the source", () => {
    render(<ComparisonDialog {...dialogProps} />);
    const picture = placePicture(100, 200);
    fireEvent.mouseDown(screen.getByTestId("comparison-divider"));
    fireEvent.mouseMove(picture, { clientX: 20 });
    expect(position()).toBe(0);
    expect(clip()).toBe("inset(0 100% 0 0)");
    fireEvent.mouseMove(picture, { clientX: 1000 });
    expect(position()).toBe(100);
    expect(clip()).toBe("inset(0 0% 0 0)");
  });

  it("follows a touch on the picture, with or without a drag", () => {
    render(<ComparisonDialog {...dialogProps} />);
    const picture = placePicture(0, 400);
    const touches = [{ clientX: 100, clientY: 0 }, { clientX: 300, clientY: 0 }];
    fireEvent.touchMove(picture, { touches, changedTouches: touches });
    expect(position()).toBe(25);
  });
});

describe("divider by keyboard", () => {
  it.each([
    ["{ArrowRight}", 51],
    ["{ArrowUp}", 51],
    ["{ArrowLeft}", 49],
    ["{Shift>}{ArrowLeft}{/Shift}", 40],
    ["{PageUp}", 60],
    ["{PageDown}", 40],
    ["{Home}", 0],
    ["{End}", 100],
    ["{End}{ArrowRight}", 100],
    ["{Home}{ArrowLeft}{ArrowRight}", 1],
  ])("%s moves it to %s", async (keys, expected) => {
    render(<ComparisonDialog {...dialogProps} />);
    const slider = screen.getByRole("slider", { name: "Comparison slider" });
    expect(slider).toHaveFocus();
    await userEvent.keyboard(keys);
    expect(position()).toBe(expected);
    expect(slider).toHaveAttribute("aria-valuenow", String(expected));
    expect(clip()).toBe(`inset(0 ${100 - expected}% 0 0)`);
  });
});

describe("a picture larger than the viewer", () => {
  // jsdom lays nothing out: a 6000 x 4000 picture 32 px into a 1000 x 600 viewer.
  function layOut() {
    const viewer = screen.getByTestId("comparison-viewer");
    const picture = screen.getByTestId("comparison-picture");
    const set = (element: HTMLElement, values: Record<string, unknown>) => {
      for (const [key, value] of Object.entries(values)) Object.defineProperty(element, key, { value, configurable: true });
    };
    set(viewer, { clientWidth: 1000, clientHeight: 600 });
    set(picture, { offsetLeft: 32, offsetTop: 32, offsetWidth: 6000, offsetHeight: 4000, offsetParent: viewer });
    const scrolls: { left?: number; top?: number }[] = [];
    viewer.scrollTo = ((options: ScrollToOptions) => {
      scrolls.push({ left: options.left, top: options.top });
      viewer.scrollLeft = options.left ?? viewer.scrollLeft;
    }) as typeof viewer.scrollTo;
    return { scrolls, after: screen.getByAltText("After") };
  }

  it("opens scrolled so that the divider stands in the middle, and follows it off screen by keyboard", async () => {
    render(<ComparisonDialog {...dialogProps} />);
    const { scrolls, after } = layOut();
    fireEvent.load(after);
    // Divider at 32 + 3000 px, picture's middle at 32 + 2000 px, each brought to the view's middle.
    expect(scrolls.at(-1)).toEqual({ left: 32 + 3000 - 500, top: 32 + 2000 - 300 });

    // A step that stays in sight does not scroll; End takes the divider out of sight, so it follows.
    const before = scrolls.length;
    await userEvent.keyboard("{ArrowRight}");
    expect(scrolls).toHaveLength(before);
    await userEvent.keyboard("{End}");
    expect(scrolls.at(-1)?.left).toBe(32 + 6000 - 500);
  });
});

describe("details", () => {
  it.each<{ name: string; props: Partial<ComparisonDialogProps>; compressed: [string, string] | null; savings: [string, string] | null }>([
    { name: "a saving", props: {}, compressed: ["1 KB", "text-primary"], savings: ["-50%", "text-primary"] },
    {
      name: "a larger result",
      props: { compressedSize: 2150, savingsPercent: -4.98 },
      compressed: ["2.1 KB", "text-destructive"],
      savings: ["+5%", "text-destructive"],
    },
    {
      name: "a result of the same size",
      props: { compressedSize: 2048, savingsPercent: 0 },
      compressed: ["2 KB", "text-destructive"],
      savings: ["0%", "text-primary"],
    },
    {
      name: "a conversion back (no savings)",
      props: { savingsPercent: undefined },
      compressed: ["1 KB", "text-primary"],
      savings: null,
    },
    { name: "no result yet", props: { compressedSize: undefined, savingsPercent: undefined }, compressed: null, savings: null },
  ])("$name", ({ props, compressed, savings }) => {
    render(<ComparisonDialog {...dialogProps} {...props} />);
    expect(screen.getAllByText("2 KB")[0]).toBeInTheDocument();
    const size = screen.queryByTestId("compressed-size");
    if (compressed) {
      expect(size).toHaveTextContent(compressed[0]);
      expect(size).toHaveClass(compressed[1]);
    } else {
      expect(size).toBeNull();
      expect(screen.queryByText("Compressed")).toBeNull();
    }
    const field = screen.queryByTestId("savings-field");
    if (savings) {
      expect(field).toHaveTextContent(savings[0]);
      expect(field).toHaveClass(savings[1]);
    } else {
      expect(field).toBeNull();
    }
    expect(screen.getByText("image/png")).toBeInTheDocument();
  });

  it("shows the format chips and the Savings field for a conversion", () => {
    render(<ComparisonDialog {...dialogProps} originalFormat="PNG" convertedFormat="AVIF" savingsPercent={12} />);
    const chips = screen.getByTestId("format-chips");
    expect(chips).toHaveTextContent("PNG");
    expect(chips).toHaveTextContent("AVIF");
    expect(screen.getByTestId("savings-field")).toHaveTextContent("-12%");
  });

  it("shows a GIF alone, in View Mode, without a divider", () => {
    render(<ComparisonDialog {...dialogProps} fileType="IMAGE/GIF" />);
    expect(screen.getByAltText("Image preview")).toHaveAttribute("src", "blob:result");
    expect(screen.queryByAltText("Before")).toBeNull();
    expect(screen.queryByTestId("comparison-divider")).toBeNull();
    expect(screen.getByText("View Mode")).toBeInTheDocument();
    expect(screen.getByText("• Slider disabled for GIFs")).toBeInTheDocument();
  });

  it("shows the source in both layers when there is no result picture", () => {
    render(<ComparisonDialog {...dialogProps} compressedPreview={undefined} />);
    expect(screen.getByAltText("After")).toHaveAttribute("src", dialogProps.originalPreview);
  });
});

describe("dimensions", () => {
  // Pictures that load when the test says so, with a size read from their address.
  const pending: { image: { onload: (() => void) | null; naturalWidth: number; naturalHeight: number }; src: string }[] = [];
  class HeldImage {
    onload: (() => void) | null = null;
    naturalWidth = 0;
    naturalHeight = 0;
    set src(value: string) {
      const [w, h] = value.split("#")[1]!.split("x").map(Number);
      this.naturalWidth = w!;
      this.naturalHeight = h!;
      pending.push({ image: this, src: value });
    }
  }
  const load = (src: string) => pending.find((p) => p.src === src)?.image.onload?.();

  it("shows the result's size once known and ignores a load that was overtaken", () => {
    vi.stubGlobal("Image", HeldImage);
    const { rerender } = render(<ComparisonDialog {...dialogProps} compressedPreview="blob:old#640x480" />);
    expect(screen.queryByText("Dimensions")).toBeNull();
    rerender(<ComparisonDialog {...dialogProps} compressedPreview="blob:new#320x200" />);

    act(() => load("blob:new#320x200"));
    expect(screen.getByText("320 × 200 px")).toBeInTheDocument();
    act(() => load("blob:old#640x480"));
    expect(screen.getByText("320 × 200 px")).toBeInTheDocument();
    vi.unstubAllGlobals();
  });
});

describe("fitting and loading", () => {
  it.each([
    ["a big photo shrinks to the viewer, keeping its shape", { width: 1600, height: 2560 }, { width: 664, height: 464 }, { width: 250, height: 400 }],
    ["a small picture is never enlarged", { width: 100, height: 50 }, { width: 664, height: 464 }, { width: 100, height: 50 }],
    ["before the viewer is measured, natural size", { width: 1600, height: 2560 }, undefined, { width: 1600, height: 2560 }],
  ])("%s", (_, picture, viewer, expected) => {
    expect(fittedSize(picture, viewer, true)).toEqual(expected);
    expect(fittedSize(picture, viewer, false)).toEqual(picture);
  });

  it("opens fitted with a toggle to 100 % named as its tooltip, and a spinner until both pictures load", async () => {
    HTMLElement.prototype.scrollTo = vi.fn();
    vi.stubGlobal(
      "Image",
      class {
        onload: (() => void) | null = null;
        naturalWidth = 1600;
        naturalHeight = 2560;
        set src(_: string) {
          queueMicrotask(() => this.onload?.());
        }
      },
    );
    render(<ComparisonDialog {...dialogProps} />);
    const viewer = screen.getByTestId("comparison-viewer");
    expect(viewer).toHaveAttribute("data-fit", "true");
    expect(screen.getByRole("status", { name: "Loading pictures" })).toBeInTheDocument();
    fireEvent.load(screen.getByAltText("After"));
    expect(screen.getByRole("status", { name: "Loading pictures" })).toBeInTheDocument();
    fireEvent.load(screen.getByAltText("Before"));
    expect(screen.queryByRole("status", { name: "Loading pictures" })).toBeNull();

    const toggle = screen.getByRole("button", { name: "Show at 100 %" });
    expect(toggle).toHaveAttribute("title", "Show at 100 %");
    await userEvent.click(toggle);
    expect(viewer).toHaveAttribute("data-fit", "false");
    expect(await screen.findByAltText("After")).toHaveStyle({ width: "1600px", height: "2560px" });
    expect(screen.getByRole("button", { name: "Fit to window" })).toHaveAttribute("title", "Fit to window");
    // The divider is on the picture at both sizes.
    expect(screen.getByRole("slider", { name: "Comparison slider" })).toBeInTheDocument();
    vi.unstubAllGlobals();
  });
});
