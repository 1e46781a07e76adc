// The name a result carries out of the window: "-compressed" goes in front of the extension, so
// the user's original is never overwritten by a drop into its own folder.
export function dragName(compressedFileName: string): string {
  const dot = compressedFileName.lastIndexOf(".");
  if (dot <= 0) return `${compressedFileName}-compressed`;
  return `${compressedFileName.slice(0, dot)}-compressed${compressedFileName.slice(dot)}`;
}

// A saving reads "-43%", a result that grew "+5%", no change "0%".
export function savingsText(percent: number): string {
  const sign = percent > 0 ? "-" : percent < 0 ? "+" : "";
  return `${sign}${Math.round(Math.abs(percent))}%`;
}
