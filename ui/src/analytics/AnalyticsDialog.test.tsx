import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, shell } from "../test/fakeBridge";
import { AnalyticsDialog } from "./AnalyticsDialog";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const READS = [
  "get_file_type_stats",
  "get_total_compressions",
  "get_total_memory_saved",
  "get_average_compression_percent",
] as const;

interface Store {
  rows: unknown;
  total: number;
  saved: number;
  average: number;
}

function serve({ rows, total, saved, average }: Store) {
  shell.on("get_file_type_stats", () => rows);
  shell.on("get_total_compressions", () => total);
  shell.on("get_total_memory_saved", () => saved);
  shell.on("get_average_compression_percent", () => average);
}

function dialog() {
  return screen.getByRole("dialog", { name: "Compression analytics" });
}

beforeEach(() => {
  shell.reset();
  // jsdom lays nothing out; give the chart's box a size so that it draws.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(480);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(128);
});

describe("AnalyticsDialog", () => {
  it("shows the loading view until all four reads are in, and starts them at once", async () => {
    const held = deferred<number>();
    serve({ rows: [], total: 0, saved: 0, average: 0 });
    shell.on("get_total_compressions", () => held.promise);
    render(<AnalyticsDialog open onOpenChange={() => {}} />);

    expect(within(dialog()).getByText("Loading analytics")).toBeInTheDocument();
    await waitFor(() => expect(shell.calls.map((c) => c.command).sort()).toEqual([...READS].sort()));
    expect(within(dialog()).getByText("Loading analytics")).toBeInTheDocument();

    held.resolve(3);
    expect(await within(dialog()).findByText("Analytics")).toBeInTheDocument();
  });

  it("shows the empty view for a fresh store", async () => {
    serve({ rows: [], total: 0, saved: 0, average: 0 });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    expect(await within(dialog()).findByText("No data yet")).toBeInTheDocument();
    expect(within(dialog()).getByText("Compress files to see analytics")).toBeInTheDocument();
  });

  it("shows the tiles and an empty chart box for totals without rows", async () => {
    serve({ rows: [], total: 4, saved: 1536, average: 12.4 });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    await within(dialog()).findByText("Analytics");
    const tiles = screen.getAllByTestId("analytics-tile");
    expect(tiles.map((tile) => tile.textContent)).toEqual(["Files4", "Saved1.5 KB", "Avg12%"]);
    expect(screen.getByText("Format Breakdown")).toBeInTheDocument();
    expect(screen.queryByTestId("most-used")).toBeNull();
    expect(screen.getByTestId("chart-box").querySelectorAll(".recharts-bar-rectangle")).toHaveLength(0);
    expect(screen.getByText("All compressions · All time")).toBeInTheDocument();
  });

  it("shows three rows as the most used type and three bars in the order received", async () => {
    serve({
      rows: [
        { file_type: "png", count: 12 },
        { file_type: "jpeg", count: 7 },
        { file_type: "WebP", count: 3 },
      ],
      total: 1234,
      saved: 0,
      average: 37.5,
    });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    await within(dialog()).findByText("Analytics");

    expect(screen.getByTestId("most-used")).toHaveTextContent("Most usedPNG(12)");
    const tiles = screen.getAllByTestId("analytics-tile");
    // Digit grouping follows the user's locale: 1,234 in English.
    expect(tiles[0]).toHaveTextContent(new Intl.NumberFormat().format(1234));
    expect(tiles[1]).toHaveTextContent("0 Bytes");
    expect(tiles[2]).toHaveTextContent("38%");

    const chart = screen.getByTestId("chart-box");
    const ticks = [...chart.querySelectorAll(".recharts-cartesian-axis-tick-value")].map((t) => t.textContent);
    expect(ticks).toEqual(["PNG", "JPEG", "WEBP"]);
    const labels = [...chart.querySelectorAll(".recharts-label-list text")].map((t) => t.textContent);
    expect(labels).toEqual(["12", "7", "3"]);
    // Drawn at once, with rounded tops.
    const bars = [...chart.querySelectorAll(".recharts-bar-rectangle path")];
    expect(bars).toHaveLength(3);
    for (const bar of bars) {
      expect(bar).toHaveAttribute("fill", "url(#warmGradient)");
      expect(bar.getAttribute("d")).toMatch(/A ?5,5/);
    }
    expect(chart.querySelector("linearGradient#warmGradient")).not.toBeNull();
    expect(chart.querySelector(".recharts-tooltip-wrapper, .recharts-legend-wrapper")).toBeNull();
  });

  it("shows JPEG once, with the counts stored under jpg and jpeg added up", async () => {
    serve({
      rows: [
        { file_type: "jpg", count: 20 },
        { file_type: "png", count: 12 },
        { file_type: "jpeg", count: 5 },
      ],
      total: 37,
      saved: 0,
      average: 0,
    });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    await within(dialog()).findByText("Analytics");
    expect(screen.getByTestId("most-used")).toHaveTextContent("Most usedJPEG(25)");
    const chart = screen.getByTestId("chart-box");
    expect([...chart.querySelectorAll(".recharts-cartesian-axis-tick-value")].map((t) => t.textContent)).toEqual(["JPEG", "PNG"]);
    expect([...chart.querySelectorAll(".recharts-label-list text")].map((t) => t.textContent)).toEqual(["25", "12"]);
  });

  it("shows the empty view, not an error, when all four reads fail, with one console line each", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const command of READS) {
      shell.on(command, () => {
        throw "database is locked";
      });
    }
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    expect(await within(dialog()).findByText("No data yet")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(error.mock.calls).toEqual(
      expect.arrayContaining([
        ["Failed to get analytics stats:", "database is locked"],
        ["Failed to get total compressions:", "database is locked"],
        ["Failed to get total memory saved:", "database is locked"],
        ["Failed to get average compression percent:", "database is locked"],
      ]),
    );
    expect(error).toHaveBeenCalledTimes(4);
  });

  it("keeps the other figures when one read fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    serve({ rows: [{ file_type: "avif", count: 2 }], total: 2, saved: 100, average: 10 });
    shell.on("get_total_memory_saved", () => {
      throw "no such table: total_stats";
    });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    await within(dialog()).findByText("Analytics");
    expect(screen.getAllByTestId("analytics-tile")[1]).toHaveTextContent("0 Bytes");
    expect(screen.getByTestId("most-used")).toHaveTextContent("AVIF(2)");
  });

  it.each([
    ["a row without a type", [{ count: 3 }]],
    ["a listing that is no list", { file_type: "png", count: 3 }],
  ])("shows the error view for %s", async (_name, rows) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    serve({ rows, total: 3, saved: 10, average: 5 });
    render(<AnalyticsDialog open onOpenChange={() => {}} />);
    const alert = await within(dialog()).findByRole("alert");
    expect(alert.textContent).not.toBe("");
    expect(screen.queryByText("Analytics")).toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to load analytics:", expect.any(TypeError));
  });

  it("drops everything on closing and reads all four figures again on reopening", async () => {
    serve({ rows: [{ file_type: "png", count: 1 }], total: 1, saved: 10, average: 5 });
    const { rerender } = render(<AnalyticsDialog open onOpenChange={() => {}} />);
    await within(dialog()).findByText("Analytics");
    expect(shell.calls).toHaveLength(4);

    rerender(<AnalyticsDialog open={false} onOpenChange={() => {}} />);
    expect(screen.queryByRole("dialog")).toBeNull();

    const held = deferred<number>();
    serve({ rows: [{ file_type: "png", count: 2 }, { file_type: "jpg", count: 1 }], total: 3, saved: 30, average: 6 });
    shell.on("get_total_compressions", () => held.promise);
    rerender(<AnalyticsDialog open onOpenChange={() => {}} />);
    // Nothing of the last opening shows while the new reads run.
    expect(within(dialog()).getByText("Loading analytics")).toBeInTheDocument();
    held.resolve(3);
    await waitFor(() => expect(screen.getByTestId("most-used")).toHaveTextContent("PNG(2)"));
    expect(shell.calls).toHaveLength(8);
    expect(screen.getAllByTestId("analytics-tile")[0]).toHaveTextContent("3");
  });

  it("closes on Escape through onOpenChange", async () => {
    serve({ rows: [], total: 0, saved: 0, average: 0 });
    const onOpenChange = vi.fn();
    render(<AnalyticsDialog open onOpenChange={onOpenChange} />);
    await within(dialog()).findByText("No data yet");
    await userEvent.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("gives the focus back to the button that opened it when Escape closes it", async () => {
    serve({ rows: [], total: 0, saved: 0, average: 0 });
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button">Before</button>
          <button type="button" onClick={() => setOpen(true)}>
            Analytics
          </button>
          <AnalyticsDialog open={open} onOpenChange={setOpen} />
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Analytics" });
    opener.focus();
    await userEvent.keyboard("{Enter}");
    await within(dialog()).findByText("No data yet");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});
