// The page's way to images without holding their bytes. Every file and result stays in the back
// end; the page holds ids:
//   - a drop event carries an id for each dropped path (only those can be referred to);
//   - `probe_sources` {ids} answers each file's name, size and type (by its leading bytes), or the
//     error compressing it would give, in one call for the whole drop;
//   - `compress_image` with `sourceId` instead of `path`, and `keepResult: true`, writes the result
//     once to the run's drag folder and answers `result_id` instead of `compressed_bytes`;
//   - `prepare_drag_file` with `resultId` instead of `data` gives that file its drag name;
//   - `release_results` {ids} deletes results (a removed card, a cleared list, a new result);
//   - GET /file?source=|result= (bridge `fileUrl`) and GET /shell/card_picture?edge=&source=|result=
//     (bridge `cardPicture`) bring full-size and card-size pictures only when they are shown;
//   - /shell/save_file?result= saves a kept result, mtime= names the source whose time it takes.
import { invoke } from "../bridge";

export interface SourceProbe {
  id: string;
  name?: string;
  size?: number;
  // The MIME type by signature; absent when the file is no image the engine reads.
  type?: string;
  error?: string;
}

export function probeSources(ids: readonly string[]): Promise<SourceProbe[]> {
  return invoke<SourceProbe[]>("probe_sources", { ids });
}

// Deletes kept results; a failure only leaves files in the drag folder until the window closes.
export async function releaseResults(ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  try {
    await invoke<number>("release_results", { ids });
  } catch (error) {
    console.error("Failed to release results:", error);
  }
}
