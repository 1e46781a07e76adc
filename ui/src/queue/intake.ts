import { readFile } from "../commands";
import { ACCEPTED_TYPES } from "../lib/constants";
import { mapLimited } from "../lib/limit";
import type { SourceFile } from "./types";

export const EXTENSION_MIME: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  webp: "image/webp",
  avif: "image/avif",
  heic: "image/heic",
  heif: "image/heif",
  hif: "image/heif",
};

const FALLBACK_MIME = "application/octet-stream";

export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] || "unknown";
}

export function mimeFromFileName(name: string): string {
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(EXTENSION_MIME, extension)
    ? EXTENSION_MIME[extension]
    : FALLBACK_MIME;
}

export function makeSourceFile(
  bytes: Uint8Array,
  name: string,
  type: string,
  path: string | undefined,
): SourceFile {
  // The Blob takes its own copy; the caller's buffer can go once this returns.
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name, { type, lastModified: Date.now() });
  return Object.assign(file, { path });
}

// The accepted formats by their leading bytes, for files whose name does not say (files found in
// a dropped folder are taken by content: "photo" or "scan.bak" may well be a JPEG).
export function mimeFromSignature(bytes: Uint8Array): string | undefined {
  const at = (offset: number, text: string) =>
    bytes.length >= offset + text.length && [...text].every((c, i) => bytes[offset + i] === c.charCodeAt(0));
  if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (at(0, "\xff\xd8\xff")) return "image/jpeg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
  if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  if (at(4, "ftypavif")) return "image/avif";
  return heifFromBrands(bytes);
}

const HEVC_BRANDS = ["heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"];

// An ISO media file by the brands of its file type box, as the back end reads them: an HEVC
// brand makes it HEIC, an AVIF brand AVIF, a generic HEIF major brand HEIF; a video is neither.
function heifFromBrands(bytes: Uint8Array): string | undefined {
  const text = (offset: number) => String.fromCharCode(...bytes.subarray(offset, offset + 4));
  if (bytes.length < 12 || text(4) !== "ftyp") return undefined;
  const size = ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]) >>> 0;
  const end = Math.min(bytes.length, size === 0 ? bytes.length : size);
  const brands = [text(8)];
  for (let offset = 16; size !== 1 && offset + 4 <= end; offset += 4) brands.push(text(offset));
  if (brands.some((brand) => HEVC_BRANDS.includes(brand))) return "image/heic";
  if (brands.some((brand) => brand === "avif" || brand === "avis")) return "image/avif";
  if (brands[0] === "mif1" || brands[0] === "msf1") return "image/heif";
  return undefined;
}

// A file that cannot be read still becomes an (empty) file object, so an image-named path is
// listed and its compression reports the back end's own error later.
export async function fileFromPath(path: string): Promise<SourceFile> {
  const name = baseName(path);
  let type = mimeFromFileName(name);
  let bytes: Uint8Array;
  try {
    bytes = await readFile(path);
  } catch (error) {
    console.error(`Error reading file ${path}:`, error);
    bytes = new Uint8Array(0);
  }
  if (type === FALLBACK_MIME) type = mimeFromSignature(bytes) ?? FALLBACK_MIME;
  return makeSourceFile(bytes, name, type, path);
}

// Reads in flight at once. Each read holds a whole file (and its reply) in page memory until it
// becomes a Blob, and decoding a reply occupies the page's thread, so a drop of hundreds of
// photos is read a few at a time.
export const READ_CONCURRENCY = 3;

export function filesFromPaths(paths: readonly string[]): Promise<SourceFile[]> {
  return mapLimited(paths, READ_CONCURRENCY, fileFromPath);
}

export function isAcceptedImage(file: { type: string }): boolean {
  return (ACCEPTED_TYPES.IMAGES as readonly string[]).includes(file.type);
}

// An object URL of the file's own bytes for images (no copy, no base64), "" for other types. Its
// owner revokes it when the entry goes.
export async function readPreview(file: Blob): Promise<string> {
  if (!file.type.startsWith("image/")) return "";
  return URL.createObjectURL(file);
}
