import { useEffect, useRef, useState } from "react";
import { getCurrentWindow, type DragDropEvent } from "../bridge";
import { dropNotice, filesFromDrop } from "./intake";
import type { SourceFile } from "./types";

// Takes in files dropped on the window; `hasShell` says whether the window could be reached,
// `isReading` whether dropped files are still being probed, `notice` what the last drop left out.
export function useDragDropIntake(addFiles: (files: SourceFile[]) => unknown): {
  hasShell: boolean;
  isReading: boolean;
  notice: string;
} {
  const [hasShell, setHasShell] = useState(false);
  const [reading, setReading] = useState(0);
  const [notice, setNotice] = useState("");
  // Always the latest queuing function, so a drop reaches the current list.
  const addFilesRef = useRef(addFiles);
  addFilesRef.current = addFiles;

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;

    let shellWindow;
    try {
      shellWindow = getCurrentWindow();
    } catch {
      return;
    }
    setHasShell(true);

    const onEvent = async (event: DragDropEvent) => {
      if (!active || event.type !== "drop" || event.paths.length === 0) return;
      setReading((n) => n + 1);
      try {
        const intake = await filesFromDrop(event.paths, event.ids);
        if (!active) return;
        setNotice(dropNotice(intake));
        const { files } = intake;
        if (files.length > 0) void addFilesRef.current(files);
      } catch (error) {
        console.error("Failed to take in dropped files:", error);
      } finally {
        if (active) setReading((n) => n - 1);
      }
    };

    shellWindow
      .onDragDropEvent((event) => void onEvent(event))
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch(() => {
        if (active) setHasShell(false);
      });

    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  return { hasShell, isReading: reading > 0, notice };
}
