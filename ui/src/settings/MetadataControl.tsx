import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { WithTooltip } from "../components/bar";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "../components/ui/dropdown-menu";
import { cn } from "../lib/cn";
import { isMetadataPolicy, METADATA_KEYS, METADATA_POLICIES, type MetadataPolicy } from "../lib/outputOptions";

interface MetadataControlProps {
  metadata: MetadataPolicy;
  onMetadataChange: (policy: MetadataPolicy) => void;
}

// What the outputs keep of the source's EXIF, XMP and IPTC.
export function MetadataControl({ metadata, onMetadataChange }: MetadataControlProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const name = `Metadata: ${METADATA_POLICIES[metadata].label}`;
  return (
    <div className="flex flex-col gap-1">
      <span className="caption text-[8px] opacity-50">Metadata</span>
      <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
        <WithTooltip text={name} hidden={menuOpen}>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              aria-label={name}
              className={cn(
                "flex h-6 items-center gap-1 rounded-md border border-border/40 bg-card/40 pr-1 pl-1.5 text-[10px] whitespace-nowrap text-foreground/80",
                "transition-colors duration-300 outline-none hover:text-primary focus-visible:border-primary/40 focus-visible:text-primary",
                metadata !== "remove" && "text-primary/90",
              )}
            >
              {METADATA_POLICIES[metadata].short}
              <ChevronDown className="size-3 shrink-0 opacity-60" />
            </button>
          </DropdownMenuTrigger>
        </WithTooltip>
        <DropdownMenuContent>
          <DropdownMenuRadioGroup
            value={metadata}
            onValueChange={(value) => {
              if (isMetadataPolicy(value)) onMetadataChange(value);
            }}
          >
            {METADATA_KEYS.map((key) => (
              <DropdownMenuRadioItem key={key} value={key}>
                {METADATA_POLICIES[key].label}
              </DropdownMenuRadioItem>
            ))}
          </DropdownMenuRadioGroup>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
