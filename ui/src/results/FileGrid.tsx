import { motion } from "motion/react";
import { memo, type KeyboardEvent } from "react";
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

// Arrow keys move the focus from card to card, by line for Up and Down; Home and End go to the
// first and the last card. Keys on the buttons inside a card are theirs.
function moveFocus(event: KeyboardEvent<HTMLDivElement>) {
  const from = event.target as HTMLElement;
  if (from.getAttribute("role") !== "row" || event.altKey || event.ctrlKey || event.metaKey) return;
  const rows = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="row"]')];
  const at = rows.indexOf(from);
  if (at < 0) return;
  const top = rows[0].getBoundingClientRect().top;
  const nextLine = rows.findIndex((row) => row.getBoundingClientRect().top !== top);
  const columns = nextLine > 0 ? nextLine : rows.length;
  const to = {
    ArrowLeft: at - 1,
    ArrowRight: at + 1,
    ArrowUp: at - columns,
    ArrowDown: at + columns,
    Home: 0,
    End: rows.length - 1,
  }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  rows[Math.min(rows.length - 1, Math.max(0, to))].focus();
}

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
      onKeyDown={moveFocus}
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
