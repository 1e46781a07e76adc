import { createEvent, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "../components/ui/tooltip";
import type { FileEntry } from "../queue/types";
import { shell } from "../test/fakeBridge";
import { sourceFile } from "../test/files";
import { BatchActions } from "./BatchActions";
import { CardSelectionProvider } from "./CardSelection";
import { FileGrid } from "./FileGrid";
import { clickCard, NO_SELECTION, type ClickModifiers, type Selection } from "./selection";

vi.mock("../bridge", () => import("../test/fakeBridge"));

beforeEach(() => {
  shell.reset();
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:result-${++n}`) as typeof URL.createObjectURL;
  URL.revokeObjectURL = vi.fn();
});

function entry(id: string, patch: Partial<FileEntry> = {}): FileEntry {
  return {
    file: sourceFile(`${id}.png`, "image/png", { sourceId: `s-${id}` }),
    id,
    preview: "",
    originalSize: 10,
    status: "success",
    resultId: `r-${id}`,
    compressedFileName: `${id}.png`,
    compressedSize: 5,
    ...patch,
  };
}

describe("the selection rules", () => {
  const order = ["a", "b", "c", "d", "e"];
  const plain: ClickModifiers = {};
  const ctrl: ClickModifiers = { toggle: true };
  const shift: ClickModifiers = { extend: true };
  const both: ClickModifiers = { toggle: true, extend: true };

  it.each<[string, [string, ClickModifiers][], string[]]>([
    ["a click selects that card alone", [["b", plain], ["d", plain]], ["d"]],
    ["Ctrl toggles", [["b", plain], ["d", ctrl], ["b", ctrl]], ["d"]],
    ["Shift selects the run from the anchor, either way", [["d", plain], ["b", shift]], ["b", "c", "d"]],
    ["a second Shift-click keeps the anchor", [["b", plain], ["e", shift], ["c", shift]], ["b", "c"]],
    ["Ctrl+Shift adds the run", [["a", plain], ["d", ctrl], ["e", both]], ["a", "d", "e"]],
    ["Shift with nothing clicked before selects the card", [["c", shift]], ["c"]],
  ])("%s", (_, clicks, expected) => {
    let selection: Selection = NO_SELECTION;
    for (const [id, mods] of clicks) selection = clickCard(selection, order, id, mods);
    expect([...selection.ids].sort()).toEqual(expected);
  });
});

function Results({ files, onRemove }: { files: FileEntry[]; onRemove?: (ids: string[]) => void }) {
  return (
    <CardSelectionProvider files={files} onRemove={onRemove}>
      <TooltipProvider>
        <input aria-label="Somewhere to type" />
        <BatchActions files={files} />
        <FileGrid files={files} onRemove={() => {}} />
      </TooltipProvider>
    </CardSelectionProvider>
  );
}

function selectedNames() {
  return screen
    .getAllByRole("row", { hidden: true })
    .filter((row) => row.getAttribute("aria-selected") === "true")
    .map((row) => row.getAttribute("aria-label"));
}

const row = (name: string) => screen.getByRole("row", { name });

// Many pointer and key steps each; a busy machine needs more than the default time.
describe("selecting cards", { timeout: 20_000 }, () => {
  const files = [entry("a"), entry("b"), entry("c", { status: "error" }), entry("d")];

  it("click, Ctrl-click and Shift-click on the cards; the picture and Remove buttons do not select", async () => {
    const user = userEvent.setup();
    render(<Results files={files} />);
    const grid = screen.getByRole("grid", { name: "Results" });
    expect(grid).toHaveAttribute("aria-multiselectable", "true");
    expect(selectedNames()).toEqual([]);

    await user.click(within(row("b.png")).getByText("b.png"));
    expect(selectedNames()).toEqual(["b.png"]);
    expect(within(row("b.png")).getByTestId("selected-mark")).toBeInTheDocument();
    await user.keyboard("{Control>}");
    await user.click(row("d.png"));
    await user.keyboard("{/Control}");
    expect(selectedNames()).toEqual(["b.png", "d.png"]);
    await user.keyboard("{Shift>}");
    await user.click(within(row("a.png")).getByText("Original"));
    await user.keyboard("{/Shift}");
    expect(selectedNames()).toEqual(["a.png", "b.png", "c.png", "d.png"]);

    // An error card has no Compare button: its picture selects it like the rest of the card.
    await user.click(within(row("c.png")).getByTestId("card-picture"));
    expect(selectedNames()).toEqual(["c.png"]);
    await user.click(within(row("a.png")).getByRole("button", { name: "Remove" }));
    await user.click(within(row("a.png")).getByRole("button", { name: "Compare" }));
    expect(selectedNames()).toEqual(["c.png"]);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("Space toggles the focused card", async () => {
    const user = userEvent.setup();
    render(<Results files={files} />);
    row("b.png").focus();
    await user.keyboard(" ");
    expect(selectedNames()).toEqual(["b.png"]);
    row("a.png").focus();
    await user.keyboard(" ");
    expect(selectedNames()).toEqual(["a.png", "b.png"]);
    await user.keyboard(" ");
    expect(selectedNames()).toEqual(["b.png"]);
  });

  it("Ctrl+A selects every card, except while typing; Escape clears, except while a dialog is open", async () => {
    const user = userEvent.setup();
    render(<Results files={files} />);
    await user.click(screen.getByRole("textbox", { name: "Somewhere to type" }));
    await user.keyboard("{Control>}a{/Control}");
    expect(selectedNames()).toEqual([]);

    row("a.png").focus();
    await user.keyboard("{Control>}a{/Control}");
    expect(selectedNames()).toEqual(["a.png", "b.png", "c.png", "d.png"]);

    await user.click(within(row("a.png")).getByRole("button", { name: "Compare" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(selectedNames()).toHaveLength(4);

    await user.keyboard("{Escape}");
    expect(selectedNames()).toEqual([]);
  });
});

describe("removing the selected cards", { timeout: 20_000 }, () => {
  it("Delete, BackSpace and the Remove selected button remove the selection, and nothing without one", async () => {
    const user = userEvent.setup();
    const removed: string[][] = [];
    const files = [entry("a"), entry("b"), entry("c"), entry("d")];
    render(<Results files={files} onRemove={(ids) => removed.push(ids)} />);
    expect(screen.queryByRole("button", { name: "Remove selected" })).toBeNull();
    row("a.png").focus();
    await user.keyboard("{Delete}{Backspace}");
    expect(removed).toEqual([]);

    await user.click(row("a.png"));
    await user.keyboard("{Control>}");
    await user.click(row("c.png"));
    await user.keyboard("{/Control}");
    await user.keyboard("{Delete}");
    expect(removed).toEqual([["a", "c"]]);
    expect(selectedNames()).toEqual([]);

    await user.click(row("b.png"));
    await user.keyboard("{Backspace}");
    expect(removed.at(-1)).toEqual(["b"]);

    // Typing in a field keeps its own BackSpace.
    await user.click(row("d.png"));
    await user.click(screen.getByRole("textbox", { name: "Somewhere to type" }));
    await user.keyboard("x{Backspace}");
    expect(removed).toHaveLength(2);

    const button = screen.getByRole("button", { name: "Remove selected" });
    await user.hover(button);
    expect((await screen.findAllByText("Remove selected")).length).toBeGreaterThan(0);
    await user.click(button);
    expect(removed.at(-1)).toEqual(["d"]);
    expect(screen.queryByRole("button", { name: "Remove selected" })).toBeNull();
  });
});

describe("saving to a folder", { timeout: 20_000 }, () => {
  it("titles the chooser by the action, opens it on the last folder used, and reports renames and failures", async () => {
    const user = userEvent.setup();
    localStorage.clear();
    const files = [entry("a"), entry("b"), entry("c")];
    render(<Results files={files} />);
    shell.chosenFolder = "/home/me/My Pictures";
    shell.saveFile = (o) => ({ path: `${o.folder}/${o.name.replace("b-compressed", "b-compressed (1)")}`, bytes: 3 });
    await user.click(screen.getByRole("button", { name: "Save all" }));
    expect(await screen.findByText("Saved 3 files · 9 Bytes")).toBeInTheDocument();
    expect(screen.getByText("1 renamed: its name was taken in that folder")).toBeInTheDocument();
    expect(shell.choosers).toEqual([{ title: "Save all to a folder", start: undefined }]);

    await user.click(row("a.png"));
    await user.keyboard("{Control>}");
    await user.click(row("b.png"));
    await user.keyboard("{/Control}");
    shell.saveFile = (o) => {
      throw `Failed to save ${o.name}: Permission denied`;
    };
    await user.click(screen.getByRole("button", { name: "Save 2 selected" }));
    expect(shell.choosers[1]).toEqual({ title: "Save 2 selected", start: "/home/me/My Pictures" });
    expect(await screen.findByText("Save failed: Failed to save a-compressed.png: Permission denied")).toBeInTheDocument();
    expect(screen.queryByText(/^Saved 0 files/)).toBeNull();
  });
});

describe("moving between cards", () => {
  it("arrow keys go card to card and line to line, Home and End to the ends", async () => {
    const user = userEvent.setup();
    const names = ["a", "b", "c", "d", "e"];
    render(<Results files={names.map((name) => entry(name))} />);
    // Two cards a line, as the grid would lay them out.
    screen.getAllByRole("row").forEach((card, i) => {
      card.getBoundingClientRect = () => ({ top: Math.floor(i / 2) * 100 }) as DOMRect;
    });
    row("a.png").focus();
    const path: (string | null)[] = [];
    for (const key of ["{ArrowRight}", "{ArrowDown}", "{ArrowLeft}", "{ArrowUp}", "{End}", "{ArrowDown}", "{Home}"]) {
      await user.keyboard(key);
      path.push(document.activeElement!.getAttribute("aria-label"));
    }
    expect(path).toEqual(["b.png", "d.png", "c.png", "a.png", "e.png", "e.png", "a.png"]);
  });
});

describe("batch actions on the selection", () => {
  it("act on the selected successful results and say so; on all without a selection", async () => {
    const user = userEvent.setup();
    shell.on("prepare_drag_file", (args) => [`/tmp/${String(args.filename)}`, `/tmp/icon_${String(args.filename)}`]);
    const files = [entry("a"), entry("b"), entry("c", { status: "error" }), entry("d")];
    render(<Results files={files} />);
    expect(screen.getByRole("button", { name: "Drag all" })).toHaveTextContent("3");
    expect(screen.getByRole("button", { name: "Save all" })).toBeEnabled();

    await user.click(row("b.png"));
    await user.keyboard("{Control>}");
    await user.click(row("c.png"));
    await user.keyboard("{/Control}");
    const drag = screen.getByRole("button", { name: "Drag 1 selected" });
    expect(drag).toHaveTextContent("1selected");
    expect(screen.getByRole("button", { name: "Save 1 selected" })).toBeEnabled();

    const event = createEvent.dragStart(drag);
    fireEvent(drag, event);
    await waitFor(() => expect(shell.drags).toEqual([{ item: ["/tmp/b-compressed.png"], icon: "/tmp/icon_b-compressed.png" }]));

    // Only the error card selected: nothing to carry.
    await user.click(row("c.png"));
    expect(screen.getByRole("button", { name: "Drag 0 selected" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Save 0 selected" })).toBeDisabled();
  });

  it("cards that go leave the selection", async () => {
    const user = userEvent.setup();
    const files = [entry("a"), entry("b"), entry("c")];
    const { rerender } = render(<Results files={files} />);
    await user.click(row("a.png"));
    await user.keyboard("{Shift>}");
    await user.click(row("b.png"));
    await user.keyboard("{/Shift}");
    expect(screen.getByRole("button", { name: "Drag 2 selected" })).toBeInTheDocument();

    rerender(<Results files={[files[1], files[2]]} />);
    expect(selectedNames()).toEqual(["b.png"]);
    expect(screen.getByRole("button", { name: "Drag 1 selected" })).toBeInTheDocument();

    rerender(<Results files={[files[2]]} />);
    expect(selectedNames()).toEqual([]);
    expect(screen.getByRole("button", { name: "Drag all" })).toHaveTextContent("1");

    rerender(<Results files={[]} />);
    expect(screen.getByRole("button", { name: "Drag all" })).toBeDisabled();
  });
});
