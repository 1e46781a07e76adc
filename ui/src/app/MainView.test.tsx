import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, shell } from "../test/fakeBridge";
import { App } from "./App";

vi.mock("../bridge", () => import("../test/fakeBridge"));

const at = { x: 10, y: 10 };

function cardStatuses() {
  return screen.queryAllByTestId("file-card").map((card) => card.getAttribute("data-status"));
}

// The probe as the back end answers it; here the ids are the paths, and a ".pdf" is no image.
function probe(id: string) {
  const name = id.slice(id.lastIndexOf("/") + 1);
  if (name.endsWith(".pdf")) return { id, name, size: 9, error: "Failed to detect image format" };
  return { id, name, size: 8, type: `image/${name.slice(name.lastIndexOf(".") + 1)}` };
}

beforeEach(() => {
  shell.reset();
  shell.on("probe_sources", ({ ids }) => (ids as string[]).map(probe));
});

describe("MainView", () => {
  it("outside the shell shows the drop area only", () => {
    shell.present = false;
    render(<App />);
    expect(screen.getByText("Drop files")).toBeInTheDocument();
    expect(screen.getByText("100% Local")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Compress" })).not.toBeInTheDocument();
    expect(screen.getByTestId("drop-zone")).not.toHaveAttribute("data-dragging");
  });

  it("highlights while files are dragged over, queues dropped images as cards and says what it skipped", async () => {
    const held = deferred<unknown[]>();
    shell.on("probe_sources", ({ ids }) => held.promise.then(() => (ids as string[]).map(probe)));
    render(<App />);
    await screen.findByRole("button", { name: "Compress" });
    await waitFor(() => expect(shell.handlers.size).toBe(2));

    const zone = screen.getByTestId("drop-zone");
    act(() => shell.emit({ type: "enter", paths: ["/p/a.png"], position: at }));
    expect(zone).toHaveAttribute("data-dragging");
    const paths = ["/p/a.png", "/p/b.jpg", "/p/notes.pdf", "/p/c.webp"];
    act(() => shell.emit({ type: "drop", paths, ids: paths, position: at }));
    expect(zone).not.toHaveAttribute("data-dragging");

    await act(async () => held.resolve([]));
    await waitFor(() => expect(cardStatuses()).toEqual(["idle", "idle", "idle"]));
    expect(screen.queryByText("Drop files")).not.toBeInTheDocument();
    expect(screen.getAllByTestId("file-card").map((card) => within(card).getByTitle(/\./).textContent)).toEqual([
      "a.png",
      "b.jpg",
      "c.webp",
    ]);
    expect(screen.getByTestId("drop-notice")).toHaveTextContent("1 file skipped: not an image");
  });

  it("compresses every card, locking the bar until the last answer, and clears the list", async () => {
    const user = userEvent.setup();
    const held = deferred<unknown>();
    shell.on("compress_image", () => held.promise);
    render(<App />);
    await waitFor(() => expect(shell.handlers.size).toBe(2));
    act(() => shell.emit({ type: "drop", paths: ["/p/a.png"], ids: ["/p/a.png"], position: at }));
    await waitFor(() => expect(cardStatuses()).toEqual(["idle"]));

    await user.click(screen.getByRole("button", { name: "Compress" }));
    expect(cardStatuses()).toEqual(["processing"]);
    for (const name of ["Compress", "Convert", "Clear"]) expect(screen.getByRole("button", { name })).toBeDisabled();

    await act(async () =>
      held.resolve({ success: true, original_size: 8, compressed_size: 4, compressed_bytes: [], result_id: "r1" }),
    );
    expect(cardStatuses()).toEqual(["success"]);
    expect(screen.getByRole("button", { name: "Clear" })).toBeEnabled();
    // Read out once, by the live region, when the run ends.
    expect(screen.getByTestId("results-announcer")).toHaveTextContent("1 result ready, 4 Bytes saved");
    expect(shell.callsOf("compress_image")).toEqual([
      { sourceId: "/p/a.png", keepResult: true, compressionLevel: 75, fileId: expect.stringMatching(/^\d+-0-/) },
    ]);

    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(cardStatuses()).toEqual([]);
    expect(screen.getByText("Drop files")).toBeInTheDocument();
  });
});
