// What an output is to be beside its level and format: its long edge and the metadata it keeps.
// The defaults (full size, nothing kept) give the outputs the program always gave.

export const LONG_EDGE = {
  MIN: 16,
  MAX: 65535,
  // The sizes offered in the size menu, largest first.
  PRESETS: [3840, 2560, 1920, 1280],
} as const;

// Key order is the order of the metadata menu; the keys are the back end's words. The bar's button
// shows the short form; the menu, and the button's name and tooltip, the whole label.
export const METADATA_POLICIES = {
  remove: { label: "Remove all", short: "Remove all" },
  keepWithoutLocation: { label: "Keep, without location", short: "Keep, no location" },
  keepAll: { label: "Keep all", short: "Keep all" },
} as const;

export type MetadataPolicy = keyof typeof METADATA_POLICIES;

export const METADATA_KEYS = Object.keys(METADATA_POLICIES) as MetadataPolicy[];

export interface OutputOptions {
  // The output's longer side in pixels; absent keeps the source's size.
  longEdge?: number;
  metadata: MetadataPolicy;
}

export const DEFAULT_OUTPUT_OPTIONS: OutputOptions = { metadata: "remove" };

export function isMetadataPolicy(value: unknown): value is MetadataPolicy {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(METADATA_POLICIES, value);
}

export function isLongEdge(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= LONG_EDGE.MIN && (value as number) <= LONG_EDGE.MAX;
}

// A typed long edge: "" is the source's size, digits within the range are that edge, anything
// else is no size at all and is refused.
export function parseLongEdge(text: string): { longEdge?: number } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === "") return {};
  const value = /^\d+$/.test(trimmed) ? Number(trimmed) : NaN;
  return isLongEdge(value) ? { longEdge: value } : { error: `${LONG_EDGE.MIN} to ${LONG_EDGE.MAX} px` };
}

// Whether a result made with `made` is what `wanted` would make. A result from before the
// options existed counts as made with the defaults.
export function sameOutputOptions(made: OutputOptions | undefined, wanted: OutputOptions): boolean {
  const a = made ?? DEFAULT_OUTPUT_OPTIONS;
  return a.longEdge === wanted.longEdge && a.metadata === wanted.metadata;
}
