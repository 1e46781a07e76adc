import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sourceFile } from "../test/files";
import type { FileEntry } from "../queue/types";
import { ResultsAnnouncer } from "./ResultsAnnouncer";

function entry(id: string, patch: Partial<FileEntry>): FileEntry {
  return { file: sourceFile(`${id}.png`, "image/png"), id, preview: "", originalSize: 2048, status: "idle", ...patch };
}

const region = () => screen.getByRole("status");

describe("the results live region", () => {
  it("stays quiet while a run is on and tells how it ended, failures included", () => {
    const idle = [entry("a", {}), entry("b", {}), entry("c", {})];
    const { rerender } = render(<ResultsAnnouncer files={idle} />);
    expect(region()).toHaveAttribute("aria-live", "polite");
    expect(region()).toHaveTextContent("");

    const running = idle.map((e) => ({ ...e, status: "processing" as const }));
    rerender(<ResultsAnnouncer files={running} />);
    rerender(<ResultsAnnouncer files={[{ ...running[0], status: "success", compressedSize: 1024 }, running[1], running[2]]} />);
    expect(region()).toHaveTextContent("");

    // One card removed while running; the rest end one way or the other.
    rerender(
      <ResultsAnnouncer
        files={[
          { ...running[0], status: "success", compressedSize: 1024 },
          { ...running[1], status: "error", errorMessage: "Failed" },
        ]}
      />,
    );
    expect(region()).toHaveTextContent("1 result ready, 1 KB saved, 1 failed");
  });

  it("says nothing saved when the results came out larger", () => {
    const { rerender } = render(<ResultsAnnouncer files={[entry("a", { status: "processing" })]} />);
    rerender(<ResultsAnnouncer files={[entry("a", { status: "success", compressedSize: 4096 })]} />);
    expect(region()).toHaveTextContent("1 result ready, 0 Bytes saved");
  });
});
