import { useEffect, useMemo, useState, type ReactNode } from "react";
import { getCurrentWindow } from "../bridge";
import { cn } from "../lib/cn";
import { themeColor } from "../lib/theme";
import { EmptyDropPrompt } from "./EmptyDropPrompt";
import { ParticleField } from "./ParticleField";

// The cards are another feature's; the app hands them in as children.
interface DropZoneProps {
  isEmpty: boolean;
  // Files are being read or compressed: the dots stand still (unless files are dragged over),
  // so that the work and the window get the processor rather than the decoration.
  isBusy?: boolean;
  children: ReactNode;
}

// Highlights while files are dragged over the window. Its own subscription, apart from intake.
function useDragHighlight(): boolean {
  const [isDragging, setIsDragging] = useState(false);
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    try {
      getCurrentWindow()
        .onDragDropEvent((event) => {
          if (!active) return;
          setIsDragging(event.type === "enter" || event.type === "over");
        })
        .then((stop) => {
          if (active) unlisten = stop;
          else stop();
        })
        .catch(() => {});
    } catch {
      // Outside the shell there is nothing to highlight.
    }
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
  return isDragging;
}

export function DropZone({ isEmpty, isBusy = false, children }: DropZoneProps) {
  const isDragging = useDragHighlight();
  const dotColor = useMemo(() => themeColor("--muted-foreground"), []);

  return (
    <div
      data-testid="drop-zone"
      data-dragging={isDragging || undefined}
      className={cn(
        "relative mb-2 w-full min-h-0 flex-1 overflow-hidden rounded-lg border-[3px] border-dashed transition-all duration-300",
        isDragging ? "border-primary" : "border-border/30",
        isEmpty ? "bg-background/30" : "bg-background/20",
      )}
    >
      {/* The field stays put while the cards scroll over it. */}
      <ParticleField
        className="absolute inset-0"
        quantity={100}
        size={0.6}
        color={dotColor}
        centerAttraction={isDragging ? 6 : 0}
        paused={isBusy && !isDragging}
      />
      <div
        className={cn(
          "relative h-full overflow-x-hidden overflow-y-auto",
          isEmpty ? "flex items-center justify-center" : "flex flex-col p-6",
        )}
      >
        {isEmpty ? <EmptyDropPrompt /> : children}
      </div>
    </div>
  );
}
