import { useEffect } from "react";
import { startDrag } from "../bridge";
import { prepareDragFile, prepareResultDrag } from "../commands";
import { createLimiter } from "../lib/limit";
import { dragName } from "./names";
import type { ResultRef } from "./useResultPicture";

type DragFiles = Promise<[filePath: string, iconPath: string]>;

// Drag files are made when a result arrives, not when its drag begins: the shell can begin a
// drag only while the mouse button is still held, and making a large result's icon can outlast
// the press. Two at once keep both cores busy without crowding out compressions.
const WRITE_CONCURRENCY = 2;
const limit = createLimiter(WRITE_CONCURRENCY);

// Per result (its id or its bytes, as held by the entry): the name it was prepared under and the
// preparation. Ids are few bytes each; bytes are held weakly.
const byId = new Map<string, { name: string; files: DragFiles }>();
const byBytes = new WeakMap<Uint8Array, { name: string; files: DragFiles }>();
// Per drag name: the result whose file has that name once every preparation queued so far is
// done, and the last one, after which the next under that name queues (the last one wins).
const holder = new Map<string, { result: ResultRef; files: DragFiles }>();

function known(result: ResultRef) {
  return typeof result === "string" ? byId.get(result) : byBytes.get(result);
}

function remember(result: ResultRef, value: { name: string; files: DragFiles } | undefined) {
  if (typeof result === "string") {
    if (value) byId.set(result, value);
    else byId.delete(result);
  } else if (value) byBytes.set(result, value);
  else byBytes.delete(result);
}

// Gives the result a drag file under its drag name, once: a kept result is linked there by the
// back end, bytes are written. The same result asks again for the same preparation. Another
// result prepared under the same name since (photo.png from two folders) takes the file over,
// and this one is prepared anew.
export function prepareDragOut(result: ResultRef, compressedFileName: string): DragFiles {
  const name = dragName(compressedFileName);
  const seen = known(result);
  if (seen && seen.name === name && holder.get(name)?.result === result) return seen.files;

  const before = holder.get(name)?.files.catch(() => undefined);
  const files: DragFiles = limit(async () => {
    await before;
    return typeof result === "string" ? prepareResultDrag(result, name) : prepareDragFile(result, name);
  });
  remember(result, { name, files });
  holder.set(name, { result, files });
  // A preparation that failed is tried again by the next request (the drag, at the latest).
  files.catch(() => {
    if (known(result)?.files === files) remember(result, undefined);
    if (holder.get(name)?.files === files) holder.delete(name);
  });
  return files;
}

// Prepares a card's drag file as soon as the card holds a finished result.
export function usePreparedDragFile(result: ResultRef | undefined, compressedFileName: string | undefined, ready: boolean) {
  useEffect(() => {
    if (ready && result && compressedFileName) prepareDragOut(result, compressedFileName).catch(() => {});
  }, [ready, result, compressedFileName]);
}

// Hands the result's drag file to the shell's native drag. Runs straight from the drag gesture;
// the file is normally ready already. Failures stay in the console; the card is left as it was.
export async function dragResultOut(result: ResultRef, compressedFileName: string): Promise<void> {
  try {
    const [filePath, iconPath] = await prepareDragOut(result, compressedFileName);
    await startDrag({ item: [filePath], icon: iconPath || filePath });
  } catch (error) {
    console.error("Failed to start drag:", error);
  }
}
