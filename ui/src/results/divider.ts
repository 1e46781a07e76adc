// Where the comparison divider stands, in percent of the picture's width, for a pointer at
// `clientX`. Pointers beyond the picture pin it to an edge; a picture with no width yet gives
// no position, so the divider stays where it is.
export function dividerPosition(clientX: number, left: number, width: number): number | undefined {
  if (!(width > 0)) return undefined;
  const percent = ((clientX - left) / width) * 100;
  return Math.min(100, Math.max(0, percent));
}

// The source layer keeps the part left of the divider.
export function sourceClip(position: number): string {
  return `inset(0 ${100 - position}% 0 0)`;
}
