import { useCallback, useRef, useState } from "react";
import { formatLabelFromMime } from "../lib/format";
import { isAcceptedImage, readPreview } from "./intake";
import type { FileEntry, FileEntryPatch, SourceFile } from "./types";

export interface FileQueue {
  files: FileEntry[];
  addFiles: (incoming: readonly SourceFile[]) => Promise<void>;
  removeFile: (id: string) => void;
  updateFile: (id: string, patch: FileEntryPatch) => void;
  clearAllFiles: () => void;
}

function fileKey(file: File): string {
  return `${file.name}-${file.size}-${file.lastModified}`;
}

export function makeEntryId(now: number, index: number): string {
  return `${now}-${index}-${Math.random().toString(36).substring(2)}`;
}

function releasePreview(entry: FileEntry): void {
  if (entry.preview.startsWith("blob:")) URL.revokeObjectURL(entry.preview);
}

export function useFileQueue(): FileQueue {
  const [files, setFiles] = useState<FileEntry[]>([]);
  // The list as last rendered or set, so `addFiles` compares with it without waiting for React.
  const filesRef = useRef(files);

  const commit = useCallback((change: (previous: FileEntry[]) => FileEntry[]) => {
    setFiles((previous) => {
      const next = change(previous);
      filesRef.current = next;
      return next;
    });
  }, []);

  const addFiles = useCallback(
    async (incoming: readonly SourceFile[]) => {
      const known = new Set(filesRef.current.map((entry) => fileKey(entry.file)));
      const fresh = incoming.filter((file) => isAcceptedImage(file) && !known.has(fileKey(file)));
      if (fresh.length === 0) return;

      const now = Date.now();
      const entries: FileEntry[] = fresh.map((file, index) => {
        const format = formatLabelFromMime(file.type);
        return {
          file,
          id: makeEntryId(now, index),
          preview: "",
          originalSize: file.size,
          status: "loading",
          ...(format ? { originalFormat: format } : {}),
        };
      });
      commit((previous) => [...previous, ...entries]);

      // A preview that fails leaves its entry without a picture rather than loading forever.
      const previews = await Promise.all(entries.map((entry) => readPreview(entry.file).catch(() => "")));
      const byId = new Map(entries.map((entry, index) => [entry.id, previews[index]]));
      commit((previous) =>
        previous.map((entry) => {
          const preview = byId.get(entry.id);
          if (preview === undefined) return entry;
          // A compression may already have moved the entry on; only "loading" becomes "idle".
          return { ...entry, preview, status: entry.status === "loading" ? "idle" : entry.status };
        }),
      );
    },
    [commit],
  );

  const removeFile = useCallback(
    (id: string) => {
      commit((previous) => {
        const gone = previous.find((entry) => entry.id === id);
        if (!gone) return previous;
        releasePreview(gone);
        return previous.filter((entry) => entry.id !== id);
      });
    },
    [commit],
  );

  const updateFile = useCallback(
    (id: string, patch: FileEntryPatch) => {
      commit((previous) => {
        const index = previous.findIndex((entry) => entry.id === id);
        if (index < 0) return previous;
        const current = previous[index];
        const next = previous.slice();
        next[index] = { ...current, ...patch, id: current.id, file: current.file, originalSize: current.originalSize };
        return next;
      });
    },
    [commit],
  );

  const clearAllFiles = useCallback(() => {
    commit((previous) => {
      previous.forEach(releasePreview);
      return [];
    });
  }, [commit]);

  return { files, addFiles, removeFile, updateFile, clearAllFiles };
}
