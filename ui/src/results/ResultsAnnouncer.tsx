import { useEffect, useRef, useState } from "react";
import { formatBytes } from "../lib/format";
import type { FileEntry } from "../queue/types";

// What a finished run amounts to, read out once its last card is done.
export function runSummary(entries: readonly FileEntry[]): string {
  const done = entries.filter((entry) => entry.status === "success");
  const failed = entries.filter((entry) => entry.status === "error").length;
  const saved = done.reduce((sum, entry) => sum + entry.originalSize - (entry.compressedSize ?? entry.originalSize), 0);
  const results = done.length === 1 ? "1 result" : `${done.length} results`;
  const text = `${results} ready, ${formatBytes(Math.max(0, saved))} saved`;
  return failed > 0 ? `${text}, ${failed} failed` : text;
}

// A polite live region: screen readers hear how a run of compressions or conversions ended
// without the focus leaving where the user is.
export function ResultsAnnouncer({ files }: { files: readonly FileEntry[] }) {
  const [message, setMessage] = useState("");
  // Cards that were processing in the current run.
  const running = useRef(new Set<string>());

  useEffect(() => {
    let busy = false;
    for (const entry of files) {
      if (entry.status === "processing") {
        running.current.add(entry.id);
        busy = true;
      }
    }
    if (busy || running.current.size === 0) return;
    const run = files.filter((entry) => running.current.has(entry.id));
    running.current = new Set();
    // Cards removed while running leave nothing to tell.
    if (run.length > 0) setMessage(runSummary(run));
  }, [files]);

  return (
    <div role="status" aria-live="polite" data-testid="results-announcer" className="sr-only">
      {message}
    </div>
  );
}
