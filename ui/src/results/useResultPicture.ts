import { useEffect, useState } from "react";
import { mimeFromFormatLabel } from "../lib/format";
import type { FileStatus } from "../queue/types";

interface ResultPictureInputs {
  compressedData?: Uint8Array;
  status: FileStatus;
  fileType: string;
  convertedFormat?: string;
}

// An object URL of the result bytes, typed by the result's format. Made in an effect so that each
// URL is released exactly once: when any input changes and when the card goes away.
export function useResultPicture({ compressedData, status, fileType, convertedFormat }: ResultPictureInputs) {
  const [url, setUrl] = useState<string>();

  useEffect(() => {
    if (!compressedData || status !== "success" || !fileType.startsWith("image/")) {
      setUrl(undefined);
      return;
    }
    const type = mimeFromFormatLabel(convertedFormat, fileType);
    const made = URL.createObjectURL(new Blob([compressedData as Uint8Array<ArrayBuffer>], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [compressedData, status, fileType, convertedFormat]);

  return url;
}
