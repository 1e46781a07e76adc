// The particle field's model: plain data and one step per animation frame, kept apart from the
// canvas so it can be reasoned about (and driven) without one.

export interface Particle {
  x: number;
  y: number;
  radius: number;
  alpha: number;
  dx: number;
  dy: number;
  disappearDistance: number;
}

export interface FieldSize {
  width: number;
  height: number;
}

export type Random = () => number;

export function makeParticle(size: number, field: FieldSize, attracting: boolean, random: Random = Math.random): Particle {
  let x = random() * field.width;
  let y = random() * field.height;
  // While attracting, half the newcomers enter from just outside an edge.
  if (attracting && random() < 0.5) {
    const edge = Math.floor(random() * 4);
    if (edge === 0) [x, y] = [random() * field.width, -10];
    else if (edge === 1) [x, y] = [field.width + 10, random() * field.height];
    else if (edge === 2) [x, y] = [random() * field.width, field.height + 10];
    else [x, y] = [-10, random() * field.height];
  }
  return {
    x,
    y,
    radius: random() * 2 + size,
    alpha: random() * 0.5 + 0.2,
    dx: (random() - 0.5) * 0.5,
    dy: (random() - 0.5) * 0.5,
    disappearDistance: random() * 70 + 30,
  };
}

function hasLeft(p: Particle, field: FieldSize): boolean {
  return p.x < -p.radius || p.x > field.width + p.radius || p.y < -p.radius || p.y > field.height + p.radius;
}

// Moves every particle one frame and replaces the ones that vanished or left; returns the
// particles to draw this frame (in drawing order).
export function stepParticles(
  particles: Particle[],
  field: FieldSize,
  size: number,
  attraction: number,
  random: Random = Math.random,
): Particle[] {
  const attracting = attraction > 0;
  const cx = field.width / 2;
  const cy = field.height / 2;
  const drawn: Particle[] = [];
  for (let i = particles.length - 1; i >= 0; i--) {
    const p = particles[i];
    if (attracting) {
      const distX = cx - p.x;
      const distY = cy - p.y;
      const distance = Math.hypot(distX, distY);
      if (distance < p.disappearDistance) {
        particles.splice(i, 1);
        particles.push(makeParticle(size, field, true, random));
        continue;
      }
      if (distance > 1) {
        p.x += (distX / distance) * attraction * 0.5;
        p.y += (distY / distance) * attraction * 0.5;
      }
    } else {
      p.x += p.dx;
      p.y += p.dy;
    }
    drawn.push(p);
    if (hasLeft(p, field)) particles[i] = makeParticle(size, field, attracting, random);
  }
  return drawn;
}
