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

export interface Intake {
  files: SourceFile[];
  // Dropped files that are no images (nor named as one), left out.
  skipped: number;
  // Dropped paths the shell gave no id for: the page cannot refer to them, so it cannot take them.
  unreferenced: number;
}

// The cards of a drop, without reading any file: one probe answers every file's name, size and
// type by its leading bytes. Only paths the shell named with an id can be taken in.
export async function filesFromDrop(paths: readonly string[], ids: readonly string[] | undefined): Promise<Intake> {
  const unreferenced = Math.max(0, paths.length - (ids?.length ?? 0));
  if (!ids || ids.length === 0) return { files: [], skipped: 0, unreferenced };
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
  return { files, skipped, unreferenced };
}

// What a drop left out: "3 files skipped: not images", and files the window did not hand over.
export function dropNotice({ skipped, unreferenced }: Pick<Intake, "skipped" | "unreferenced">): string {
  const notes: string[] = [];
  if (skipped > 0) notes.push(skipped === 1 ? "1 file skipped: not an image" : `${skipped} files skipped: not images`);
  if (unreferenced > 0) {
    notes.push(
      unreferenced === 1
        ? "1 file not taken: the window did not hand it over"
        : `${unreferenced} files not taken: the window did not hand them over`,
    );
  }
  return notes.join(" · ");
}

export function isAcceptedImage(file: { type: string }): boolean {
  return file.type.startsWith("image/");
}

// The file's full-size picture: the shell's URL of the dropped file, read only when shown; "" for
// other types.
export function readPreview(file: SourceFile): string {
  if (!file.type.startsWith("image/") || file.error) return "";
  return fileUrl({ source: file.sourceId });
}
