import { cn } from "../lib/cn";

interface FormatChipsProps {
  from: string;
  to: string;
  className?: string;
}

// Source format and result format, joined by a short line.
export function FormatChips({ from, to, className }: FormatChipsProps) {
  const chip = "caption rounded-[4px] border px-1.5 py-0.5 leading-none";
  return (
    <div className={cn("flex items-center gap-1 text-[7px]", className)} data-testid="format-chips">
      <span className={cn(chip, "border-muted bg-muted/30 text-muted-foreground/60")}>{from}</span>
      <span className="h-px w-3 bg-gradient-to-r from-muted-foreground/30 to-primary/50" />
      <span className={cn(chip, "border-primary/25 bg-primary/10 text-primary")}>{to}</span>
    </div>
  );
}
