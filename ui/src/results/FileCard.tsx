import { memo } from "react";
import { cn } from "../lib/cn";
import { formatBytes } from "../lib/format";
import type { FileEntry } from "../queue/types";

interface FileCardProps {
  entry: FileEntry;
  onRemove: (id: string) => void;
}

// A plain card: picture, name, sizes and the status overlays. The full results view replaces it.
function FileCardView({ entry, onRemove }: FileCardProps) {
  const { status } = entry;
  const name = entry.compressedFileName ?? entry.file.name;
  const showCompressed =
    status === "success" && entry.compressedSize !== undefined && entry.compressedSize !== entry.originalSize;

  return (
    <div
      data-testid="file-card"
      data-status={status}
      className="group relative flex flex-col overflow-hidden rounded-lg border border-border/40 bg-card/20 transition-colors hover:border-primary/30"
    >
      <div className="relative aspect-square overflow-hidden">
        {status === "loading" ? (
          <div className="size-full bg-muted" />
        ) : entry.preview ? (
          <img src={entry.preview} alt="" decoding="async" loading="lazy" className="size-full object-cover" />
        ) : (
          <div className="flex size-full items-center justify-center">
            <span className="caption text-[9px] opacity-40">{entry.file.type || "File"}</span>
          </div>
        )}
        {status === "processing" && (
          <div className="absolute inset-0 flex items-center justify-center bg-background/80 backdrop-blur-md">
            <div
              role="status"
              aria-label="Loading"
              className="size-6 animate-spin rounded-full border-2 border-primary border-t-transparent"
            />
          </div>
        )}
        {status === "error" && (
          <div className="absolute inset-0 flex items-center justify-center bg-destructive/85 px-4 text-center backdrop-blur-md">
            <span className="font-mono text-[9px] tracking-[0.12em] text-white uppercase">
              {entry.errorMessage || "Error"}
            </span>
          </div>
        )}
      </div>
      <div className="flex min-h-[75px] flex-col gap-2 border-t p-2.5">
        {status === "loading" ? (
          <>
            <div className="h-2.5 w-full animate-pulse rounded bg-muted" />
            <div className="h-2 w-3/4 animate-pulse rounded bg-muted" />
            <div className="h-2 w-1/2 animate-pulse rounded bg-muted" />
          </>
        ) : (
          <>
            <span className="truncate text-[10px] tracking-[-0.01em] text-foreground/90" title={name}>
              {name}
            </span>
            <div className="flex items-end justify-between">
              <div className="flex flex-col">
                <span className="caption text-[8px] tracking-[0.1em] opacity-50">Original</span>
                <span className="font-mono text-[10px] text-muted-foreground/70">{formatBytes(entry.originalSize)}</span>
              </div>
              {showCompressed && (
                <div className="flex flex-col items-end">
                  <span className="caption text-[8px] tracking-[0.1em] opacity-50">Compressed</span>
                  <span className="font-mono text-[10px] font-medium text-primary">
                    {formatBytes(entry.compressedSize ?? 0)}
                  </span>
                </div>
              )}
            </div>
            {entry.originalFormat && entry.convertedFormat && (
              <div className="flex items-center gap-1">
                <span className="caption rounded border border-muted bg-muted/30 px-1 text-[7px] opacity-60">
                  {entry.originalFormat}
                </span>
                <span className="h-px w-2 bg-primary/30" />
                <span className="caption rounded border border-primary/25 bg-primary/10 px-1 text-[7px] text-primary">
                  {entry.convertedFormat}
                </span>
              </div>
            )}
          </>
        )}
      </div>
      <button
        type="button"
        aria-label="Remove"
        title="Remove"
        onClick={() => onRemove(entry.id)}
        className={cn(
          "absolute top-3 right-3 z-10 flex size-7 items-center justify-center rounded-full border border-border/40 bg-background/80 font-light backdrop-blur-sm",
          "opacity-0 transition-opacity group-hover:opacity-100 hover:text-destructive",
        )}
      >
        ×
      </button>
    </div>
  );
}

export const FileCard = memo(FileCardView);
