import { useEffect, useState } from "react";
import { isHeif } from "../lib/format";
import { makeRendering } from "../lib/thumbnail";
import type { SourceFile } from "../queue/types";

// The source as the back end decodes it, for a comparison whose "before" the web view cannot show
// (HEIC) and that the shell cannot serve by id (a file object: tests, a page outside the shell;
// a dropped file's URL already answers with our decode); undefined for every other source, while
// it is being made, and when it cannot be made. Made once `wanted`, released with the card.
export function useSourceRendering(file: SourceFile, wanted: boolean): string | undefined {
  const source = file.sourceId === undefined && file instanceof Blob ? file : undefined;
  const needed = wanted && isHeif(file.type) && source !== undefined;
  const [made, setMade] = useState<{ from: SourceFile; url?: string }>();

  useEffect(() => {
    if (!needed) return;
    let live = true;
    let url: string | undefined;
    void makeRendering(source as Blob).then((made) => {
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
