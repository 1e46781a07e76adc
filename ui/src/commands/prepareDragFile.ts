import { invoke } from "../bridge";
import { toBytes } from "./bytes";

// The bridge writes `data` as a JSON array of numbers. Answers the written file's path and the
// drag picture's path; the file itself stands in for a missing picture.
export async function prepareDragFile(
  data: Uint8Array | readonly number[],
  filename: string,
): Promise<[filePath: string, iconPath: string]> {
  const [filePath, iconPath] = await invoke<[string, string?]>("prepare_drag_file", {
    data: toBytes(data),
    filename,
  });
  return [filePath, iconPath || filePath];
}

// The same for a kept result: the back end gives its file the drag name; no bytes cross. Without
// withIcon no drag picture is made (the later files of a drag of many).
export async function prepareResultDrag(
  resultId: string,
  filename: string,
  withIcon = true,
): Promise<[filePath: string, iconPath: string]> {
  const [filePath, iconPath] = await invoke<[string, string?]>("prepare_drag_file", {
    resultId,
    filename,
    ...(withIcon ? {} : { noIcon: true }),
  });
  return [filePath, iconPath || filePath];
}
