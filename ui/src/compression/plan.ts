import type { CompressionResult } from "../commands";
import type { ConversionTarget, TargetFormat } from "../lib/constants";
import {
  formatKeyFromLabel,
  formatLabelFromMime,
  formatLabelFromWord,
  getFormatLabel,
  isConversionTarget,
  isHeif,
  nameForResult,
} from "../lib/format";
import type { FileEntry, FileEntryPatch } from "../queue/types";

// Which entries each operation picks, what it sends for each, and how the answer lands on the
// entry. Pure, so the rules can be read and tested apart from React and the bridge.

export type Operation = "compress" | "convert" | "convertBack";

export const FAILURE_TEXT: Record<Operation, string> = {
  compress: "Compression failed",
  convert: "Conversion failed",
  convertBack: "Conversion back to original failed",
};

export const NO_PATH_TEXT = "File path not available";
export const NO_ORIGINAL_FORMAT_TEXT = "Could not determine original format";

function isImage(entry: FileEntry): boolean {
  return entry.file.type.startsWith("image/");
}

// A GIF is compressed as a GIF whatever the target: the other encoders would keep only its first
// frame. A HEIC without a target becomes a JPEG, named and labelled as one.
function compressTarget(entry: FileEntry, target: TargetFormat): TargetFormat {
  if (entry.file.type.toLowerCase().includes("gif")) return "original";
  return target === "original" && isHeif(entry.file.type) ? "jpg" : target;
}

export function needsCompression(entry: FileEntry, level: number, target: TargetFormat): boolean {
  if (!isImage(entry)) return false;
  if (entry.status !== "success" || entry.compressedAtLevel !== level) return true;
  const own = compressTarget(entry, target);
  return isConversionTarget(own) && entry.convertedFormat !== getFormatLabel(own);
}

export function needsConversion(entry: FileEntry, format: ConversionTarget): boolean {
  if (!isImage(entry)) return false;
  return !(entry.status === "success" && entry.convertedFormat === getFormatLabel(format));
}

export function needsConversionBack(entry: FileEntry): boolean {
  return isImage(entry) && !!entry.originalFormat && !!entry.convertedFormat;
}

export interface EntryRequest {
  compressionLevel: number;
  outputFormat?: ConversionTarget;
}

// The request for one entry, or the error text that stops it before any call.
export function requestFor(
  operation: Operation,
  entry: FileEntry,
  level: number,
  target: TargetFormat,
  format?: ConversionTarget,
): EntryRequest | { error: string } {
  switch (operation) {
    case "compress": {
      const own = compressTarget(entry, target);
      return {
        compressionLevel: Math.round(level),
        ...(isConversionTarget(own) ? { outputFormat: own } : {}),
      };
    }
    case "convert":
      return { compressionLevel: 0, outputFormat: format };
    case "convertBack": {
      // A HEIC cannot be written back; its own format's stand-in is JPEG.
      const key = isHeif(entry.file.type) ? "jpg" : formatKeyFromLabel(entry.originalFormat);
      return key ? { compressionLevel: 0, outputFormat: key } : { error: NO_ORIGINAL_FORMAT_TEXT };
    }
  }
}

// The back end's texts for a result that is the source's own bytes.
const KEPT_SAME = "Image was already optimally compressed";
const KEPT_LARGER = "Keeping original.";

export function savingsPercent(originalSize: number, compressedSize: number): number {
  return originalSize > 0 ? ((originalSize - compressedSize) / originalSize) * 100 : 0;
}

export function successPatch(
  operation: Operation,
  entry: FileEntry,
  request: EntryRequest,
  result: CompressionResult,
  level: number,
): FileEntryPatch {
  // The back end names the format its bytes are in: a conversion always gives the format asked
  // for, and a compression in the file's own format that would not be smaller gives the file's
  // own bytes back. Name and mark the result by that, whatever the file's name claims.
  const kept =
    operation !== "convertBack" &&
    !isHeif(entry.file.type) &&
    result.original_size > 0 &&
    result.compressed_size === result.original_size &&
    result.savings_bytes === 0 &&
    (result.message === KEPT_SAME || (result.message ?? "").endsWith(KEPT_LARGER));
  const sent = request.outputFormat;
  const word = result.output_format || sent || "";
  const common: FileEntryPatch = {
    status: "success",
    ...(result.result_id
      ? { resultId: result.result_id, compressedData: undefined }
      : { compressedData: result.compressed_bytes, resultId: undefined }),
    compressedFileName: nameForResult(entry.file.name, word),
    compressedSize: result.compressed_size,
    keptOriginal: kept || undefined,
    errorMessage: undefined,
  };
  const sourceLabel = formatLabelFromMime(entry.file.type) || undefined;
  const resultLabel = formatLabelFromWord(word) ?? getFormatLabel(sent);
  switch (operation) {
    case "compress":
      return {
        ...common,
        savingsPercent: savingsPercent(result.original_size, result.compressed_size),
        compressedAtLevel: level,
        originalFormat: sent ? sourceLabel : undefined,
        convertedFormat: sent ? resultLabel : undefined,
      };
    case "convert":
      return {
        ...common,
        savingsPercent: savingsPercent(result.original_size, result.compressed_size),
        compressedAtLevel: 0,
        originalFormat: sourceLabel,
        convertedFormat: resultLabel,
      };
    case "convertBack":
      return {
        ...common,
        savingsPercent: undefined,
        compressedAtLevel: undefined,
        originalFormat: undefined,
        convertedFormat: undefined,
      };
  }
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
