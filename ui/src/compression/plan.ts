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
import {
  DEFAULT_OUTPUT_OPTIONS,
  sameOutputOptions,
  type MetadataPolicy,
  type OutputOptions,
} from "../lib/outputOptions";
import type { FileEntry, FileEntryPatch } from "../queue/types";

// Which entries each operation picks, what it sends for each, and how the answer lands on the
// entry. Pure, so the rules can be read and tested apart from React and the bridge.

export type Operation = "compress" | "convert" | "convertBack";

export const FAILURE_TEXT: Record<Operation, string> = {
  compress: "Compression failed",
  convert: "Conversion failed",
  convertBack: "Conversion back to original failed",
};

export const NO_ORIGINAL_FORMAT_TEXT = "Could not determine original format";

function isImage(entry: FileEntry): boolean {
  return entry.file.type.startsWith("image/");
}

function isGif(entry: FileEntry): boolean {
  return entry.file.type.toLowerCase().includes("gif");
}

// A GIF is compressed as a GIF whatever the target: the other encoders would keep only its first
// frame. A HEIC without a target becomes a JPEG, named and labelled as one.
function compressTarget(entry: FileEntry, target: TargetFormat): TargetFormat {
  if (isGif(entry)) return "original";
  return target === "original" && isHeif(entry.file.type) ? "jpg" : target;
}

// A result made at another size or with other metadata is another result, as one made at
// another level is.
export function needsCompression(
  entry: FileEntry,
  level: number,
  target: TargetFormat,
  options: OutputOptions = DEFAULT_OUTPUT_OPTIONS,
): boolean {
  if (!isImage(entry)) return false;
  if (entry.status !== "success" || entry.compressedAtLevel !== level) return true;
  const own = compressTarget(entry, target);
  // A GIF keeps no metadata: only its size can make it another result.
  const wanted = isGif(entry) ? { ...options, metadata: entry.outputOptions?.metadata ?? options.metadata } : options;
  if (!sameOutputOptions(entry.outputOptions, wanted)) return true;
  return isConversionTarget(own) && entry.convertedFormat !== getFormatLabel(own);
}

export function needsConversion(
  entry: FileEntry,
  format: ConversionTarget,
  options: OutputOptions = DEFAULT_OUTPUT_OPTIONS,
): boolean {
  if (!isImage(entry)) return false;
  return !(
    entry.status === "success" &&
    entry.convertedFormat === getFormatLabel(format) &&
    sameOutputOptions(entry.outputOptions, options)
  );
}

export function needsConversionBack(entry: FileEntry): boolean {
  return isImage(entry) && !!entry.originalFormat && !!entry.convertedFormat;
}

export interface EntryRequest {
  compressionLevel: number;
  outputFormat?: ConversionTarget;
  longEdge?: number;
  metadata?: MetadataPolicy;
}

// The options as the request carries them: the defaults are left out, so that a call without
// options is the call it always was.
function optionFields(options: OutputOptions): Pick<EntryRequest, "longEdge" | "metadata"> {
  return {
    ...(options.longEdge !== undefined ? { longEdge: options.longEdge } : {}),
    ...(options.metadata !== DEFAULT_OUTPUT_OPTIONS.metadata ? { metadata: options.metadata } : {}),
  };
}

// The request for one entry, or the error text that stops it before any call.
export function requestFor(
  operation: Operation,
  entry: FileEntry,
  level: number,
  target: TargetFormat,
  format?: ConversionTarget,
  options: OutputOptions = DEFAULT_OUTPUT_OPTIONS,
): EntryRequest | { error: string } {
  switch (operation) {
    case "compress": {
      const own = compressTarget(entry, target);
      return {
        compressionLevel: Math.round(level),
        ...(isConversionTarget(own) ? { outputFormat: own } : {}),
        ...optionFields(options),
      };
    }
    case "convert":
      return { compressionLevel: 0, outputFormat: format, ...optionFields(options) };
    case "convertBack": {
      // A HEIC cannot be written back; its own format's stand-in is JPEG.
      const key = isHeif(entry.file.type) ? "jpg" : formatKeyFromLabel(entry.originalFormat);
      return key ? { compressionLevel: 0, outputFormat: key, ...optionFields(options) } : { error: NO_ORIGINAL_FORMAT_TEXT };
    }
  }
}

// The options a request was made with, whole.
function requestOptions(request: EntryRequest): OutputOptions {
  return {
    ...(request.longEdge !== undefined ? { longEdge: request.longEdge } : {}),
    metadata: request.metadata ?? DEFAULT_OUTPUT_OPTIONS.metadata,
  };
}

// The result's size where the back end says it differs from the source's.
function resizedTo(result: CompressionResult): Pick<FileEntryPatch, "outputWidth" | "outputHeight"> {
  const { source_width, source_height, output_width, output_height } = result;
  const differs =
    output_width !== undefined &&
    output_height !== undefined &&
    (output_width !== source_width || output_height !== source_height);
  return differs ? { outputWidth: output_width, outputHeight: output_height } : { outputWidth: undefined, outputHeight: undefined };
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
    resultId: result.result_id,
    compressedFileName: nameForResult(entry.file.name, word),
    compressedSize: result.compressed_size,
    keptOriginal: kept || undefined,
    outputOptions: requestOptions(request),
    ...resizedTo(result),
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
