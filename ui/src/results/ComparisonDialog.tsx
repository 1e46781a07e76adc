import { Maximize2, Minimize2, XIcon } from "lucide-react";
import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
  type TouchEvent,
} from "react";
import { Dialog, DialogClose, DialogContent, DialogTitle } from "../components/ui/dialog";
import { cn } from "../lib/cn";
import { formatBytes } from "../lib/format";
import { useFocusReturn } from "../lib/useFocusReturn";
import { dividerPosition, keyedPosition, scrollToShow, sourceClip } from "./divider";
import { FormatChips } from "./FormatChips";
import { savingsText } from "./names";

export interface ComparisonDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  fileName: string;
  originalPreview: string;
  compressedPreview?: string;
  originalSize: number;
  compressedSize?: number;
  originalFormat?: string;
  convertedFormat?: string;
  savingsPercent?: number;
  fileType: string;
  // Takes the focus back when the dialog closes, if what opened it cannot.
  returnFocusTo?: RefObject<HTMLElement | null>;
}

interface Dimensions {
  width: number;
  height: number;
}

// Natural size of the shown picture; a load overtaken by a newer one is dropped.
function usePictureDimensions(source: string | undefined): Dimensions | undefined {
  const [dimensions, setDimensions] = useState<Dimensions>();
  useEffect(() => {
    if (!source) return;
    let current = true;
    const image = new Image();
    image.onload = () => {
      if (current) setDimensions({ width: image.naturalWidth, height: image.naturalHeight });
    };
    image.src = source;
    return () => {
      current = false;
      image.onload = null;
    };
  }, [source]);
  return dimensions;
}

const frame = "relative inline-block overflow-hidden rounded-lg border border-border shadow-float";

// The viewer's padding on each side (p-8), which a fitted picture leaves free.
const VIEWER_PADDING = 32;

// The element's inner size, followed as the dialog resizes. Given the element itself (not a
// ref): the dialog's content mounts after it opens, so the measure starts when it appears.
function useBoxSize(element: HTMLElement | null): Dimensions | undefined {
  const [size, setSize] = useState<Dimensions>();
  useEffect(() => {
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

// The picture's shown size: whole within the viewer (never enlarged) when fitted, else natural.
export function fittedSize(picture: Dimensions, viewer: Dimensions | undefined, fit: boolean): Dimensions {
  if (!fit || !viewer) return picture;
  const room = { width: viewer.width - 2 * VIEWER_PADDING, height: viewer.height - 2 * VIEWER_PADDING };
  const scale = Math.min(1, room.width / picture.width, room.height / picture.height);
  if (!(scale > 0)) return picture;
  return { width: Math.max(1, Math.floor(picture.width * scale)), height: Math.max(1, Math.floor(picture.height * scale)) };
}

export function ComparisonDialog({
  open,
  onOpenChange,
  fileName,
  originalPreview,
  compressedPreview,
  originalSize,
  compressedSize,
  originalFormat,
  convertedFormat,
  savingsPercent,
  fileType,
  returnFocusTo,
}: ComparisonDialogProps) {
  const [position, setPosition] = useState(50);
  const [dragging, setDragging] = useState(false);
  const pictureRef = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<HTMLDivElement>(null);
  const sliderRef = useRef<HTMLDivElement>(null);
  const onCloseAutoFocus = useFocusReturn(open, returnFocusTo);
  const isGif = fileType.toLowerCase().includes("gif");
  const shown = compressedPreview || originalPreview;
  const dimensions = usePictureDimensions(shown);
  // A big photo opens whole; 100 % shows its pixels.
  const [fit, setFit] = useState(true);
  const [viewer, setViewer] = useState<HTMLDivElement | null>(null);
  const viewerSize = useBoxSize(viewer);
  const size = dimensions ? fittedSize(dimensions, viewerSize, fit) : undefined;
  const pictureStyle = size ? { width: size.width, height: size.height } : undefined;
  // Both pictures must be decoded before the comparison means anything; until then, a spinner.
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(new Set());
  const markLoaded = (source: string) => setLoaded((previous) => (previous.has(source) ? previous : new Set(previous).add(source)));
  const loading = !loaded.has(shown) || (!isGif && !loaded.has(originalPreview));

  // The release may happen anywhere in the window, so listen there while a drag is on.
  useEffect(() => {
    if (!dragging) return;
    const stop = () => setDragging(false);
    window.addEventListener("mouseup", stop);
    return () => window.removeEventListener("mouseup", stop);
  }, [dragging]);

  const moveTo = (clientX: number) => {
    const picture = pictureRef.current;
    if (!picture) return;
    const rect = picture.getBoundingClientRect();
    const next = dividerPosition(clientX, rect.left, rect.width);
    if (next !== undefined) setPosition(next);
  };

  const onMouseMove = (event: MouseEvent) => {
    if (dragging) moveTo(event.clientX);
  };

  const onTouchMove = (event: TouchEvent) => {
    const touch = event.touches[0];
    if (touch) moveTo(touch.clientX);
  };

  // Pictures show at their natural size, so a large one overflows the viewer: open it scrolled
  // so that the divider (or a GIF's middle) stands in the middle of what is visible.
  const centre = () => {
    const viewer = viewerRef.current;
    const picture = pictureRef.current;
    if (viewer && picture) scrollToShow(viewer, picture, isGif ? 50 : position, "centre");
  };
  const centreRef = useRef(centre);
  centreRef.current = centre;
  useEffect(() => {
    if (!open) return;
    const shownImage = pictureRef.current?.querySelector("img");
    if (shownImage?.complete && shownImage.naturalWidth > 0) centreRef.current();
  }, [open, fit]);

  const fitText = fit ? "Show at 100 %" : "Fit to window";

  const onSliderKey = (event: KeyboardEvent) => {
    const next = keyedPosition(event.key, event.shiftKey, position);
    if (next === undefined) return;
    event.preventDefault();
    setPosition(next);
    const viewer = viewerRef.current;
    const picture = pictureRef.current;
    if (viewer && picture) scrollToShow(viewer, picture, next, "nearest");
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showCloseButton={false}
        aria-describedby={undefined}
        onOpenAutoFocus={(event) => {
          // The slider first, so that the arrow keys move it at once.
          if (!sliderRef.current) return;
          event.preventDefault();
          sliderRef.current.focus({ preventScroll: true });
        }}
        onCloseAutoFocus={onCloseAutoFocus}
        className="flex h-[90vh] w-[90vw] max-w-none flex-col overflow-hidden rounded-lg border-border bg-card p-0 duration-200"
      >
        <header className="relative z-20 flex items-center gap-3 border-b border-border bg-card px-5 py-4">
          <span className="size-1 shrink-0 rounded-full bg-primary" />
          <DialogTitle className="min-w-0 flex-1 truncate font-sans text-[16px] text-foreground">{fileName}</DialogTitle>
          <button
            type="button"
            aria-label={fitText}
            title={fitText}
            aria-pressed={!fit}
            onClick={() => setFit((was) => !was)}
            className="flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2 font-mono text-[11px] text-foreground/60 outline-none transition-colors hover:bg-primary/5 hover:text-primary focus-visible:ring-2 focus-visible:ring-ring/40"
          >
            {fit ? <Maximize2 className="size-3.5" /> : <Minimize2 className="size-3.5" />}
            {fit ? "100 %" : "Fit"}
          </button>
          <DialogClose
            aria-label="Close"
            className="flex size-8 shrink-0 items-center justify-center rounded-md text-foreground/60 outline-none transition-colors hover:bg-primary/5 hover:text-primary focus-visible:ring-2 focus-visible:ring-ring/40"
          >
            <XIcon className="size-4" />
          </DialogClose>
        </header>

        <div className="flex min-h-0 flex-1">
          <div
            ref={(element) => {
              viewerRef.current = element;
              setViewer(element);
            }}
            data-testid="comparison-viewer"
            data-fit={fit}
            className="relative flex min-w-0 flex-1 overflow-auto bg-background p-8"
          >
            {loading && (
              <div
                role="status"
                aria-label="Loading pictures"
                className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center"
              >
                <div className="size-8 animate-spin rounded-full border-2 border-primary border-t-transparent" />
              </div>
            )}
            <div className="m-auto">
              {isGif ? (
                <div ref={pictureRef} className={frame}>
                  <img
                    src={shown}
                    alt="Image preview"
                    draggable={false}
                    onLoad={() => {
                      markLoaded(shown);
                      centre();
                    }}
                    style={pictureStyle}
                    className="block max-w-none [image-rendering:auto]"
                  />
                </div>
              ) : (
                <div
                  ref={pictureRef}
                  data-testid="comparison-picture"
                  data-position={position}
                  onMouseMove={onMouseMove}
                  onTouchMove={onTouchMove}
                  className={cn(frame, "select-none", dragging && "cursor-ew-resize")}
                >
                  <img
                    src={shown}
                    alt="After"
                    draggable={false}
                    onLoad={() => {
                      markLoaded(shown);
                      centre();
                    }}
                    style={pictureStyle}
                    className={cn("block max-w-none", fit ? "[image-rendering:auto]" : "[image-rendering:pixelated]")}
                  />
                  <img
                    src={originalPreview}
                    alt="Before"
                    draggable={false}
                    onLoad={() => markLoaded(originalPreview)}
                    style={{ clipPath: sourceClip(position), ...pictureStyle }}
                    className={cn(
                      "absolute top-0 left-0 block max-w-none",
                      fit ? "[image-rendering:auto]" : "[image-rendering:pixelated]",
                    )}
                  />
                  <div
                    ref={sliderRef}
                    data-testid="comparison-divider"
                    role="slider"
                    tabIndex={0}
                    aria-label="Comparison slider"
                    aria-orientation="horizontal"
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={Math.round(position)}
                    aria-valuetext={`${Math.round(position)}% original`}
                    onKeyDown={onSliderKey}
                    onMouseDown={(event) => {
                      event.preventDefault();
                      setDragging(true);
                    }}
                    onTouchStart={() => setDragging(true)}
                    style={{ left: `${position}%` }}
                    className="group/divider absolute inset-y-0 z-10 w-px -translate-x-1/2 cursor-ew-resize bg-primary/40 shadow-glow-line outline-none"
                  >
                    {/* A wider invisible strip makes the 1 px line easy to catch. */}
                    <span className="absolute inset-y-0 -left-2 w-[17px]" />
                    <span
                      className={cn(
                        "absolute top-1/2 left-1/2 flex size-8 -translate-x-1/2 -translate-y-1/2 items-center justify-center gap-0.5",
                        "rounded-full border border-primary/30 bg-background/90 backdrop-blur-sm transition-colors",
                        "group-hover/divider:border-primary",
                        "group-focus-visible/divider:border-primary group-focus-visible/divider:ring-2 group-focus-visible/divider:ring-primary/40",
                      )}
                    >
                      <span className="h-3 w-px bg-primary/50" />
                      <span className="h-3 w-px bg-primary/50" />
                    </span>
                  </div>
                </div>
              )}
            </div>
          </div>

          <aside className="flex w-72 shrink-0 flex-col overflow-y-auto border-l border-border bg-card/40 p-5">
            <div className="mb-5 flex items-center gap-2">
              <span className="h-3 w-px bg-primary/30" />
              <span className="caption text-[12px] text-muted-foreground/60">Details</span>
            </div>
            <div className="mb-6 flex flex-col gap-5">
              {dimensions && (
                <Field label="Dimensions">
                  <span className="font-mono text-[14px] text-foreground/90 tabular-nums">
                    {dimensions.width} × {dimensions.height} px
                  </span>
                </Field>
              )}
              <Field label="Original">
                <span className="font-mono text-[14px] text-foreground/90 tabular-nums">{formatBytes(originalSize)}</span>
              </Field>
              {compressedSize !== undefined && (
                <Field label="Compressed">
                  <span
                    data-testid="compressed-size"
                    className={cn(
                      "font-mono text-[14px] tabular-nums",
                      compressedSize < originalSize ? "text-primary" : "text-destructive",
                    )}
                  >
                    {formatBytes(compressedSize)}
                  </span>
                </Field>
              )}
              {savingsPercent !== undefined && (
                <Field label="Savings">
                  <div className="flex items-center gap-2 rounded-md border border-primary/20 bg-primary/5 p-3">
                    <span
                      className={cn("size-1 rounded-full", savingsPercent >= 0 ? "bg-primary" : "bg-destructive")}
                    />
                    <span
                      data-testid="savings-field"
                      className={cn(
                        "font-serif text-[20px] leading-none tracking-[-0.03em] tabular-nums",
                        savingsPercent >= 0 ? "text-primary" : "text-destructive",
                      )}
                    >
                      {savingsText(savingsPercent)}
                    </span>
                  </div>
                </Field>
              )}
              {originalFormat && convertedFormat && (
                <Field label="Format">
                  <FormatChips from={originalFormat} to={convertedFormat} className="text-[8px]" />
                </Field>
              )}
              <Field label="MIME">
                <span className="font-mono text-[11px] text-muted-foreground/70">{fileType}</span>
              </Field>
            </div>
            <div className="mt-auto flex shrink-0 flex-col gap-1.5 border-t border-border pt-4">
              <span className="caption text-[9px] text-muted-foreground/60">{isGif ? "View Mode" : "Compare Mode"}</span>
              {(isGif
                ? ["• Viewing processed result", "• Slider disabled for GIFs"]
                : ["• Drag slider to compare", "• Left: original / Right: compressed"]
              ).map((hint) => (
                <span key={hint} className="text-[10px] text-muted-foreground/60">
                  {hint}
                </span>
              ))}
            </div>
          </aside>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="caption text-[10px] tracking-[0.12em] text-muted-foreground/50">{label}</span>
      {children}
    </div>
  );
}
