// A colour of the theme as the stylesheet writes it (`#rrggbb` in styles/index.css), for drawing
// code that cannot take a CSS variable; undefined where no stylesheet applies.
export function themeColor(name: `--${string}`): string | undefined {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || undefined;
}
