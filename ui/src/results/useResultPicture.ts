import { useEffect, useState } from "react";
import { fileUrl } from "../bridge";
import { isHeif, mimeFromFormatLabel } from "../lib/format";
import { canMakeThumbnails, makeThumbnail } from "../lib/thumbnail";
import type { FileStatus } from "../queue/types";

// A result: its id where the back end keeps it, else its bytes.
export type ResultRef = string | Uint8Array;

export function resultRef(entry: { resultId?: string; compressedData?: Uint8Array }): ResultRef | undefined {
  return entry.resultId ?? entry.compressedData;
}

interface ResultPictureInputs {
  result?: ResultRef;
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
  const [made, setMade] = useState<{ from: ResultRef; url?: string }>();

  useEffect(() => {
    if (!wanted || !result || !type) return;
    const job = new AbortController();
    let url: string | undefined;
    const source = typeof result === "string" ? { result } : new Blob([result as Uint8Array<ArrayBuffer>], { type });
    void makeThumbnail(source, job.signal).then((made) => {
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

// The full-size result picture while `needed`: the shell's URL of a kept result (read only when
// shown), else an object URL of the bytes, typed by the result's format. Made in an effect so
// that each object URL is released exactly once: when any input changes and when the card goes.
export function useResultPicture(inputs: ResultPictureInputs, needed = true) {
  const type = resultType(inputs);
  const { result } = inputs;
  const [url, setUrl] = useState<string>();

  useEffect(() => {
    if (!result || !type || !needed) {
      setUrl(undefined);
      return;
    }
    if (typeof result === "string") {
      setUrl(fileUrl({ result }));
      return;
    }
    const made = URL.createObjectURL(new Blob([result as Uint8Array<ArrayBuffer>], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [result, type, needed]);

  return url;
}
