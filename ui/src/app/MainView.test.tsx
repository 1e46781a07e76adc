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

beforeEach(() => {
  shell.reset();
  shell.on("read_file", ({ path }) => Array.from(String(path), (c) => c.charCodeAt(0)));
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

  it("highlights while files are dragged over and queues dropped images as cards", async () => {
    const held = deferred<number[]>();
    shell.on("read_file", ({ path }) => (path === "/p/c.webp" ? held.promise : [1, 2, 3]));
    render(<App />);
    await screen.findByRole("button", { name: "Compress" });
    await waitFor(() => expect(shell.handlers.size).toBe(2));

    const zone = screen.getByTestId("drop-zone");
    act(() => shell.emit({ type: "enter", paths: ["/p/a.png"], position: at }));
    expect(zone).toHaveAttribute("data-dragging");
    act(() => shell.emit({ type: "drop", paths: ["/p/a.png", "/p/b.jpg", "/p/notes.pdf", "/p/c.webp"], position: at }));
    expect(zone).not.toHaveAttribute("data-dragging");

    await act(async () => held.resolve([7]));
    await waitFor(() => expect(cardStatuses()).toEqual(["idle", "idle", "idle"]));
    expect(screen.queryByText("Drop files")).not.toBeInTheDocument();
    expect(screen.getAllByTestId("file-card").map((card) => within(card).getByTitle(/\./).textContent)).toEqual([
      "a.png",
      "b.jpg",
      "c.webp",
    ]);
  });

  it("compresses every card, locking the bar until the last answer, and clears the list", async () => {
    const user = userEvent.setup();
    const held = deferred<unknown>();
    shell.on("compress_image", () => held.promise);
    render(<App />);
    await waitFor(() => expect(shell.handlers.size).toBe(2));
    act(() => shell.emit({ type: "drop", paths: ["/p/a.png"], position: at }));
    await waitFor(() => expect(cardStatuses()).toEqual(["idle"]));

    await user.click(screen.getByRole("button", { name: "Compress" }));
    expect(cardStatuses()).toEqual(["processing"]);
    for (const name of ["Compress", "Convert", "Clear"]) expect(screen.getByRole("button", { name })).toBeDisabled();

    await act(async () =>
      held.resolve({ success: true, original_size: 8, compressed_size: 4, compressed_bytes: [1, 2, 3, 4] }),
    );
    expect(cardStatuses()).toEqual(["success"]);
    expect(screen.getByRole("button", { name: "Clear" })).toBeEnabled();
    // Read out once, by the live region, when the run ends.
    expect(screen.getByTestId("results-announcer")).toHaveTextContent("1 result ready, 4 Bytes saved");
    expect(shell.callsOf("compress_image")).toEqual([
      { path: "/p/a.png", compressionLevel: 75, fileId: expect.stringMatching(/^\d+-0-/) },
    ]);

    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(cardStatuses()).toEqual([]);
    expect(screen.getByText("Drop files")).toBeInTheDocument();
  });
});
