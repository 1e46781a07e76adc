import { startDrag } from "../bridge";
import { prepareDragFile } from "../commands";
import { dragName } from "./names";

// Writes the result to a temporary file under its drag name and hands it to the shell's native
// drag. The shell can only begin while the mouse button is still held, so this runs straight from
// the drag gesture. Failures stay in the console; the card is left as it was.
export async function dragResultOut(data: Uint8Array, compressedFileName: string): Promise<void> {
  try {
    const [filePath, iconPath] = await prepareDragFile(data, dragName(compressedFileName));
    await startDrag({ item: [filePath], icon: iconPath || filePath });
  } catch (error) {
    console.error("Failed to start drag:", error);
  }
}
