import { useEffect, useState } from "react";
import { isHeif } from "../lib/format";
import { makeRendering } from "../lib/thumbnail";
import type { SourceFile } from "../queue/types";

// The source as the back end decodes it, for a comparison whose "before" the web view cannot show
// (HEIC); undefined for every other source, while it is being made, and when it cannot be made.
// Made once `wanted`, released with the card.
export function useSourceRendering(file: SourceFile, wanted: boolean): string | undefined {
  // A dropped file is read by the shell by its id; a file object (tests, pasted bytes) as it is.
  const source = file.sourceId !== undefined ? { source: file.sourceId } : file instanceof Blob ? file : undefined;
  const needed = wanted && isHeif(file.type) && source !== undefined;
  const [made, setMade] = useState<{ from: SourceFile; url?: string }>();

  useEffect(() => {
    if (!needed) return;
    let live = true;
    let url: string | undefined;
    void makeRendering(source as Blob | { source: string }).then((made) => {
      if (!live) {
        if (made) URL.revokeObjectURL(made);
        return;
      }
      url = made;
      setMade({ from: file, url });
    });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [file, needed]);

  return needed && made?.from === file ? made.url : undefined;
}
