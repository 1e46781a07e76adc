import { useEffect } from "react";
import { startDrag } from "../bridge";
import { prepareResultDrag } from "../commands";
import { dragName } from "./names";

type DragFiles = Promise<[filePath: string, iconPath: string]>;

// Drag files are made when a result arrives, not when its drag begins: the shell can begin a
// drag only while the mouse button is still held, and making a large result's icon can outlast
// the press.

// Per kept result: the name it was prepared under and the preparation.
const byId = new Map<string, { name: string; files: DragFiles }>();
// Per drag name: the result whose file has that name once every preparation queued so far is
// done, and the last one, after which the next under that name queues (the last one wins).
const holder = new Map<string, { result: string; files: DragFiles }>();

// Gives the kept result a drag file under its drag name, once: the back end links it there. The
// same result asks again for the same preparation. Another result prepared under the same name
// since (photo.png from two folders) takes the file over, and this one is prepared anew.
export function prepareDragOut(result: string, compressedFileName: string): DragFiles {
  const name = dragName(compressedFileName);
  const seen = byId.get(result);
  if (seen && seen.name === name && holder.get(name)?.result === result) return seen.files;

  const before = holder.get(name)?.files.catch(() => undefined);
  const files: DragFiles = (async () => {
    await before;
    return prepareResultDrag(result, name);
  })();
  byId.set(result, { name, files });
  holder.set(name, { result, files });
  // A preparation that failed is tried again by the next request (the drag, at the latest).
  files.catch(() => {
    if (byId.get(result)?.files === files) byId.delete(result);
    if (holder.get(name)?.files === files) holder.delete(name);
  });
  return files;
}

// Prepares a card's drag file as soon as the card holds a finished result.
export function usePreparedDragFile(result: string | undefined, compressedFileName: string | undefined, ready: boolean) {
  useEffect(() => {
    if (ready && result && compressedFileName) prepareDragOut(result, compressedFileName).catch(() => {});
  }, [ready, result, compressedFileName]);
}

// Hands the result's drag file to the shell's native drag. Runs straight from the drag gesture;
// the file is normally ready already. Failures stay in the console; the card is left as it was.
export async function dragResultOut(result: string, compressedFileName: string): Promise<void> {
  try {
    const [filePath, iconPath] = await prepareDragOut(result, compressedFileName);
    await startDrag({ item: [filePath], icon: iconPath || filePath });
  } catch (error) {
    console.error("Failed to start drag:", error);
  }
}
