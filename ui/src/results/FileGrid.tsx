import { motion } from "motion/react";
import { memo } from "react";
import { CARD_CONFIG } from "../lib/constants";
import type { FileEntry } from "../queue/types";
import { useSelectedCards, useSelectionActions } from "./CardSelection";
import { FileCard } from "./FileCard";
import type { ClickModifiers } from "./selection";

interface FileGridProps {
  files: FileEntry[];
  onRemove: (id: string) => void;
}

const COLUMN = `minmax(max(${CARD_CONFIG.MIN_CARD_WIDTH}px, min(${CARD_CONFIG.MAX_CARD_WIDTH}px, 20%)), 1fr)`;
// Cards off screen are not laid out or painted; the browser keeps their last size once seen.
const OFF_SCREEN = { contentVisibility: "auto", containIntrinsicSize: "auto 220px" } as const;

interface GridItemProps {
  entry: FileEntry;
  onRemove: (id: string) => void;
  selected: boolean;
  onSelect: (id: string, mods: ClickModifiers) => void;
  // Changes whenever cards come or go, so that every card then measures itself and slides.
  membership: string;
}

// Redraws only for its own entry or when the set of cards changes; a result landing on one card
// leaves the others (and their layout measurements) alone. The entrance is a CSS animation, which
// costs the script nothing per frame and nothing at all for cards off screen.
const GridItem = memo(function GridItem({ entry, onRemove, selected, onSelect, membership }: GridItemProps) {
  return (
    <motion.div
      layout="position"
      layoutDependency={membership}
      className="animate-in fade-in slide-in-from-bottom-2 duration-350 ease-[cubic-bezier(0.4,0,0.2,1)]"
      style={OFF_SCREEN}
    >
      <FileCard entry={entry} selected={selected} onRemove={onRemove} onSelect={onSelect} />
    </motion.div>
  );
});

export function FileGrid({ files, onRemove }: FileGridProps) {
  const selected = useSelectedCards();
  const { select } = useSelectionActions();
  if (files.length === 0) return null;
  // Ids are unique and never reused, so the count and the ends tell whether the set changed.
  const membership = `${files.length}:${files[0].id}:${files[files.length - 1].id}`;
  return (
    <div
      role="grid"
      aria-label="Results"
      aria-multiselectable="true"
      className="relative grid w-full gap-1.5"
      style={{ gridTemplateColumns: `repeat(auto-fill, ${COLUMN})` }}
    >
      {files.map((entry) => (
        <GridItem
          key={entry.id}
          entry={entry}
          onRemove={onRemove}
          selected={selected.has(entry.id)}
          onSelect={select}
          membership={membership}
        />
      ))}
    </div>
  );
}
