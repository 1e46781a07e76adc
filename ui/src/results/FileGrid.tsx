import { CARD_CONFIG } from "../lib/constants";
import type { FileEntry } from "../queue/types";
import { FileCard } from "./FileCard";

interface FileGridProps {
  files: FileEntry[];
  onRemove: (id: string) => void;
}

const COLUMN = `minmax(max(${CARD_CONFIG.MIN_CARD_WIDTH}px, min(${CARD_CONFIG.MAX_CARD_WIDTH}px, 20%)), 1fr)`;

export function FileGrid({ files, onRemove }: FileGridProps) {
  if (files.length === 0) return null;
  return (
    <div className="relative grid w-full gap-1.5" style={{ gridTemplateColumns: `repeat(auto-fill, ${COLUMN})` }}>
      {files.map((entry) => (
        <FileCard key={entry.id} entry={entry} onRemove={onRemove} />
      ))}
    </div>
  );
}
