import { OUTPUT_FORMATS, type ConversionTarget, type TargetFormat } from "./constants";
import { WRITTEN_FORMATS } from "./outputFormats.generated";

type WrittenFormat = (typeof WRITTEN_FORMATS)[number];

// A map from every word that names a written format (its own and those a request may use).
function byWord<T>(value: (format: WrittenFormat) => T, only: (format: WrittenFormat) => boolean = () => true) {
  const map: Record<string, T> = {};
  for (const format of WRITTEN_FORMATS) {
    if (!only(format)) continue;
    for (const word of [format.word, ...format.requested]) map[word] = value(format);
  }
  return map;
}

const requestable = (format: WrittenFormat) => format.requested.length > 0;

const BYTE_UNITS = ["Bytes", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(bytes: number): string {
  if (bytes === 0) return "0 Bytes";
  const exponent = Math.floor(Math.log(bytes) / Math.log(1024));
  const index = Math.max(0, Math.min(exponent, BYTE_UNITS.length - 1));
  const value = bytes / Math.pow(1024, index);
  // Number() drops trailing zeros, so 1.50 prints as 1.5 and 1.00 as 1.
  return `${Number(roundTwoDecimals(value))} ${BYTE_UNITS[index]}`;
}

// Half rounds up; the epsilon keeps values such as 1.005 from landing just below the half.
function roundTwoDecimals(value: number): number {
  return Math.round((value + Number.EPSILON) * 100) / 100;
}

function isKnownFormat(key: string): key is TargetFormat {
  return Object.prototype.hasOwnProperty.call(OUTPUT_FORMATS, key);
}

export function isConversionTarget(key: string | null | undefined): key is ConversionTarget {
  return !!key && key !== "original" && isKnownFormat(key);
}

export function getFormatLabel(key: string | null | undefined): string | undefined {
  return isConversionTarget(key) ? OUTPUT_FORMATS[key].label : undefined;
}

// HEIC/HEIF: no encoder writes it and the web view cannot show it, so its results are JPEG by
// default and its pictures come from the back end.
export function isHeif(mime: string): boolean {
  return mime === "image/heic" || mime === "image/heif";
}

export function formatLabelFromMime(mime: string): string {
  if (mime.includes("png")) return "PNG";
  if (mime.includes("jpeg") || mime.includes("jpg")) return "JPEG";
  if (mime.includes("gif")) return "GIF";
  if (mime.includes("avif")) return "AVIF";
  if (mime.includes("webp")) return "WebP";
  if (mime.includes("heic")) return "HEIC";
  if (mime.includes("heif")) return "HEIF";
  return "";
}

const MIME_BY_LABEL = byWord((format) => format.mime as string, requestable);

export function mimeFromFormatLabel(label: string | null | undefined, fallback: string): string {
  if (!label) return fallback;
  return MIME_BY_LABEL[label.toLowerCase()] ?? fallback;
}

export function replaceExtension(fileName: string, format: string): string {
  const dot = fileName.lastIndexOf(".");
  if (dot <= 0) return fileName;
  const extension = isKnownFormat(format) ? OUTPUT_FORMATS[format].extension : "";
  return fileName.slice(0, dot) + extension;
}

const KEY_BY_LABEL: Record<string, ConversionTarget> = {};
for (const format of WRITTEN_FORMATS.filter(requestable)) {
  const key = format.requested[0] as ConversionTarget;
  for (const name of [format.label, format.word, ...format.requested]) KEY_BY_LABEL[name.toUpperCase()] = key;
}

export function formatKeyFromLabel(label: string | null | undefined): ConversionTarget | undefined {
  if (!label) return undefined;
  return KEY_BY_LABEL[label.toUpperCase()];
}

// The extensions that name what the back end wrote, by its format word; the first is the one a
// name gets when its own does not fit.
const EXTENSIONS_BY_WORD = byWord((format): readonly string[] => format.extensions);

// A result's name by what its bytes are: the file's own name when its extension already says
// so ("photo.jpeg" stays), else that name with the format's extension ("really-png.jpg" holding
// PNG bytes becomes "really-png.png").
export function nameForResult(fileName: string, outputFormat: string): string {
  const extensions = EXTENSIONS_BY_WORD[outputFormat.toLowerCase()];
  if (!extensions) return fileName;
  const dot = fileName.lastIndexOf(".");
  const own = dot > 0 ? fileName.slice(dot).toLowerCase() : "";
  if (extensions.includes(own)) return fileName;
  return (dot > 0 ? fileName.slice(0, dot) : fileName) + extensions[0];
}

const LABEL_BY_WORD = byWord((format) => format.label as string);

// The label of a back-end format word ("jpeg" -> "JPEG"), undefined for a word it does not know.
export function formatLabelFromWord(word: string): string | undefined {
  return LABEL_BY_WORD[word.toLowerCase()];
}
