import { useEffect } from "react";
import { startDrag } from "../bridge";
import { prepareDragFile } from "../commands";
import { createLimiter } from "../lib/limit";
import { dragName } from "./names";

type DragFiles = Promise<[filePath: string, iconPath: string]>;

// Drag files are written when a result arrives, not when its drag begins: the shell can begin a
// drag only while the mouse button is still held, and writing a large result (and its icon) can
// outlast the press. Two writes at once keep both cores busy without crowding out compressions.
const WRITE_CONCURRENCY = 2;
const limit = createLimiter(WRITE_CONCURRENCY);

// Per result (its bytes, as held by the entry): the name it was written under and the write.
const written = new WeakMap<Uint8Array, { name: string; files: DragFiles }>();
// Per drag name: the result whose bytes the file holds once every write queued so far is done,
// and the last write, after which the next write under that name queues (the last one wins).
const holder = new Map<string, { data: Uint8Array; files: DragFiles }>();

// Writes the result to a temporary file under its drag name, once; the same result asks again
// for the same write. Another result written under the same name since (photo.png from two
// folders) takes the file over, and this one is written anew.
export function prepareDragOut(data: Uint8Array, compressedFileName: string): DragFiles {
  const name = dragName(compressedFileName);
  const known = written.get(data);
  if (known && known.name === name && holder.get(name)?.data === data) return known.files;

  const before = holder.get(name)?.files.catch(() => undefined);
  const files: DragFiles = limit(async () => {
    await before;
    return prepareDragFile(data, name);
  });
  written.set(data, { name, files });
  holder.set(name, { data, files });
  // A write that failed is tried again by the next request (the drag, at the latest).
  files.catch(() => {
    if (written.get(data)?.files === files) written.delete(data);
    if (holder.get(name)?.files === files) holder.delete(name);
  });
  return files;
}

// Writes a card's drag file as soon as the card holds a finished result.
export function usePreparedDragFile(data: Uint8Array | undefined, compressedFileName: string | undefined, ready: boolean) {
  useEffect(() => {
    if (ready && data && compressedFileName) prepareDragOut(data, compressedFileName).catch(() => {});
  }, [ready, data, compressedFileName]);
}

// Hands the result's temporary file to the shell's native drag. Runs straight from the drag
// gesture; the file is normally on disk already. Failures stay in the console; the card is left
// as it was.
export async function dragResultOut(data: Uint8Array, compressedFileName: string): Promise<void> {
  try {
    const [filePath, iconPath] = await prepareDragOut(data, compressedFileName);
    await startDrag({ item: [filePath], icon: iconPath || filePath });
  } catch (error) {
    console.error("Failed to start drag:", error);
  }
}
