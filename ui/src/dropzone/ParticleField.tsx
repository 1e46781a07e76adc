import { useEffect, useRef } from "react";
import { cn } from "../lib/cn";
import { makeParticle, stepParticles, type Particle } from "./particles";

interface ParticleFieldProps {
  quantity?: number;
  size?: number;
  color?: string;
  centerAttraction?: number;
  className?: string;
}

const RESIZE_QUIET_MS = 200;
const ADD_INTERVAL_MS = 50;

function rgbOf(hex: string): [number, number, number] {
  const value = Number.parseInt(hex.replace("#", ""), 16);
  return Number.isNaN(value) ? [138, 135, 127] : [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// Decorative dots behind the drop area; while files are dragged over the window they stream
// into the centre and vanish there.
export function ParticleField({
  quantity = 100,
  size = 0.4,
  color = "#8a877f",
  centerAttraction = 0,
  className,
}: ParticleFieldProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // Read every frame, so a change of attraction takes effect without a new set-up.
  const attractionRef = useRef(centerAttraction);
  attractionRef.current = centerAttraction;
  const sizeRef = useRef(size);
  sizeRef.current = size;

  useEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!container || !canvas || !context) return;

    const [r, g, b] = rgbOf(color);
    let particles: Particle[] = [];
    let field = { width: 0, height: 0 };
    let lastAddition = 0;
    let frame = 0;
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;

    const setUp = () => {
      field = { width: container.clientWidth, height: container.clientHeight };
      const ratio = window.devicePixelRatio || 1;
      canvas.width = field.width * ratio;
      canvas.height = field.height * ratio;
      canvas.style.width = `${field.width}px`;
      canvas.style.height = `${field.height}px`;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      particles = Array.from({ length: quantity }, () => makeParticle(sizeRef.current, field, false));
    };

    const draw = (p: Particle) => {
      const gradient = context.createRadialGradient(p.x - p.radius * 0.3, p.y - p.radius * 0.3, 0, p.x, p.y, p.radius);
      gradient.addColorStop(0, `rgba(${r}, ${g}, ${b}, ${Math.min(1, p.alpha * 1.2)})`);
      gradient.addColorStop(0.5, `rgba(${r}, ${g}, ${b}, ${p.alpha})`);
      gradient.addColorStop(1, `rgba(${r}, ${g}, ${b}, ${p.alpha * 0.3})`);
      context.fillStyle = gradient;
      context.beginPath();
      context.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
      context.fill();
    };

    const tick = (now: number) => {
      context.clearRect(0, 0, field.width, field.height);
      const attraction = attractionRef.current;
      stepParticles(particles, field, sizeRef.current, attraction).forEach(draw);
      if (attraction > 0 && particles.length < quantity * 1.5 && now - lastAddition > ADD_INTERVAL_MS) {
        particles.push(makeParticle(sizeRef.current, field, true));
        lastAddition = now;
      }
      frame = requestAnimationFrame(tick);
    };

    const onResize = () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(setUp, RESIZE_QUIET_MS);
    };

    setUp();
    frame = requestAnimationFrame(tick);
    window.addEventListener("resize", onResize);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(resizeTimer);
      window.removeEventListener("resize", onResize);
    };
  }, [color, quantity]);

  return (
    <div ref={containerRef} className={cn("pointer-events-none", className)} aria-hidden="true">
      <canvas ref={canvasRef} className="block" />
    </div>
  );
}
