import { REQUESTED_FORMATS } from "./outputFormats.generated";

export const COMPRESSION_CONFIG = {
  DEFAULT_LEVEL: 75,
  MIN_LEVEL: 0,
  MAX_LEVEL: 100,
  // Levels above this paint the slider and the level number in the warning colour.
  WARNING_THRESHOLD: 75,
} as const;

export const CARD_CONFIG = {
  MIN_CARD_WIDTH: 125,
  MAX_CARD_WIDTH: 135,
} as const;

export const ACCEPTED_TYPES = {
  IMAGES: ["image/jpeg", "image/jpg", "image/png", "image/webp", "image/avif", "image/gif", "image/heic", "image/heif"],
} as const;

// Put in by the build from the project's one version (vite.config.ts).
declare const __PIXMINT_VERSION__: string;
export const APP_VERSION = __PIXMINT_VERSION__;

// Key order is the order of the format menu; the formats come from the back end's table.
export const OUTPUT_FORMATS = {
  original: { label: "None", extension: "" },
  ...REQUESTED_FORMATS,
} as const;

export type TargetFormat = keyof typeof OUTPUT_FORMATS;

// Keys that name a real output format; `original` never reaches the back end.
export type ConversionTarget = Exclude<TargetFormat, "original">;

export const TARGET_FORMATS = Object.keys(OUTPUT_FORMATS) as TargetFormat[];
