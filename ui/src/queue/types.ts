import type { OutputOptions } from "../lib/outputOptions";

// A dropped file as the page knows it: name, size, MIME type (by signature) and the shell's id
// for it; its bytes stay in the back end. `error`: no image, the card fails from the start.
export interface SourceFile {
  name: string;
  size: number;
  type: string;
  lastModified: number;
  path?: string;
  sourceId: string;
  error?: string;
}

export type FileStatus = "loading" | "idle" | "processing" | "success" | "error";

export interface FileEntry {
  file: SourceFile;
  id: string;
  preview: string;
  // The card's picture at card size: an object URL, "" while it is being made, absent when the
  // card shows `preview` itself (a GIF keeps its animation; no thumbnail could be made).
  thumbnail?: string;
  originalSize: number;
  status: FileStatus;
  // Processing, but its call has not gone out yet: the page sends only a few more than the back
  // end can run at once, so the card shows it waits rather than spins.
  waiting?: boolean;
  originalFormat?: string;
  // The result, kept in the back end (the shell's drag folder) by this id.
  resultId?: string;
  compressedFileName?: string;
  compressedSize?: number;
  savingsPercent?: number;
  compressedAtLevel?: number;
  convertedFormat?: string;
  // The size and metadata options the result was made with.
  outputOptions?: OutputOptions;
  // The result's size in pixels, set only where it differs from the source's (it was resized).
  outputWidth?: number;
  outputHeight?: number;
  // The back end kept the source's bytes (the output would not have been smaller): the result is
  // in the source's format, whatever was asked for.
  keptOriginal?: boolean;
  errorMessage?: string;
}

// `originalSize` never changes after intake, so a patch cannot carry it.
export type FileEntryPatch = Partial<Omit<FileEntry, "id" | "file" | "originalSize">>;
