import { useState, type ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "./ui/tooltip";

// A disabled button swallows pointer events, so the tooltip hangs on a wrapper around it and the
// disabled button lets the pointer through to it ("Processing..." shows on the locked buttons).
// `hidden` keeps the tooltip shut while what its button opened covers it; `shown` keeps it open
// while it says something the user must see (why a typed value was refused).
export function WithTooltip({
  text,
  hidden = false,
  shown = false,
  children,
}: {
  text: string;
  hidden?: boolean;
  shown?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Tooltip open={(open || shown) && !hidden} onOpenChange={setOpen}>
      <TooltipTrigger asChild>
        <span className="inline-flex has-[:disabled]:cursor-not-allowed">{children}</span>
      </TooltipTrigger>
      <TooltipContent>{text}</TooltipContent>
    </Tooltip>
  );
}

// The bar's quiet buttons: half-strength foreground, faded and passed through when disabled.
export const barButton =
  "flex h-8 items-center justify-center gap-1.5 rounded-md text-foreground/50 transition-colors duration-300 disabled:pointer-events-none disabled:opacity-30";
// Its icon-only form.
export const barIconButton = `${barButton} size-8`;
