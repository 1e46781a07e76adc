import { saveFile, startDrag } from "../bridge";
import { prepareResultDrag } from "../commands";
import type { FileEntry } from "../queue/types";
import { dragName } from "./names";

export type Result = FileEntry & { resultId: string; compressedFileName: string };

// The cards that can leave the window: those holding a successful result, in list order.
export function finishedResults(files: readonly FileEntry[]): Result[] {
  return files.filter(
    (entry): entry is Result =>
      entry.status === "success" && !!entry.resultId && !!entry.compressedFileName,
  );
}

// Drag names for a batch, each used once: two photo.png from different folders would otherwise
// land on the same temporary file and one would be lost. A repeat takes "name (2).ext", ...
export function uniqueDragNames(results: readonly Result[]): string[] {
  const used = new Set<string>();
  return results.map((entry) => {
    const name = dragName(entry.compressedFileName);
    let candidate = name;
    for (let n = 2; used.has(candidate.toLowerCase()); n++) {
      const dot = name.lastIndexOf(".");
      candidate = dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
    }
    used.add(candidate.toLowerCase());
    return candidate;
  });
}

// One native drag of every result, the first one's picture as its icon (the only one made). Runs straight from the
// drag gesture: the shell can begin only while the mouse button is still held. Failures stay
// in the console, as with a single card.
export async function dragAllOut(results: readonly Result[]): Promise<void> {
  if (results.length === 0) return;
  try {
    const names = uniqueDragNames(results);
    // Each kept result is only linked under its name: no bytes cross, and the back end queues
    // the requests itself.
    const prepared = await Promise.all(results.map((entry, i) => prepareResultDrag(entry.resultId, names[i], i === 0)));
    await startDrag({ item: prepared.map(([file]) => file), icon: prepared[0][1] });
  } catch (error) {
    console.error("Failed to start drag:", error);
  }
}

export interface SaveSummary {
  saved: number;
  bytes: number;
  // Saved under another name because the folder held one of that name already.
  renamed: number;
  errors: string[];
}

// Writes every result into folder under its drag name. One failure never stops the rest; each
// is reported with its file. With keepTimes the files take their sources' modification times.
export async function saveAllTo(
  folder: string,
  results: readonly Result[],
  keepTimes: boolean,
  onProgress: (done: number, total: number) => void,
): Promise<SaveSummary> {
  const summary: SaveSummary = { saved: 0, bytes: 0, renamed: 0, errors: [] };
  let done = 0;
  const one = async (entry: Result) => {
    const name = dragName(entry.compressedFileName);
    try {
      const written = await saveFile({
        folder,
        name,
        result: entry.resultId,
        mtimeSource: keepTimes ? entry.file.sourceId : undefined,
      });
      summary.saved++;
      summary.bytes += written.bytes;
      if (written.path.slice(written.path.lastIndexOf("/") + 1) !== name) summary.renamed++;
    } catch (error) {
      summary.errors.push(typeof error === "string" ? error : `Failed to save ${name}: ${String(error)}`);
    } finally {
      onProgress(++done, results.length);
    }
  };
  // Every file is its own request, queued by the back end: progress moves file by file.
  await Promise.all(results.map(one));
  return summary;
}
