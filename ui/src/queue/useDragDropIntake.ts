import { useEffect, useRef, useState } from "react";
import { getCurrentWindow, type DragDropEvent } from "../bridge";
import { filesFromPaths, isAcceptedImage } from "./intake";
import type { SourceFile } from "./types";

// Takes in files dropped on the window; `hasShell` says whether the window could be reached.
export function useDragDropIntake(addFiles: (files: SourceFile[]) => unknown): { hasShell: boolean } {
  const [hasShell, setHasShell] = useState(false);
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
      const accepted = (await filesFromPaths(event.paths)).filter(isAcceptedImage);
      if (active && accepted.length > 0) void addFilesRef.current(accepted);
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

  return { hasShell };
}
