import { Clock, FolderDown, Layers, Trash2 } from "lucide-react";
import { useState, type DragEvent } from "react";
import { chooseFolder } from "../bridge";
import { barButton, barIconButton, WithTooltip } from "../components/bar";
import { cn } from "../lib/cn";
import { formatBytes } from "../lib/format";
import type { FileEntry } from "../queue/types";
import { dragAllOut, finishedResults, saveAllTo, type SaveSummary } from "./batchOut";
import { useSelectedCards, useSelectionActions } from "./CardSelection";

const KEEP_TIMES_KEY = "pixmint.keepModificationTimes";

function readKeepTimes(): boolean {
  try {
    return localStorage.getItem(KEEP_TIMES_KEY) !== "0";
  } catch {
    return true;
  }
}

const hover = "hover:bg-primary/5 hover:text-primary";

type Saving = { done: number; total: number } | null;

const LAST_FOLDER_KEY = "pixmint.lastSaveFolder";

function readLastFolder(): string | undefined {
  try {
    return localStorage.getItem(LAST_FOLDER_KEY) ?? undefined;
  } catch {
    return undefined;
  }
}

function rememberFolder(folder: string): void {
  try {
    localStorage.setItem(LAST_FOLDER_KEY, folder);
  } catch {
    // Not remembered; the chooser opens on Pictures next time.
  }
}

// The heading of a finished save: what was saved, or, when nothing was, that it failed and why.
export function summaryText(summary: SaveSummary): string {
  if (summary.saved === 0 && summary.errors.length > 0) return `Save failed: ${summary.errors[0]}`;
  const files = summary.saved === 1 ? "1 file" : `${summary.saved} files`;
  return `Saved ${files} · ${formatBytes(summary.bytes)}`;
}

// "1 renamed: its name was taken in that folder", "3 renamed: their names were taken ...".
export function renamedText(renamed: number): string | undefined {
  if (renamed === 0) return undefined;
  return renamed === 1
    ? "1 renamed: its name was taken in that folder"
    : `${renamed} renamed: their names were taken in that folder`;
}

// What the batch buttons say, for every result or for the selected cards' results.
export function batchTexts(count: number, selection: boolean) {
  if (selection) {
    return {
      drag: count === 0 ? "No selected results" : `Drag ${count} selected`,
      dragLabel: `Drag ${count} selected`,
      save: `Save ${count} selected`,
    };
  }
  return {
    drag: count === 0 ? "No results yet" : `Drag all ${count} results out`,
    dragLabel: "Drag all",
    save: "Save all",
  };
}

// The way out for whole batches: one drag carrying every result (or the selected cards'), and
// saving them all into a folder. Lives in the settings bar's tooltip provider.
export function BatchActions({ files }: { files: readonly FileEntry[] }) {
  const selected = useSelectedCards();
  const { removeSelected } = useSelectionActions();
  const selection = selected.size > 0 && files.some((entry) => selected.has(entry.id));
  const results = finishedResults(selection ? files.filter((entry) => selected.has(entry.id)) : files);
  const texts = batchTexts(results.length, selection);
  const [keepTimes, setKeepTimes] = useState(readKeepTimes);
  const [saving, setSaving] = useState<Saving>(null);
  const [summary, setSummary] = useState<SaveSummary | null>(null);
  const none = results.length === 0;
  // The chooser says what it is for, as the button does.
  const chooserTitle = selection ? texts.save : "Save all to a folder";

  const onDragStart = (event: DragEvent<HTMLButtonElement>) => {
    event.preventDefault();
    void dragAllOut(results);
  };

  const toggleKeepTimes = () => {
    const next = !keepTimes;
    setKeepTimes(next);
    try {
      localStorage.setItem(KEEP_TIMES_KEY, next ? "1" : "0");
    } catch {
      // Not remembered; the choice still holds for this window.
    }
  };

  const onSaveAll = async () => {
    if (none || saving) return;
    let folder: string | null;
    try {
      folder = await chooseFolder({ title: chooserTitle, start: readLastFolder() });
    } catch (error) {
      setSummary({ saved: 0, bytes: 0, renamed: 0, errors: [String(error)] });
      return;
    }
    if (!folder) return;
    rememberFolder(folder);
    const batch = results;
    setSummary(null);
    setSaving({ done: 0, total: batch.length });
    const outcome = await saveAllTo(folder, batch, keepTimes, (done, total) => setSaving({ done, total }));
    setSaving(null);
    setSummary(outcome);
  };

  return (
    <>
      <div className="flex items-center gap-1">
        <WithTooltip text={texts.drag}>
          <button
            type="button"
            aria-label={texts.dragLabel}
            disabled={none}
            draggable={!none}
            onDragStart={onDragStart}
            className={cn(barButton, "px-2 text-[11px]", hover, !none && "cursor-grab active:cursor-grabbing")}
          >
            <Layers className="size-4" />
            {!none && <span className="font-mono tabular-nums">{results.length}</span>}
            {selection && <span className="caption text-[8px] tracking-[0.1em] text-primary/70">selected</span>}
          </button>
        </WithTooltip>
        <WithTooltip text={chooserTitle}>
          <button
            type="button"
            aria-label={texts.save}
            disabled={none || !!saving}
            onClick={() => void onSaveAll()}
            className={cn(barButton, "px-2 text-[11px]", hover)}
          >
            <FolderDown className="size-4" />
          </button>
        </WithTooltip>
        {selection && (
          <WithTooltip text="Remove selected">
            <button
              type="button"
              aria-label="Remove selected"
              onClick={removeSelected}
              className={cn(barIconButton, "hover:bg-destructive/10 hover:text-destructive")}
            >
              <Trash2 className="size-3.5" />
            </button>
          </WithTooltip>
        )}
        <WithTooltip text="Keep modification times">
          <button
            type="button"
            aria-label="Keep modification times"
            aria-pressed={keepTimes}
            onClick={toggleKeepTimes}
            className={cn(barIconButton, hover, keepTimes && "text-primary/80")}
          >
            <Clock className="size-3.5" />
          </button>
        </WithTooltip>
      </div>
      {(saving || summary) && (
        <div
          role="status"
          aria-label="Save all"
          className="fixed right-6 bottom-16 z-50 w-72 animate-in rounded-xl border border-primary/20 bg-card/95 px-4 py-3 text-[11px] text-foreground/80 shadow-float backdrop-blur-md duration-300 ease-[cubic-bezier(0.4,0,0.2,1)] fade-in slide-in-from-bottom-2"
        >
          {saving ? (
            <>
              <div className="mb-2 font-mono tabular-nums">
                Saving {saving.done} of {saving.total}
              </div>
              <div className="h-1 overflow-hidden rounded-full bg-muted/40">
                <div
                  className="h-full rounded-full bg-primary transition-[width] duration-300"
                  style={{ width: `${(saving.done / Math.max(1, saving.total)) * 100}%` }}
                />
              </div>
            </>
          ) : (
            summary && (
              <div className="flex items-start gap-2">
                <div className="min-w-0 flex-1">
                  <div className={summary.saved === 0 && summary.errors.length > 0 ? "text-destructive" : "text-primary"}>
                    {summaryText(summary)}
                  </div>
                  {renamedText(summary.renamed) && <div className="mt-1">{renamedText(summary.renamed)}</div>}
                  {summary.errors.length > 0 && (
                    <ul role="alert" className="mt-2 max-h-32 space-y-1 overflow-y-auto text-destructive">
                      {summary.errors.map((error, i) => (
                        <li key={i} className="break-words">
                          {error}
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
                <button
                  type="button"
                  aria-label="Dismiss"
                  onClick={() => setSummary(null)}
                  className="text-foreground/40 transition-colors duration-300 hover:text-primary"
                >
                  ×
                </button>
              </div>
            )
          )}
        </div>
      )}
    </>
  );
}
