import { ChevronDown } from "lucide-react";
import { useId, useState, type KeyboardEvent } from "react";
import { WithTooltip } from "../components/bar";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "../components/ui/dropdown-menu";
import { cn } from "../lib/cn";
import { LONG_EDGE, parseLongEdge } from "../lib/outputOptions";

interface SizeControlProps {
  // Nothing: the source's size.
  longEdge?: number;
  onLongEdgeChange: (longEdge: number | undefined) => void;
}

const ORIGINAL = "original";
export const RANGE_TEXT = `${LONG_EDGE.MIN} to ${LONG_EDGE.MAX} px`;

// The output's long edge: typed into the field, or picked from the menu of common sizes. A typed
// value takes effect as soon as it is a size; one that is not stays in the field, marked, until
// the field is left, and the size in effect is the last good one.
export function SizeControl({ longEdge, onLongEdgeChange }: SizeControlProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const errorId = useId();
  const applied = longEdge === undefined ? "" : String(longEdge);
  const text = draft ?? applied;
  const invalid = draft !== null && "error" in parseLongEdge(draft);

  const type = (value: string) => {
    setDraft(value);
    const parsed = parseLongEdge(value);
    if (!("error" in parsed)) onLongEdgeChange(parsed.longEdge);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter settles the field on the size in effect; Escape also drops a bad entry.
    if (event.key === "Enter" || event.key === "Escape") setDraft(null);
  };

  const choose = (value: string) => {
    setDraft(null);
    onLongEdgeChange(value === ORIGINAL ? undefined : Number(value));
  };

  return (
    <div className="flex flex-col gap-1">
      <span className="caption text-[8px] opacity-50">Size</span>
      <div
        className={cn(
          "flex h-6 items-center rounded-md border bg-card/40 transition-colors duration-300",
          invalid ? "border-destructive/70" : "border-border/40 focus-within:border-primary/40",
        )}
      >
        {/* A refused value says why for as long as it stands (it goes when the field is left). */}
        <WithTooltip text={invalid ? `Long edge: ${RANGE_TEXT}` : "Long edge"} shown={invalid}>
          <input
            type="text"
            inputMode="numeric"
            aria-label="Long edge"
            aria-invalid={invalid || undefined}
            aria-describedby={invalid ? errorId : undefined}
            placeholder="Original"
            autoComplete="off"
            spellCheck={false}
            value={text}
            onChange={(event) => type(event.target.value)}
            onBlur={() => setDraft(null)}
            onKeyDown={onKeyDown}
            className={cn(
              "h-full w-[64px] bg-transparent px-1.5 font-mono text-[10px] tabular-nums outline-none",
              "placeholder:text-foreground/60",
              invalid ? "text-destructive" : "text-foreground/80",
            )}
          />
        </WithTooltip>
        {invalid && (
          <span id={errorId} className="sr-only">
            {RANGE_TEXT}
          </span>
        )}
        <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
          <WithTooltip text="Sizes" hidden={menuOpen}>
            <DropdownMenuTrigger asChild>
              <button
                type="button"
                aria-label="Sizes"
                className={cn(
                  "flex h-full w-5 items-center justify-center rounded-r-md border-l border-border/40 text-foreground/50",
                  "transition-colors duration-300 outline-none hover:text-primary focus-visible:text-primary focus-visible:ring-1 focus-visible:ring-primary/40",
                )}
              >
                <ChevronDown className="size-3" />
              </button>
            </DropdownMenuTrigger>
          </WithTooltip>
          <DropdownMenuContent>
            <DropdownMenuRadioGroup value={longEdge === undefined ? ORIGINAL : String(longEdge)} onValueChange={choose}>
              <DropdownMenuRadioItem value={ORIGINAL}>Original</DropdownMenuRadioItem>
              {LONG_EDGE.PRESETS.map((edge) => (
                <DropdownMenuRadioItem key={edge} value={String(edge)} className="font-mono tabular-nums">
                  {edge} px
                </DropdownMenuRadioItem>
              ))}
            </DropdownMenuRadioGroup>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </div>
  );
}
