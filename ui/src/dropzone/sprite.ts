// One particle drawn once: the radial gradient of a dot, from a point 0.3 radius up and left of
// its centre, with stops at alpha x 1.2, alpha and alpha x 0.3. The sprite carries the stops
// divided by 1.2 and each copy is drawn at alpha x 1.2 (at most 0.84), which gives the same
// pixels as a gradient made for that dot.

export const SPRITE_OPACITY = 1.2;
export const SPRITE_STOPS: readonly (readonly [offset: number, opacity: number])[] = [
  [0, 1],
  [0.5, 1 / SPRITE_OPACITY],
  [1, 0.3 / SPRITE_OPACITY],
];

// Radius in device pixels of the sprite: twice the largest dot's, so scaling down stays smooth.
export function spriteRadius(size: number, pixelRatio: number): number {
  return Math.max(4, Math.ceil((size + 2) * pixelRatio * 2));
}

export function drawParticleSprite(sprite: HTMLCanvasElement, radius: number, [r, g, b]: readonly number[]): void {
  sprite.width = radius * 2;
  sprite.height = radius * 2;
  const context = sprite.getContext("2d");
  if (!context) return;
  const gradient = context.createRadialGradient(radius * 0.7, radius * 0.7, 0, radius, radius, radius);
  for (const [offset, opacity] of SPRITE_STOPS) gradient.addColorStop(offset, `rgba(${r}, ${g}, ${b}, ${opacity})`);
  context.fillStyle = gradient;
  context.beginPath();
  context.arc(radius, radius, radius, 0, Math.PI * 2);
  context.fill();
}
