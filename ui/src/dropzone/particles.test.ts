import { describe, expect, it } from "vitest";
import { makeParticle, stepParticles, type Particle } from "./particles";

const field = { width: 200, height: 100 };

function particle(x: number, y: number, extra: Partial<Particle> = {}): Particle {
  return { x, y, radius: 1, alpha: 0.5, dx: 0.2, dy: -0.1, disappearDistance: 30, ...extra };
}

// Cycles through fixed values so placements are predictable.
function sequence(...values: number[]) {
  let i = 0;
  return () => values[i++ % values.length];
}

describe("particle field", () => {
  it("makes particles inside, or just outside an edge while attracting", () => {
    const p = makeParticle(0.6, field, false, sequence(0.5));
    expect([p.x, p.y, p.radius, p.alpha, p.dx, p.dy, p.disappearDistance]).toEqual([100, 50, 1.6, 0.45, 0, 0, 65]);
    // x, y, then "from an edge?" (< 0.5), then edge 1 (right), then its y.
    const fromRight = makeParticle(0.6, field, true, sequence(0.1, 0.1, 0.2, 0.3, 0.7));
    expect([fromRight.x, fromRight.y]).toEqual([210, 70]);
  });

  it("drifts without attraction and pulls towards the centre with it", () => {
    const drifting = [particle(10, 10)];
    stepParticles(drifting, field, 0.6, 0);
    expect([drifting[0].x, drifting[0].y]).toEqual([10.2, 9.9]);

    const pulled = [particle(100, 0)];
    stepParticles(pulled, field, 0.6, 6);
    expect([pulled[0].x, pulled[0].y]).toEqual([100, 3]);
  });

  it("replaces particles that reach the centre or leave the canvas", () => {
    const particles = [particle(105, 50), particle(150, 50), particle(-5, 50)];
    const drawn = stepParticles(particles, field, 0.6, 6, sequence(0.9));
    expect(particles).toHaveLength(3);
    // The one at the centre vanished undrawn; the one outside was drawn, then replaced.
    expect(drawn).toHaveLength(2);
    expect(particles.some((p) => p.x === 105)).toBe(false);
    expect(particles.some((p) => p.x < 0)).toBe(false);
  });
});
