import { fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { CompressionProvider, LONG_EDGE_KEY, METADATA_KEY, useCompression } from "../compression/CompressionProvider";
import { sourceFile } from "../test/files";
import type { FileEntry } from "../queue/types";
import { SettingsBar, type SettingsBarProps } from "./SettingsBar";
import { sliderTrackBackground } from "./sliderTrack";

vi.mock("../bridge", () => import("../test/fakeBridge"));

function entry(name: string, type: string): FileEntry {
  return { file: sourceFile(name, type), id: name, preview: "", originalSize: 1, status: "idle" };
}

const png = entry("a.png", "image/png");
const gif = entry("b.GIF", "IMAGE/GIF");

// The settings as the operations will read them.
function Options() {
  return <output data-testid="options">{JSON.stringify(useCompression().outputOptions)}</output>;
}

const options = () => JSON.parse(screen.getByTestId("options").textContent ?? "");

beforeEach(() => localStorage.clear());

function renderBar(props: Partial<SettingsBarProps> = {}) {
  const handlers = { onCompress: vi.fn(), onConvert: vi.fn(), onClearAll: vi.fn() };
  const view = render(
    <CompressionProvider>
      <Options />
      <SettingsBar
        isProcessing={false}
        hasFiles
        files={[png]}
        BatchActions={() => null}
        AnalyticsDialog={() => null}
        {...handlers}
        {...props}
      />
    </CompressionProvider>,
  );
  return { ...handlers, unmount: view.unmount };
}

async function tooltipOf(name: string) {
  const user = userEvent.setup();
  await user.hover(screen.getByRole("button", { name }));
  return (await screen.findByRole("tooltip")).textContent;
}

describe("SettingsBar", () => {
  it.each([
    { case: "idle with files", isProcessing: false, files: [png], disabled: [] },
    { case: "no files", isProcessing: false, files: [], disabled: ["Compress", "Convert", "Clear"] },
    { case: "processing", isProcessing: true, files: [png], disabled: ["Compress", "Convert", "Clear"] },
    { case: "a GIF in the list", isProcessing: false, files: [png, gif], disabled: ["Convert"] },
  ])("disables $disabled when $case", ({ isProcessing, files, disabled }) => {
    renderBar({ isProcessing, files, hasFiles: files.length > 0 });
    for (const name of ["Compress", "Convert", "Analytics", "Clear"]) {
      const button = screen.getByRole("button", { name });
      if (disabled.includes(name)) expect(button).toBeDisabled();
      else expect(button).toBeEnabled();
    }
  });

  it.each([
    { name: "Compress", when: "idle", isProcessing: false, files: [png], text: "Compress" },
    { name: "Compress", when: "processing", isProcessing: true, files: [png], text: "Processing..." },
    { name: "Convert", when: "idle", isProcessing: false, files: [png], text: "Convert" },
    { name: "Convert", when: "a GIF is listed", isProcessing: false, files: [png, gif], text: "GIF only" },
    { name: "Convert", when: "processing with a GIF", isProcessing: true, files: [png, gif], text: "Processing..." },
    { name: "Analytics", when: "processing", isProcessing: true, files: [png], text: "Analytics" },
    { name: "Clear", when: "processing", isProcessing: true, files: [png], text: "Clear" },
  ])("$name shows the tooltip $text when $when", async ({ name, isProcessing, files, text }) => {
    renderBar({ isProcessing, files });
    expect(await tooltipOf(name)).toBe(text);
  });

  it("calls its handlers and shows the version", async () => {
    const user = userEvent.setup();
    const handlers = renderBar();
    await user.click(screen.getByRole("button", { name: "Compress" }));
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(handlers.onCompress).toHaveBeenCalledTimes(1);
    expect(handlers.onClearAll).toHaveBeenCalledTimes(1);
    expect(screen.getByText("v1.3.0")).toBeInTheDocument();
  });

  it("lists the formats in order, marks the target, and a choice sets the target then converts", async () => {
    const user = userEvent.setup();
    const handlers = renderBar();
    await user.click(screen.getByRole("button", { name: "Convert" }));
    const menu = await screen.findByRole("menu");
    const items = within(menu).getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["None", "JPEG", "PNG", "WebP", "AVIF"]);
    expect(items[0]).toHaveAttribute("data-selected");
    expect(screen.queryByTestId("active-target")).toBeNull();

    await user.click(within(menu).getByRole("menuitem", { name: "WebP" }));
    expect(handlers.onConvert).toHaveBeenCalledWith("webp");
    // The target now also applies to Compress, and the bar says so.
    expect(screen.getByTestId("active-target")).toHaveTextContent("WebP");
    await user.click(screen.getByRole("button", { name: "Convert" }));
    expect(await screen.findByRole("menuitem", { name: "WebP" })).toHaveAttribute("data-selected");
  });

  it("moves the level with the slider and turns the number yellow above 75", () => {
    renderBar();
    const slider = screen.getByRole("slider", { name: "Level" });
    const number = screen.getByTestId("level-value");
    expect(slider).toHaveValue("75");
    expect(number).toHaveTextContent("75");
    expect(number).toHaveClass("text-primary");

    fireEvent.change(slider, { target: { value: "76" } });
    expect(number).toHaveTextContent("76");
    expect(number).toHaveClass("text-loading-yellow");
    expect(slider.style.background).toContain("var(--loading-yellow) 75%, var(--loading-yellow) 76%");
  });
});

describe("SettingsBar output options", () => {
  it("applies a typed long edge at once, and marks but never applies one out of range", async () => {
    renderBar();
    const field = screen.getByRole("textbox", { name: "Long edge" });
    expect(field).toHaveValue("");
    expect(field).toHaveAttribute("placeholder", "Original");
    expect(options()).toEqual({ metadata: "remove" });

    fireEvent.change(field, { target: { value: "2000" } });
    expect(options()).toEqual({ longEdge: 2000, metadata: "remove" });
    expect(field).not.toHaveAttribute("aria-invalid");
    for (const bad of ["15", "65536", "12.5", "-100", "1e3", "big", "0x100"]) {
      fireEvent.change(field, { target: { value: bad } });
      expect(field, bad).toHaveAttribute("aria-invalid", "true");
      expect(field, bad).toHaveAccessibleDescription("16 to 65535 px");
      expect(options(), bad).toEqual({ longEdge: 2000, metadata: "remove" });
    }
    expect(await screen.findByRole("tooltip")).toHaveTextContent("Long edge: 16 to 65535 px");
    // Leaving the field shows the size in effect again.
    fireEvent.blur(field);
    expect(field).toHaveValue("2000");
    expect(field).not.toHaveAttribute("aria-invalid");
    for (const [typed, edge] of [["16", 16], ["65535", 65535], [" 1280 ", 1280], ["", undefined]] as const) {
      fireEvent.change(field, { target: { value: typed } });
      expect(options(), typed).toEqual({ ...(edge ? { longEdge: edge } : {}), metadata: "remove" });
    }
  });

  it("offers Original and four long edges by keyboard, marks the one in effect, and fills the field", async () => {
    const user = userEvent.setup();
    renderBar();
    screen.getByRole("button", { name: "Sizes" }).focus();
    await user.keyboard("{Enter}");
    const items = within(await screen.findByRole("menu")).getAllByRole("menuitemradio");
    expect(items.map((item) => item.textContent)).toEqual(["Original", "3840 px", "2560 px", "1920 px", "1280 px"]);
    expect(items[0]).toHaveAttribute("aria-checked", "true");
    // Opened from the keyboard, the menu starts on its first item.
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{Enter}");
    expect(options()).toEqual({ longEdge: 1920, metadata: "remove" });
    expect(screen.getByRole("textbox", { name: "Long edge" })).toHaveValue("1920");

    await user.click(screen.getByRole("button", { name: "Sizes" }));
    expect(await screen.findByRole("menuitemradio", { name: "1920 px" })).toHaveAttribute("aria-checked", "true");
    await user.click(screen.getByRole("menuitemradio", { name: "Original" }));
    expect(options()).toEqual({ metadata: "remove" });
    expect(screen.getByRole("textbox", { name: "Long edge" })).toHaveValue("");
  });

  it("offers the three metadata choices and names the one in effect", async () => {
    const user = userEvent.setup();
    renderBar();
    await user.click(screen.getByRole("button", { name: "Metadata: Remove all" }));
    const items = within(await screen.findByRole("menu")).getAllByRole("menuitemradio");
    expect(items.map((item) => item.textContent)).toEqual(["Remove all", "Keep, without location", "Keep all"]);
    expect(items[0]).toHaveAttribute("aria-checked", "true");
    await user.click(items[1]);
    expect(options()).toEqual({ metadata: "keepWithoutLocation" });
    expect(await tooltipOf("Metadata: Keep, without location")).toBe("Metadata: Keep, without location");
  });

  it("remembers both for the next launch, and starts from the defaults when what it stored is no choice", async () => {
    const user = userEvent.setup();
    const first = renderBar();
    fireEvent.change(screen.getByRole("textbox", { name: "Long edge" }), { target: { value: "2048" } });
    await user.click(screen.getByRole("button", { name: "Metadata: Remove all" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "Keep all" }));
    first.unmount();

    const second = renderBar();
    expect(options()).toEqual({ longEdge: 2048, metadata: "keepAll" });
    expect(screen.getByRole("textbox", { name: "Long edge" })).toHaveValue("2048");
    expect(screen.getByRole("button", { name: "Metadata: Keep all" })).toBeInTheDocument();
    second.unmount();

    for (const [edge, metadata] of [["8", "keepEverything"], ["70000", ""], ["1280.5", "remove "], ["abc", "KeepAll"]]) {
      localStorage.setItem(LONG_EDGE_KEY, edge);
      localStorage.setItem(METADATA_KEY, metadata);
      const view = renderBar();
      expect(options(), `${edge} ${metadata}`).toEqual({ metadata: "remove" });
      view.unmount();
    }
  });
});

describe("slider track", () => {
  it.each([
    [0, "var(--primary) 0%, var(--primary) 0%, var(--muted) 0%, var(--muted) 100%"],
    [40, "var(--primary) 0%, var(--primary) 40%, var(--muted) 40%, var(--muted) 100%"],
    [75, "var(--primary) 0%, var(--primary) 75%, var(--muted) 75%, var(--muted) 100%"],
    [
      90,
      "var(--primary) 0%, var(--primary) 75%, var(--loading-yellow) 75%, var(--loading-yellow) 90%, var(--muted) 90%, var(--muted) 100%",
    ],
  ])("at %i paints %s", (level, stops) => {
    expect(sliderTrackBackground(level)).toBe(`linear-gradient(to right, ${stops})`);
  });
});

describe("useCompression", () => {
  it("starts at level 75 and no target, and fails outside its provider", () => {
    const { result } = renderHook(() => useCompression(), { wrapper: CompressionProvider });
    expect([result.current.compressionLevel, result.current.targetFormat]).toEqual([75, "original"]);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useCompression())).toThrow("useCompression must be used within CompressionProvider");
  });
});
