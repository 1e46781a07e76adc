import { motion } from "motion/react";
import { CARD_CONFIG } from "../lib/constants";
import type { FileEntry } from "../queue/types";
import { FileCard } from "./FileCard";

interface FileGridProps {
  files: FileEntry[];
  onRemove: (id: string) => void;
}

const COLUMN = `minmax(max(${CARD_CONFIG.MIN_CARD_WIDTH}px, min(${CARD_CONFIG.MAX_CARD_WIDTH}px, 20%)), 1fr)`;
const EASE = [0.4, 0, 0.2, 1] as const;

// The wrappers re-render with the list, so the others slide when a card comes or goes, while
// each memoised card inside redraws only for its own entry.
export function FileGrid({ files, onRemove }: FileGridProps) {
  if (files.length === 0) return null;
  return (
    <div className="relative grid w-full gap-1.5" style={{ gridTemplateColumns: `repeat(auto-fill, ${COLUMN})` }}>
      {files.map((entry) => (
        <motion.div
          key={entry.id}
          layout="position"
          initial={{ opacity: 0, y: 8 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.35, ease: EASE }}
        >
          <FileCard
            id={entry.id}
            fileName={entry.file.name}
            fileType={entry.file.type}
            preview={entry.preview}
            originalSize={entry.originalSize}
            compressedSize={entry.compressedSize}
            status={entry.status}
            savingsPercent={entry.savingsPercent}
            errorMessage={entry.errorMessage}
            compressedData={entry.compressedData}
            compressedFileName={entry.compressedFileName}
            originalFormat={entry.originalFormat}
            convertedFormat={entry.convertedFormat}
            compressedAtLevel={entry.compressedAtLevel}
            onRemove={onRemove}
          />
        </motion.div>
      ))}
    </div>
  );
}
