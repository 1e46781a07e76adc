import { useCallback, useEffect, useRef, useState } from "react";
import { cancelCompressions, releaseResults } from "../commands";
import { createBatcher } from "../lib/batch";
import { formatLabelFromMime } from "../lib/format";
import { makeThumbnail, wantsThumbnail } from "../lib/thumbnail";
import { isAcceptedImage, readPreview } from "./intake";
import type { FileEntry, FileEntryPatch, SourceFile } from "./types";

export interface FileQueue {
  files: FileEntry[];
  addFiles: (incoming: readonly SourceFile[]) => Promise<void>;
  removeFile: (id: string) => void;
  // Several at once, in one pass; their waiting compressions are dropped.
  removeFiles: (ids: readonly string[]) => void;
  updateFile: (id: string, patch: FileEntryPatch) => void;
  // Several patches in one pass over the list, applied in order.
  updateFiles: (patches: readonly (readonly [string, FileEntryPatch])[]) => void;
  clearAllFiles: () => void;
}

// Card pictures that finish within this many ms of each other reach the list in one update.
const THUMBNAIL_BATCH_MS = 100;

// The same dropped file twice is one card: the shell gives a path the same id each time.
function fileKey(file: SourceFile): string {
  return file.sourceId ?? `${file.name}-${file.size}-${file.lastModified}`;
}

export function makeEntryId(now: number, index: number): string {
  return `${now}-${index}-${Math.random().toString(36).substring(2)}`;
}

function revoke(url: string | undefined): void {
  if (url?.startsWith("blob:")) URL.revokeObjectURL(url);
}

// Results no card holds any more: their files in the back end go.
function dropResults(ids: string[]): void {
  void releaseResults(ids);
}

export function useFileQueue(): FileQueue {
  const [files, setFiles] = useState<FileEntry[]>([]);
  // The list itself; React state follows it. Changes apply here at once and in order, so every
  // operation sees the list as the ones before it left it, without waiting for a render.
  const filesRef = useRef(files);
  // Card pictures still being made, by entry id; aborted when the entry goes.
  const thumbnailJobs = useRef(new Map<string, AbortController>());

  // Takes the next list, computed without side effects; releasing pictures, starting work and
  // cancelling happen after it, never inside a computation that React might run again.
  const commit = useCallback((next: FileEntry[]) => {
    if (next === filesRef.current) return;
    filesRef.current = next;
    setFiles(next);
  }, []);

  // Drops entries: their pictures are released, their pictures in the making abandoned, and their
  // compressions still waiting in the back end cancelled (a late answer finds no entry anyway).
  const release = useCallback((gone: readonly FileEntry[]) => {
    const processing: string[] = [];
    const results: string[] = [];
    for (const entry of gone) {
      if (entry.resultId) results.push(entry.resultId);
      revoke(entry.preview);
      revoke(entry.thumbnail);
      thumbnailJobs.current.get(entry.id)?.abort();
      thumbnailJobs.current.delete(entry.id);
      if (entry.status === "processing") processing.push(entry.id);
    }
    cancelCompressions(processing).catch((error: unknown) => console.error("Failed to cancel compressions:", error));
    dropResults(results);
  }, []);

  const thumbnails = useRef<ReturnType<typeof createBatcher<[string, string | undefined]>>>(undefined);
  thumbnails.current ??= createBatcher<[string, string | undefined]>((made) => {
    const byId = new Map(made);
    const previous = filesRef.current;
    commit(previous.map((entry) => (byId.has(entry.id) ? { ...entry, thumbnail: byId.get(entry.id) } : entry)));
    // Pictures whose entries went meanwhile.
    const listed = new Set(previous.map((entry) => entry.id));
    for (const [id, url] of made) if (!listed.has(id)) revoke(url);
  }, THUMBNAIL_BATCH_MS, false);

  // Once the list's owner is gone, pictures in the making are abandoned and those waiting for the
  // next hand-over released: a late update would reach a page that no longer exists.
  useEffect(() => {
    const jobs = thumbnailJobs.current;
    const batcher = thumbnails.current!;
    return () => {
      for (const job of jobs.values()) job.abort();
      jobs.clear();
      for (const [, url] of batcher.cancel()) revoke(url);
    };
  }, []);

  const startThumbnail = useCallback((entry: FileEntry) => {
    const job = new AbortController();
    thumbnailJobs.current.set(entry.id, job);
    void makeThumbnail({ source: entry.file.sourceId }, job.signal).then((url) => {
      if (job.signal.aborted) {
        revoke(url);
        return;
      }
      thumbnailJobs.current.delete(entry.id);
      thumbnails.current!.push([entry.id, url]);
    });
  }, []);

  const addFiles = useCallback(
    async (incoming: readonly SourceFile[]) => {
      const known = new Set(filesRef.current.map((entry) => fileKey(entry.file)));
      const fresh = incoming.filter((file) => isAcceptedImage(file) && !known.has(fileKey(file)));
      for (const file of fresh) known.add(fileKey(file));
      if (fresh.length === 0) return;

      const now = Date.now();
      const entries: FileEntry[] = fresh.map((file, index) => {
        const format = formatLabelFromMime(file.type);
        // A file that is no image fails from the start, with the engine's own words.
        if (file.error) {
          return { file, id: makeEntryId(now, index), preview: "", originalSize: file.size, status: "error", errorMessage: file.error };
        }
        return {
          file,
          id: makeEntryId(now, index),
          preview: "",
          ...(file.size > 0 && wantsThumbnail(file.type) ? { thumbnail: "" } : {}),
          originalSize: file.size,
          status: "loading",
          ...(format ? { originalFormat: format } : {}),
        };
      });
      commit([...filesRef.current, ...entries]);

      // A preview that fails leaves its entry without a picture rather than loading forever.
      const previews = await Promise.all(
        entries.map(async (entry) => {
          try {
            return readPreview(entry.file);
          } catch {
            return "";
          }
        }),
      );
      const byId = new Map(entries.map((entry, index) => [entry.id, previews[index]]));
      const previous = filesRef.current;
      commit(
        previous.map((entry) => {
          const preview = byId.get(entry.id);
          if (preview === undefined) return entry;
          // A compression may already have moved the entry on; only "loading" becomes "idle".
          return { ...entry, preview, status: entry.status === "loading" ? "idle" : entry.status };
        }),
      );
      // Previews of entries removed before they were ready.
      const listed = new Set(previous.map((entry) => entry.id));
      for (const [id, url] of byId) if (!listed.has(id)) revoke(url);

      const added = new Set(entries.map((entry) => entry.id));
      for (const entry of filesRef.current) {
        if (added.has(entry.id) && entry.thumbnail === "") startThumbnail(entry);
      }
    },
    [commit, startThumbnail],
  );

  const removeFiles = useCallback(
    (ids: readonly string[]) => {
      const going = new Set(ids);
      const gone = filesRef.current.filter((entry) => going.has(entry.id));
      if (gone.length === 0) return;
      commit(filesRef.current.filter((entry) => !going.has(entry.id)));
      release(gone);
    },
    [commit, release],
  );

  const removeFile = useCallback((id: string) => removeFiles([id]), [removeFiles]);

  // One pass and one new list for any number of patches: marking hundreds of entries one call
  // at a time would copy the whole list for each of them.
  const updateFiles = useCallback(
    (patches: readonly (readonly [string, FileEntryPatch])[]) => {
      const byId = new Map<string, FileEntryPatch>();
      for (const [id, patch] of patches) byId.set(id, { ...byId.get(id), ...patch });
      const previous = filesRef.current;
      let next: FileEntry[] | undefined;
      // Results replaced by newer ones (a compression at another level, a conversion).
      const replaced: string[] = [];
      for (let index = 0; index < previous.length; index++) {
        const current = previous[index];
        const patch = byId.get(current.id);
        if (!patch) continue;
        next ??= previous.slice();
        next[index] = { ...current, ...patch, id: current.id, file: current.file, originalSize: current.originalSize };
        if (current.resultId && "resultId" in patch && patch.resultId !== current.resultId) replaced.push(current.resultId);
      }
      if (next) commit(next);
      if (replaced.length > 0) dropResults(replaced);
    },
    [commit],
  );

  const updateFile = useCallback(
    (id: string, patch: FileEntryPatch) => updateFiles([[id, patch]]),
    [updateFiles],
  );

  const clearAllFiles = useCallback(() => {
    const gone = filesRef.current;
    commit([]);
    release(gone);
  }, [commit, release]);

  return { files, addFiles, removeFile, removeFiles, updateFile, updateFiles, clearAllFiles };
}
