import { ChartColumn, HardDrive, LoaderCircle, Percent, TrendingUp, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogTitle } from "../components/ui/dialog";
import { formatBytes } from "../lib/format";
import { useFocusReturn } from "../lib/useFocusReturn";
import { FormatChart } from "./FormatChart";
import { loadAnalytics, NO_FIGURES, type AnalyticsFigures } from "./loadAnalytics";

interface AnalyticsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// The dialog keeps nothing between openings: every opening mounts a fresh body, which loads anew,
// and closing unmounts it with whatever it had read.
export function AnalyticsDialog({ open, onOpenChange }: AnalyticsDialogProps) {
  const [wasOpen, setWasOpen] = useState(open);
  const [opening, setOpening] = useState(0);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setOpening((n) => n + 1);
  }
  const onCloseAutoFocus = useFocusReturn(open);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showCloseButton={false}
        aria-describedby={undefined}
        onCloseAutoFocus={onCloseAutoFocus}
        className="w-[90%] max-w-[560px] overflow-hidden rounded-xl border-border/40 bg-card/98 p-0 backdrop-blur-xl duration-200"
      >
        <DialogTitle className="sr-only">Compression analytics</DialogTitle>
        <AnalyticsBody key={opening} />
      </DialogContent>
    </Dialog>
  );
}

interface LoadState {
  loading: boolean;
  error?: string;
  figures: AnalyticsFigures;
}

function AnalyticsBody() {
  const [state, setState] = useState<LoadState>({ loading: true, figures: NO_FIGURES });

  useEffect(() => {
    let current = true;
    loadAnalytics().then(
      (figures) => {
        if (current) setState({ loading: false, figures });
      },
      (error: unknown) => {
        console.error("Failed to load analytics:", error);
        const message = error instanceof Error ? error.message : undefined;
        if (current) setState({ loading: false, error: message || "Failed to load analytics", figures: NO_FIGURES });
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const { loading, error, figures } = state;
  if (loading) {
    return (
      <div className="flex h-[420px] flex-col items-center justify-center gap-3">
        <LoaderCircle className="size-5 animate-spin text-primary" />
        <span className="caption text-[9px] text-muted-foreground/50">Loading analytics</span>
      </div>
    );
  }
  if (error !== undefined) {
    return (
      <div className="flex h-[420px] flex-col items-center justify-center gap-3" role="alert">
        <span className="h-px w-8 bg-destructive/40" />
        <span className="font-mono text-[12px] text-muted-foreground/60">{error}</span>
      </div>
    );
  }
  if (figures.rows.length === 0 && figures.totalCompressions === 0) {
    return (
      <div className="flex h-[420px] flex-col items-center justify-center gap-4">
        <span className="h-px w-8 bg-gradient-to-r from-transparent via-primary/30 to-transparent" />
        <ChartColumn className="size-8 text-muted-foreground/30" strokeWidth={1.5} />
        <span className="font-serif text-[16px] tracking-[-0.02em] text-foreground/80">No data yet</span>
        <span className="caption text-[9px] text-muted-foreground/50">Compress files to see analytics</span>
      </div>
    );
  }
  return <AnalyticsContent figures={figures} />;
}

function AnalyticsContent({ figures }: { figures: AnalyticsFigures }) {
  const { rows, totalCompressions, memorySaved, averagePercent } = figures;
  const top = rows[0];
  const tiles: { caption: string; icon: LucideIcon; value: string }[] = [
    { caption: "Files", icon: TrendingUp, value: new Intl.NumberFormat().format(totalCompressions) },
    { caption: "Saved", icon: HardDrive, value: formatBytes(memorySaved) },
    { caption: "Avg", icon: Percent, value: `${Math.round(averagePercent)}%` },
  ];

  return (
    <div className="relative flex flex-col p-6">
      <span
        aria-hidden
        className="absolute top-6 left-0 h-14 w-px bg-gradient-to-b from-primary/40 via-primary/15 to-transparent"
      />
      <div className="mb-5 flex flex-col gap-1">
        <div className="flex items-center gap-3">
          <h2 className="font-serif text-[20px] leading-tight font-normal tracking-[-0.03em] text-foreground/90">
            Analytics
          </h2>
          <span className="h-px flex-1 bg-gradient-to-r from-border to-transparent" />
        </div>
        <span className="caption text-[8.5px] text-muted-foreground/50">Compression overview</span>
      </div>

      <div className="mb-5 grid grid-cols-3 gap-3">
        {tiles.map(({ caption, icon: Icon, value }) => (
          <div
            key={caption}
            data-testid="analytics-tile"
            className="relative flex flex-col gap-2 overflow-hidden rounded-lg border border-border/30 bg-background/40 p-3 transition-colors duration-300 hover:border-primary/30"
          >
            <span aria-hidden className="absolute top-0 left-0 h-px w-10 bg-gradient-to-r from-primary/50 to-transparent" />
            <div className="flex items-center gap-2">
              <span className="flex size-5 items-center justify-center rounded-sm border border-primary/20 bg-primary/10">
                <Icon className="size-2.5 text-primary" strokeWidth={2} />
              </span>
              <span className="caption text-[8px] tracking-[0.12em] text-muted-foreground/60">{caption}</span>
            </div>
            <span className="font-serif text-[24px] leading-none tracking-[-0.03em] text-foreground/90 tabular-nums">
              {value}
            </span>
          </div>
        ))}
      </div>

      <div aria-hidden className="relative mb-5 flex items-center">
        <span className="h-px flex-1 bg-gradient-to-r from-transparent via-border to-transparent" />
        <span className="absolute left-1/2 size-1 -translate-x-1/2 rounded-full bg-primary/40" />
      </div>

      <section className="flex flex-col gap-3">
        <h3 className="text-[14px] font-medium tracking-[-0.01em] text-foreground">Format Breakdown</h3>
        {top && (
          <div className="flex items-center gap-2" data-testid="most-used">
            <span className="caption text-[8px] tracking-[0.13em] text-muted-foreground/50">Most used</span>
            <span className="h-px w-3 bg-primary/20" />
            <span className="font-mono text-[8.5px] font-medium text-primary uppercase">{top.file_type}</span>
            <span className="font-mono text-[8.5px] text-muted-foreground/40">({top.count})</span>
          </div>
        )}
        <div
          data-testid="chart-box"
          className="relative h-40 overflow-hidden rounded-lg border border-border/30 bg-background/30 px-3 py-4"
        >
          <span
            aria-hidden
            className="absolute top-0 right-0 h-px w-24 bg-gradient-to-l from-primary/30 to-transparent"
          />
          <FormatChart rows={rows} />
        </div>
      </section>

      <footer className="mt-4 flex items-center justify-center gap-2 border-t border-border pt-4">
        <span className="size-1 rounded-full bg-primary/30" />
        <span className="caption text-[7.5px] text-muted-foreground/40">All compressions · All time</span>
        <span className="size-1 rounded-full bg-primary/30" />
      </footer>
    </div>
  );
}
