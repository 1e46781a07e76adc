import { Check, Scaling } from "lucide-react";
import { memo, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { cn } from "../lib/cn";
import { formatBytes } from "../lib/format";
import type { FileEntry } from "../queue/types";
import { ComparisonDialog } from "./ComparisonDialog";
import { dragResultOut, usePreparedDragFile } from "./dragOut";
import { FormatChips } from "./FormatChips";
import { savingsText } from "./names";
import type { ClickModifiers } from "./selection";
import { useResultPicture, useResultThumbnail } from "./useResultPicture";

export interface FileCardProps {
  // The card follows its entry: a new entry object is a change, the same one is none.
  entry: FileEntry;
  selected?: boolean;
  onRemove: (id: string) => void;
  onSelect?: (id: string, mods: ClickModifiers) => void;
}

function modifiers(event: MouseEvent | KeyboardEvent): ClickModifiers {
  return { toggle: event.ctrlKey || event.metaKey, extend: event.shiftKey };
}

function FileCardView({ entry, selected = false, onRemove, onSelect }: FileCardProps) {
  const {
    id,
    preview,
    thumbnail,
    originalSize,
    compressedSize,
    status = "idle",
    savingsPercent,
    errorMessage,
    compressedFileName,
    originalFormat,
    convertedFormat,
    compressedAtLevel,
    keptOriginal,
    waiting,
    outputWidth,
    outputHeight,
  } = entry;
  const fileName = entry.file.name;
  const fileType = entry.file.type;
  const [comparing, setComparing] = useState(false);
  // The dialog exists from its first opening on, so that it keeps its divider while the card lives.
  const [compared, setCompared] = useState(false);
  // What opened the comparison (the card by Enter, its Compare button by click) takes the focus
  // back when it closes.
  const opener = useRef<HTMLElement | null>(null);
  const result = entry.resultId;
  const resultInputs = { result, status, fileType, convertedFormat };
  const resultThumbnail = useResultThumbnail(resultInputs);
  // The full-size result only where it is needed: the comparison, or a card that cannot have a
  // small picture.
  // A GIF's card plays it under the pointer or the focus, from the full picture.
  const isGif = fileType.toLowerCase().includes("gif");
  const resultPicture = useResultPicture(resultInputs, compared || resultThumbnail === undefined || isGif);

  const displayName = compressedFileName || fileName;
  const isSuccess = status === "success";
  const draggable = isSuccess && !!result && !!compressedFileName;
  usePreparedDragFile(result, compressedFileName, draggable);
  // Card pictures: the result's when there is one, else the source's; at card size where made,
  // "" while being made (a blank block until then).
  const resultShown = resultThumbnail || (resultThumbnail === undefined ? resultPicture : undefined);
  const sourceShown = thumbnail ?? preview;
  const picture = resultShown || sourceShown;
  const moving = isGif ? (isSuccess ? resultPicture : preview) : undefined;
  const pictureComing = !picture && (thumbnail === "" || resultThumbnail === "");
  // A conversion that shrank shows no badge; one that grew always says so.
  const grew = typeof savingsPercent === "number" && savingsPercent < 0;
  const showBadge = isSuccess && typeof savingsPercent === "number" && (compressedAtLevel !== 0 || grew);
  const showCompressed = isSuccess && !!compressedSize && compressedSize !== originalSize;

  const originalText = useMemo(() => formatBytes(originalSize), [originalSize]);
  const compressedText = useMemo(() => (compressedSize ? formatBytes(compressedSize) : undefined), [compressedSize]);

  const onDragStart = (event: DragEvent<HTMLDivElement>) => {
    // The shell performs the real drag; the web view's own would carry only a picture.
    event.preventDefault();
    if (!draggable || !result || !compressedFileName) return;
    void dragResultOut(result, compressedFileName);
  };

  const comparable = isSuccess && fileType.startsWith("image/");
  const openComparison = (from: HTMLElement) => {
    if (comparable) {
      opener.current = from;
      setCompared(true);
      setComparing(true);
    }
  };

  const onPictureClick = (event: MouseEvent) => {
    // With Ctrl or Shift the picture is part of the card being selected.
    if (event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.stopPropagation();
    openComparison(event.currentTarget as HTMLElement);
  };

  const onCardKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === " ") {
      event.preventDefault();
      onSelect?.(id, { toggle: !event.shiftKey, extend: event.shiftKey });
    } else if (event.key === "Enter" && comparable) {
      event.preventDefault();
      openComparison(event.currentTarget as HTMLElement);
    }
  };

  return (
    <>
      <div
        data-testid="file-card"
        data-status={status}
        role="row"
        aria-label={displayName}
        aria-selected={selected}
        tabIndex={0}
        title={draggable ? `Drag to save: ${displayName}` : fileName}
        draggable={draggable}
        onDragStart={onDragStart}
        onClick={(event) => onSelect?.(id, modifiers(event))}
        onKeyDown={onCardKey}
        className={cn(
          "group relative isolate flex flex-col overflow-hidden rounded-lg border border-border/40 bg-card/20 select-none",
          "transition-colors duration-300 hover:border-primary/30 outline-none",
          "focus-visible:border-primary/60 focus-visible:ring-2 focus-visible:ring-primary/40",
          selected && "border-primary/70 bg-primary/[0.06] ring-1 ring-primary/50 hover:border-primary/80",
          draggable && "cursor-grab active:cursor-grabbing",
        )}
      >
        {isSuccess && (
          <div
            aria-hidden
            className="pointer-events-none absolute -top-6 -left-6 -z-10 size-40 rounded-full bg-primary/10 blur-[64px]"
          />
        )}

        {/* Nothing in the picture takes the pointer: the result's small picture replaces the
            source's when it is made, and a press that began on the old one would lose its click. */}
        <div
          data-testid="card-picture"
          role="gridcell"
          title={isSuccess ? "Click to compare" : undefined}
          className="relative aspect-square cursor-pointer overflow-hidden [&>:not(button)]:pointer-events-none"
        >
          {status === "loading" ? (
            <div className="size-full bg-muted" />
          ) : picture ? (
            <img
              key={picture}
              src={picture}
              alt={displayName}
              decoding="async"
              loading="lazy"
              draggable={false}
              className="size-full animate-in object-cover duration-500 ease-[cubic-bezier(0.4,0,0.2,1)] fade-in zoom-in-105"
            />
          ) : pictureComing ? (
            <div className="size-full bg-muted/40" />
          ) : (
            <div className="flex size-full items-center justify-center">
              <span className="caption text-[9px] text-muted-foreground/40">{fileType || "File"}</span>
            </div>
          )}

          {moving && moving !== picture && status !== "loading" && (
            <img
              src={moving}
              alt=""
              aria-hidden
              draggable={false}
              className="absolute inset-0 hidden size-full object-cover group-hover:block group-focus-within:block"
            />
          )}

          {/* A waiting card's veil is not blurred: a blur behind each of hundreds of cards is
              redrawn with every frame of the window, which without a GPU costs the processor. */}
          {status === "processing" && (
            <div
              className={cn(
                "absolute inset-0 flex items-center justify-center",
                waiting ? "bg-background/85" : "bg-background/80 backdrop-blur-md",
              )}
            >
              <div
                role="status"
                aria-label={waiting ? "Waiting" : "Loading"}
                className={cn(
                  "size-6 rounded-full border-2 border-primary border-t-transparent",
                  waiting ? "opacity-30" : "animate-spin",
                )}
              />
            </div>
          )}

          {showBadge && (
            <div
              data-testid="savings-badge"
              className={cn(
                "absolute top-3 left-3 flex animate-in duration-350 ease-[cubic-bezier(0.4,0,0.2,1)] fill-mode-both delay-200 fade-in zoom-in-90 items-center gap-1.5 rounded-md border bg-background/85 px-2 py-1 backdrop-blur-md",
                grew ? "border-destructive/30" : "border-primary/20",
              )}
            >
              <span className={cn("size-1 rounded-full", grew ? "bg-destructive" : "bg-primary shadow-glow-dot")} />
              <span
                className={cn(
                  "font-serif text-[14px] leading-none tracking-[-0.03em] tabular-nums",
                  grew ? "text-destructive" : "text-primary",
                )}
              >
                {savingsText(savingsPercent)}
              </span>
            </div>
          )}

          {status === "error" && (
            <div
              data-testid="card-error"
              title={errorMessage || "Error"}
              className="absolute inset-0 flex items-center justify-center bg-destructive/85 px-4 text-center backdrop-blur-md"
            >
              {/* Upper-cased and cut to the square for the eye; read out whole and as written. */}
              <span aria-hidden className="max-w-full font-mono text-[9px] tracking-[0.12em] text-white uppercase [overflow-wrap:anywhere]">
                {errorMessage || "Error"}
              </span>
              <span className="sr-only">{errorMessage || "Error"}</span>
            </div>
          )}

          {comparable && (
            <button
              type="button"
              aria-label="Compare"
              onClick={onPictureClick}
              className="absolute inset-0 z-10 cursor-pointer outline-none focus-visible:ring-2 focus-visible:ring-primary/60 focus-visible:ring-inset"
            />
          )}

          <button
            type="button"
            aria-label="Remove"
            title="Remove"
            onClick={(event) => {
              event.stopPropagation();
              onRemove(id);
            }}
            className={cn(
              "absolute top-3 right-3 z-20 flex size-7 items-center justify-center rounded-full",
              "border border-border/40 bg-background/80 text-[15px] leading-none font-light text-foreground/80",
              // Blurred only while shown: an unseen blur still costs every frame.
              "opacity-0 transition-all duration-200 group-hover:opacity-100 group-focus-visible:opacity-100 group-has-[:focus-visible]:opacity-100",
              "group-hover:backdrop-blur-sm group-focus-visible:backdrop-blur-sm group-has-[:focus-visible]:backdrop-blur-sm",
              "outline-none hover:border-destructive hover:bg-destructive hover:text-white focus-visible:ring-2 focus-visible:ring-primary/60",
            )}
          >
            ×
          </button>
        </div>

        <div role="gridcell" className="flex min-h-[75px] flex-col gap-2 border-t border-border/40 p-2.5">
          {status === "loading" ? (
            <>
              <div className="h-2.5 w-full animate-pulse rounded-sm bg-muted" />
              <div className="h-2 w-3/4 animate-pulse rounded-sm bg-muted" />
              <div className="h-2 w-1/2 animate-pulse rounded-sm bg-muted" />
            </>
          ) : (
            <>
              <div className="flex items-center gap-1.5">
                <span
                  className="min-w-0 flex-1 truncate text-[10px] tracking-[-0.01em] text-foreground/90"
                  title={displayName}
                >
                  {displayName}
                </span>
                {selected && (
                  <span
                    data-testid="selected-mark"
                    className="flex size-3.5 shrink-0 items-center justify-center rounded-full bg-primary text-primary-foreground"
                  >
                    <Check className="size-2.5" strokeWidth={3} />
                  </span>
                )}
              </div>
              <div className="flex flex-wrap items-end gap-x-1 gap-y-1.5">
                <div className="flex flex-col gap-0.5">
                  <span className="caption text-[8px] tracking-[0.1em] text-muted-foreground/50">Original</span>
                  <span
                    className="font-mono text-[10px] whitespace-nowrap text-muted-foreground/70 tabular-nums"
                    title={originalText}
                  >
                    {originalText}
                  </span>
                </div>
                {showCompressed && (
                  // Connector and size travel together: in a narrow card they go to the next line
                  // rather than squeeze the connector away.
                  <div className="ml-auto flex items-end gap-1">
                    <span data-testid="size-connector" className="mb-1.5 h-px w-3 shrink-0 bg-gradient-to-r from-border to-primary/40" />
                    <div className="flex flex-col items-end gap-0.5">
                      <span className="caption text-[8px] tracking-[0.1em] text-muted-foreground/50">Compressed</span>
                      <span
                        className="font-mono text-[10px] font-medium whitespace-nowrap text-primary tabular-nums"
                        title={compressedText}
                      >
                        {compressedText}
                      </span>
                    </div>
                  </div>
                )}
              </div>
              {originalFormat && convertedFormat && <FormatChips from={originalFormat} to={convertedFormat} />}
              {isSuccess && outputWidth && outputHeight && (
                <div
                  data-testid="output-dimensions"
                  title={`Resized to ${outputWidth} × ${outputHeight} px`}
                  className="flex items-center gap-1 text-primary/70"
                >
                  <Scaling aria-hidden className="size-2.5 shrink-0" />
                  <span className="font-mono text-[9px] whitespace-nowrap tabular-nums">
                    <span className="sr-only">Resized to </span>
                    {outputWidth} × {outputHeight} px
                  </span>
                </div>
              )}
              {isSuccess && keptOriginal && (
                <span className="caption text-[8px] tracking-[0.1em] text-muted-foreground/60">Original kept</span>
              )}
            </>
          )}
        </div>
      </div>

      {compared && (
        <ComparisonDialog
          open={comparing}
          onOpenChange={setComparing}
          fileName={displayName}
          originalPreview={preview}
          compressedPreview={resultPicture}
          originalSize={originalSize}
          compressedSize={compressedSize}
          originalFormat={originalFormat}
          convertedFormat={convertedFormat}
          savingsPercent={savingsPercent}
          fileType={fileType}
          returnFocusTo={opener}
        />
      )}
    </>
  );
}

// Redraws when its entry, its selection or its handlers change; a sibling's update leaves it alone.
export const FileCard = memo(FileCardView);
