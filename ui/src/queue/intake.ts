import { fileUrl } from "../bridge";
import { probeSources } from "../commands";
import type { SourceFile } from "./types";

// The names the engine's formats go by. A file so named that is no image, or is gone, becomes a
// failed card with the engine's error; any other file that is no image is skipped.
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
  tif: "image/tiff",
  tiff: "image/tiff",
  bmp: "image/bmp",
  ico: "image/x-icon",
  dds: "image/vnd-ms.dds",
  hdr: "image/vnd.radiance",
  exr: "image/x-exr",
  qoi: "image/qoi",
  pnm: "image/x-portable-anymap",
  pbm: "image/x-portable-anymap",
  pgm: "image/x-portable-anymap",
  ppm: "image/x-portable-anymap",
  pam: "image/x-portable-anymap",
  ff: "image/x-farbfeld",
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

// A file of the page's own making, with the path it stands for (tests, a page outside the shell).
export function makeSourceFile(bytes: Uint8Array, name: string, type: string, path: string | undefined): SourceFile {
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name, { type, lastModified: Date.now() });
  return Object.assign(file, { path });
}

export interface Intake {
  files: SourceFile[];
  // Dropped files that are no images (nor named as one), left out.
  skipped: number;
}

// The cards of a drop, without reading any file: one probe answers every file's name, size and
// type by its leading bytes. A drop without ids comes from no desktop drop and gives nothing.
export async function filesFromDrop(paths: readonly string[], ids: readonly string[] | undefined): Promise<Intake> {
  if (!ids || ids.length === 0) return { files: [], skipped: 0 };
  const probes = await probeSources(ids);
  const lastModified = Date.now();
  const files: SourceFile[] = [];
  let skipped = 0;
  probes.forEach((probe, index) => {
    const path = paths[index];
    const name = probe.name ?? baseName(path ?? "");
    const common = { name, size: probe.size ?? 0, lastModified, path, sourceId: probe.id };
    if (probe.type) files.push({ ...common, type: probe.type });
    else if (probe.error && mimeFromFileName(name) !== FALLBACK_MIME) {
      files.push({ ...common, type: mimeFromFileName(name), error: probe.error ?? "Not an image" });
    } else skipped++;
  });
  return { files, skipped };
}

// "3 files skipped: not images".
export function skippedNotice(count: number): string {
  return count === 1 ? "1 file skipped: not an image" : `${count} files skipped: not images`;
}

export function isAcceptedImage(file: { type: string }): boolean {
  return file.type.startsWith("image/");
}

// The file's full-size picture: the shell's URL of a dropped file, read only when shown, else an
// object URL of the file's own bytes; "" for other types. Its owner revokes an object URL when
// the entry goes.
export function readPreview(file: SourceFile): string {
  if (!file.type.startsWith("image/") || file.error) return "";
  if (file.sourceId) return fileUrl({ source: file.sourceId });
  return file instanceof Blob ? URL.createObjectURL(file) : "";
}
