import { COMPRESSION_CONFIG } from "../lib/constants";

export function isAboveWarning(level: number): boolean {
  return level > COMPRESSION_CONFIG.WARNING_THRESHOLD;
}

// Hard-stop gradient for the level slider's track: filled part, then (above the threshold) the
// warning stretch, then the empty rest.
export function sliderTrackBackground(level: number): string {
  const threshold = COMPRESSION_CONFIG.WARNING_THRESHOLD;
  if (!isAboveWarning(level)) {
    return `linear-gradient(to right, var(--primary) 0%, var(--primary) ${level}%, var(--muted) ${level}%, var(--muted) 100%)`;
  }
  return (
    `linear-gradient(to right, var(--primary) 0%, var(--primary) ${threshold}%, ` +
    `var(--loading-yellow) ${threshold}%, var(--loading-yellow) ${level}%, ` +
    `var(--muted) ${level}%, var(--muted) 100%)`
  );
}
