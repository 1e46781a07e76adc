import { useEffect, useRef } from "react";
import { cn } from "../lib/cn";
import { makeParticle, stepParticles, type FieldSize, type Particle } from "./particles";

interface ParticleFieldProps {
  quantity?: number;
  size?: number;
  color?: string;
  centerAttraction?: number;
  // Stands the dots still where they are.
  paused?: boolean;
  className?: string;
}

const RESIZE_QUIET_MS = 200;
const ADD_INTERVAL_MS = 50;
const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function rgbOf(hex: string): [number, number, number] {
  const value = Number.parseInt(hex.replace("#", ""), 16);
  return Number.isNaN(value) ? [138, 135, 127] : [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// The host sets `--ambient-motion: off` where each drawn frame costs the processor dearly (a web
// view drawing without a GPU). There the dots move only while files are dragged over them, when
// their motion says something; otherwise they stand still.
function ambientMotionOff(): boolean {
  return getComputedStyle(document.documentElement).getPropertyValue("--ambient-motion").trim() === "off";
}

function prefersReducedMotion(): MediaQueryList | undefined {
  return typeof window.matchMedia === "function" ? window.matchMedia(REDUCED_MOTION) : undefined;
}

// A dot's gradient, made once for the dot's life around the origin and moved to the dot by the
// transform: a radial gradient from a point 0.3 radius up and left of the centre, with stops at
// alpha x 1.2, alpha and alpha x 0.3. (Copies of one bitmap with drawImage look the same but
// brought down WebKit's web process under software rendering.)
function dotGradient(context: CanvasRenderingContext2D, p: Particle, [r, g, b]: readonly number[]): CanvasGradient {
  const gradient = context.createRadialGradient(-p.radius * 0.3, -p.radius * 0.3, 0, 0, 0, p.radius);
  gradient.addColorStop(0, `rgba(${r}, ${g}, ${b}, ${Math.min(1, p.alpha * 1.2)})`);
  gradient.addColorStop(0.5, `rgba(${r}, ${g}, ${b}, ${p.alpha})`);
  gradient.addColorStop(1, `rgba(${r}, ${g}, ${b}, ${p.alpha * 0.3})`);
  return gradient;
}

// Decorative dots behind the drop area; while files are dragged over the window they stream
// into the centre and vanish there. No dot makes a fresh gradient per frame. The loop runs only
// while the page is visible, motion is welcome and the field is not paused (and, where the host
// turns ambient motion off, while files are dragged over); otherwise it stands still.
export function ParticleField({
  quantity = 100,
  size = 0.4,
  color = "#8a877f",
  centerAttraction = 0,
  paused = false,
  className,
}: ParticleFieldProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // Read every frame, so a change of attraction takes effect without a new set-up.
  const attractionRef = useRef(centerAttraction);
  attractionRef.current = centerAttraction;
  const sizeRef = useRef(size);
  sizeRef.current = size;
  const pausedRef = useRef(paused);
  pausedRef.current = paused;
  // The running loop's check of whether to go on, for a change of `paused`.
  const updateRef = useRef<() => void>(undefined);

  useEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!container || !canvas || !context) return;

    const rgb = rgbOf(color);
    // Each dot's gradient, kept while the dot lives (dots move; their radius and alpha stay).
    let gradients = new WeakMap<Particle, CanvasGradient>();
    let ratio = 1;
    let particles: Particle[] = [];
    let field: FieldSize = { width: 0, height: 0 };
    let ready = false;
    let lastAddition = 0;
    let frame = 0;
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const motion = prefersReducedMotion();
    const onlyWhenAttracting = ambientMotionOff();

    const draw = (shown: readonly Particle[]) => {
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, field.width, field.height);
      for (const p of shown) {
        let gradient = gradients.get(p);
        if (!gradient) {
          gradient = dotGradient(context, p, rgb);
          gradients.set(p, gradient);
        }
        context.setTransform(ratio, 0, 0, ratio, p.x * ratio, p.y * ratio);
        context.fillStyle = gradient;
        context.beginPath();
        context.arc(0, 0, p.radius, 0, Math.PI * 2);
        context.fill();
      }
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
    };

    const setUp = () => {
      field = { width: container.clientWidth, height: container.clientHeight };
      ratio = window.devicePixelRatio || 1;
      canvas.width = Math.round(field.width * ratio);
      canvas.height = Math.round(field.height * ratio);
      canvas.style.width = `${field.width}px`;
      canvas.style.height = `${field.height}px`;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      gradients = new WeakMap();
      particles = Array.from({ length: quantity }, () => makeParticle(sizeRef.current, field, false));
      ready = true;
      // A still field shows its dots all the same.
      if (!frame) draw(particles);
    };

    const tick = (now: number) => {
      const attraction = attractionRef.current;
      draw(stepParticles(particles, field, sizeRef.current, attraction));
      if (attraction > 0 && particles.length < quantity * 1.5 && now - lastAddition > ADD_INTERVAL_MS) {
        particles.push(makeParticle(sizeRef.current, field, true));
        lastAddition = now;
      }
      frame = requestAnimationFrame(tick);
    };

    const shouldRun = () =>
      ready &&
      !pausedRef.current &&
      document.visibilityState !== "hidden" &&
      !motion?.matches &&
      (!onlyWhenAttracting || attractionRef.current > 0);
    const update = () => {
      const run = shouldRun();
      if (run && !frame) frame = requestAnimationFrame(tick);
      if (!run && frame) {
        cancelAnimationFrame(frame);
        frame = 0;
      }
      container.dataset.animating = String(run);
    };

    // Sized from the container itself, once it has its size after the layout around it settled
    // (the settings bar comes in after the first paint); later changes wait for a quiet spell.
    const observer = new ResizeObserver(() => {
      if (!ready) {
        setUp();
        update();
        updateRef.current = update;
        return;
      }
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(setUp, RESIZE_QUIET_MS);
    });
    observer.observe(container);
    document.addEventListener("visibilitychange", update);
    motion?.addEventListener("change", update);
    return () => {
      updateRef.current = undefined;
      cancelAnimationFrame(frame);
      clearTimeout(resizeTimer);
      observer.disconnect();
      document.removeEventListener("visibilitychange", update);
      motion?.removeEventListener("change", update);
    };
  }, [color, quantity]);

  const attracting = centerAttraction > 0;
  useEffect(() => updateRef.current?.(), [paused, attracting]);

  return (
    <div ref={containerRef} className={cn("pointer-events-none", className)} aria-hidden="true">
      <canvas ref={canvasRef} className="block" />
    </div>
  );
}
