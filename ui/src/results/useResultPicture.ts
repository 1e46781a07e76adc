import { useEffect, useState } from "react";
import { isHeif, mimeFromFormatLabel } from "../lib/format";
import { canMakeThumbnails, makeThumbnail } from "../lib/thumbnail";
import type { FileStatus } from "../queue/types";

interface ResultPictureInputs {
  compressedData?: Uint8Array;
  status: FileStatus;
  fileType: string;
  convertedFormat?: string;
}

// The result's MIME type when the entry holds a picture to show, else undefined.
function resultType({ compressedData, status, fileType, convertedFormat }: ResultPictureInputs): string | undefined {
  if (!compressedData || status !== "success" || !fileType.startsWith("image/")) return undefined;
  // A HEIC's result without a label is its JPEG stand-in.
  return mimeFromFormatLabel(convertedFormat, isHeif(fileType) ? "image/jpeg" : fileType);
}

// The result picture for a card: at card size when this page can scale pictures ("" while it is
// being made), else undefined. A GIF's is its first frame.
export function useResultThumbnail(inputs: ResultPictureInputs): string | undefined {
  const type = resultType(inputs);
  const wanted = !!type && canMakeThumbnails();
  const { compressedData } = inputs;
  const [made, setMade] = useState<{ from: Uint8Array; url?: string }>();

  useEffect(() => {
    if (!wanted || !compressedData || !type) return;
    const job = new AbortController();
    let url: string | undefined;
    void makeThumbnail(new Blob([compressedData as Uint8Array<ArrayBuffer>], { type }), job.signal).then((made) => {
      if (job.signal.aborted) {
        if (made) URL.revokeObjectURL(made);
        return;
      }
      url = made;
      setMade({ from: compressedData, url });
    });
    return () => {
      job.abort();
      if (url) URL.revokeObjectURL(url);
      setMade(undefined);
    };
  }, [wanted, compressedData, type]);

  if (!wanted) return undefined;
  // Not made yet for these bytes; a failure leaves the card with the full-size picture.
  return made && made.from === compressedData ? made.url : "";
}

// An object URL of the result bytes, typed by the result's format, while `needed`. Made in an
// effect so that each URL is released exactly once: when any input changes and when the card
// goes away.
export function useResultPicture(inputs: ResultPictureInputs, needed = true) {
  const type = resultType(inputs);
  const { compressedData } = inputs;
  const [url, setUrl] = useState<string>();

  useEffect(() => {
    if (!compressedData || !type || !needed) {
      setUrl(undefined);
      return;
    }
    const made = URL.createObjectURL(new Blob([compressedData as Uint8Array<ArrayBuffer>], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [compressedData, type, needed]);

  return url;
}
