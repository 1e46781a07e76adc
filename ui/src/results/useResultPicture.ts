import { useEffect, useState } from "react";
import { fileUrl } from "../bridge";
import { isHeif, mimeFromFormatLabel } from "../lib/format";
import { canMakeThumbnails, makeThumbnail } from "../lib/thumbnail";
import type { FileStatus } from "../queue/types";

interface ResultPictureInputs {
  // The kept result's id.
  result?: string;
  status: FileStatus;
  fileType: string;
  convertedFormat?: string;
}

// The result's MIME type when the entry holds a picture to show, else undefined.
function resultType({ result, status, fileType, convertedFormat }: ResultPictureInputs): string | undefined {
  if (!result || status !== "success" || !fileType.startsWith("image/")) return undefined;
  // A HEIC's result without a label is its JPEG stand-in.
  return mimeFromFormatLabel(convertedFormat, isHeif(fileType) ? "image/jpeg" : fileType);
}

// The result picture for a card: at card size when this page can scale pictures ("" while it is
// being made), else undefined. A GIF's is its first frame.
export function useResultThumbnail(inputs: ResultPictureInputs): string | undefined {
  const type = resultType(inputs);
  const wanted = !!type && canMakeThumbnails();
  const { result } = inputs;
  const [made, setMade] = useState<{ from: string; url?: string }>();

  useEffect(() => {
    if (!wanted || !result || !type) return;
    const job = new AbortController();
    let url: string | undefined;
    void makeThumbnail({ result }, job.signal).then((made) => {
      if (job.signal.aborted) {
        if (made) URL.revokeObjectURL(made);
        return;
      }
      url = made;
      setMade({ from: result, url });
    });
    return () => {
      job.abort();
      if (url) URL.revokeObjectURL(url);
      setMade(undefined);
    };
  }, [wanted, result, type]);

  if (!wanted) return undefined;
  // Not made yet for this result; a failure leaves the card with the full-size picture.
  return made && made.from === result ? made.url : "";
}

// The full-size result picture while `needed`: the shell's URL of the kept result, read only when
// shown.
export function useResultPicture(inputs: ResultPictureInputs, needed = true): string | undefined {
  const type = resultType(inputs);
  const { result } = inputs;
  return result && type && needed ? fileUrl({ result }) : undefined;
}
