import { COMPRESSION_CONFIG } from "../lib/constants";
import { cn } from "../lib/cn";
import { isAboveWarning, sliderTrackBackground } from "./sliderTrack";

interface LevelControlProps {
  level: number;
  onLevelChange: (level: number) => void;
}

export function LevelControl({ level, onLevelChange }: LevelControlProps) {
  return (
    <div className="flex flex-col gap-1">
      <span className="caption text-[8px] opacity-50">Level</span>
      {/* As tall as the size and metadata fields beside it, so that the captions line up. */}
      <div className="flex h-6 items-center gap-2">
        <input
          type="range"
          aria-label="Level"
          className="slider h-1 w-24 rounded-full"
          min={COMPRESSION_CONFIG.MIN_LEVEL}
          max={COMPRESSION_CONFIG.MAX_LEVEL}
          step={1}
          value={level}
          onChange={(event) => onLevelChange(Number(event.target.value))}
          style={{ background: sliderTrackBackground(level) }}
        />
        <span
          data-testid="level-value"
          className={cn(
            "min-w-[2ch] font-serif text-sm font-medium tracking-[-0.02em] tabular-nums",
            isAboveWarning(level) ? "text-loading-yellow" : "text-primary",
          )}
        >
          {level}
        </span>
      </div>
    </div>
  );
}
