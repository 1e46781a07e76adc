import { ChartColumn, LoaderCircle, Minimize2, RefreshCw, Trash2 } from "lucide-react";
import { memo, useState, type ComponentType } from "react";
import { barIconButton, WithTooltip } from "../components/bar";
import { useCompression } from "../compression/CompressionProvider";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../components/ui/dropdown-menu";
import { TooltipProvider } from "../components/ui/tooltip";
import { APP_VERSION, OUTPUT_FORMATS, TARGET_FORMATS, type TargetFormat } from "../lib/constants";
import { cn } from "../lib/cn";
import { isConversionTarget } from "../lib/format";
import type { FileEntry } from "../queue/types";
import { LevelControl } from "./LevelControl";
import { MetadataControl } from "./MetadataControl";
import { SizeControl } from "./SizeControl";

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// The batch buttons and the statistics dialog belong to other features; the app hands them in.
export interface SettingsBarProps {
  isProcessing: boolean;
  hasFiles: boolean;
  files: FileEntry[];
  onCompress: () => void;
  onConvert: (format: TargetFormat) => void;
  onClearAll: () => void;
  BatchActions: ComponentType<{ files: readonly FileEntry[] }>;
  AnalyticsDialog: ComponentType<DialogProps>;
}

const squareButton =
  "flex size-9 items-center justify-center rounded-md border transition-colors duration-300 disabled:pointer-events-none disabled:opacity-30";

function SettingsBarView({
  isProcessing,
  hasFiles,
  files,
  onCompress,
  onConvert,
  onClearAll,
  BatchActions,
  AnalyticsDialog,
}: SettingsBarProps) {
  const { compressionLevel, setCompressionLevel, targetFormat, setTargetFormat, outputOptions, setLongEdge, setMetadata } =
    useCompression();
  const [analyticsOpen, setAnalyticsOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);

  const hasGif = files.some((entry) => entry.file.type.toLowerCase().includes("gif"));
  const compressDisabled = isProcessing || !hasFiles;
  const convertDisabled = isProcessing || !hasFiles || hasGif;
  const clearDisabled = isProcessing || !hasFiles;

  const compressTip = isProcessing ? "Processing..." : "Compress";
  const convertTip = isProcessing ? "Processing..." : hasGif ? "GIF only" : "Convert";
  const spinner = <LoaderCircle className="size-4 animate-spin text-primary" />;

  const choose = (format: TargetFormat) => {
    setTargetFormat(format);
    onConvert(format);
  };

  return (
    <TooltipProvider>
      {/* In a narrow window the right group, then the left group's parts, go to another row
          rather than out of the window. */}
      <div className="flex w-full flex-wrap items-center justify-between gap-x-4 gap-y-2">
        <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
          <LevelControl level={compressionLevel} onLevelChange={setCompressionLevel} />
          <SizeControl longEdge={outputOptions.longEdge} onLongEdgeChange={setLongEdge} />
          <MetadataControl metadata={outputOptions.metadata} onMetadataChange={setMetadata} />
          <div className="h-8 w-px bg-border/40" />
          <div className="flex items-center gap-1">
            <WithTooltip text={compressTip}>
              <button
                type="button"
                aria-label="Compress"
                disabled={compressDisabled}
                onClick={onCompress}
                className={cn(
                  squareButton,
                  "border-primary/20 bg-primary/5 text-primary hover:bg-primary/10",
                  "disabled:border-border/30 disabled:bg-card/30 disabled:text-muted-foreground/40 disabled:hover:bg-card/30",
                )}
              >
                {isProcessing ? spinner : <Minimize2 className="size-4" />}
              </button>
            </WithTooltip>
            <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
              <WithTooltip text={convertTip} hidden={menuOpen}>
                <DropdownMenuTrigger asChild>
                  <button
                    type="button"
                    aria-label="Convert"
                    disabled={convertDisabled}
                    className={cn(
                      squareButton,
                      "border-border/30 bg-card/40 text-foreground/60 hover:text-primary disabled:hover:text-foreground/60",
                    )}
                  >
                    {isProcessing ? spinner : <RefreshCw className="size-4" />}
                  </button>
                </DropdownMenuTrigger>
              </WithTooltip>
              <DropdownMenuContent>
                {TARGET_FORMATS.map((format) => (
                  <DropdownMenuItem
                    key={format}
                    disabled={isProcessing}
                    onSelect={() => choose(format)}
                    data-selected={format === targetFormat || undefined}
                    className={cn(format === targetFormat && "bg-primary/10 text-primary")}
                  >
                    {OUTPUT_FORMATS[format].label}
                  </DropdownMenuItem>
                ))}
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
          {/* Compress converts into the chosen format too (GIFs excepted), so the bar says which. */}
          {isConversionTarget(targetFormat) && (
            <span
              data-testid="active-target"
              title={`Compress into ${OUTPUT_FORMATS[targetFormat].label}`}
              className="caption text-[8px] tracking-[0.1em] whitespace-nowrap text-primary/70"
            >
              → {OUTPUT_FORMATS[targetFormat].label}
            </span>
          )}
        </div>

        <div className="ml-auto flex items-center gap-2">
          <BatchActions files={files} />
          <div className="h-6 w-px bg-border/30" />
          <div className="flex items-center gap-1">
            <WithTooltip text="Analytics">
              <button
                type="button"
                aria-label="Analytics"
                onClick={() => setAnalyticsOpen(true)}
                className={cn(barIconButton, "hover:bg-primary/5 hover:text-primary")}
              >
                <ChartColumn className="size-4" />
              </button>
            </WithTooltip>
            <WithTooltip text="Clear">
              <button
                type="button"
                aria-label="Clear"
                disabled={clearDisabled}
                onClick={onClearAll}
                className={cn(
                  barIconButton,
                  "hover:bg-destructive/5 hover:text-destructive disabled:hover:bg-transparent disabled:hover:text-foreground/50",
                )}
              >
                <Trash2 className="size-4" />
              </button>
            </WithTooltip>
          </div>
          <div className="h-6 w-px bg-border/30" />
          <span className="caption text-[9px] text-muted-foreground/40">v{APP_VERSION}</span>
        </div>
      </div>
      <AnalyticsDialog open={analyticsOpen} onOpenChange={setAnalyticsOpen} />
    </TooltipProvider>
  );
}

export const SettingsBar = memo(SettingsBarView);
