import { Download } from "lucide-react";
import { motion } from "motion/react";

const EASE = [0.4, 0, 0.2, 1] as const;

function DecorativeLines() {
  return (
    <svg
      className="pointer-events-none absolute inset-x-0 top-0 h-32 w-full"
      preserveAspectRatio="none"
      viewBox="0 0 400 128"
      aria-hidden="true"
    >
      <line x1="0" y1="24" x2="400" y2="24" className="stroke-primary/5" strokeWidth="0.5" />
      <line x1="0" y1="72" x2="400" y2="72" className="stroke-primary/3" strokeWidth="0.5" />
      <line x1="40" y1="0" x2="64" y2="24" className="stroke-primary/8" strokeWidth="0.5" />
      <line x1="300" y1="48" x2="324" y2="72" className="stroke-primary/6" strokeWidth="0.5" />
      <line x1="352" y1="0" x2="376" y2="24" className="stroke-primary/5" strokeWidth="0.5" />
    </svg>
  );
}

export function EmptyDropPrompt() {
  return (
    <>
      <DecorativeLines />
      <div className="pointer-events-none absolute inset-x-0 bottom-6 mx-auto h-px w-24 bg-gradient-to-r from-transparent via-primary/15 to-transparent" />
      <motion.div
        className="relative flex flex-col items-center gap-10"
        initial={{ opacity: 0, y: 10 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.5, ease: EASE }}
      >
        <div className="flex flex-col items-center gap-4">
          <div className="h-px w-10 bg-gradient-to-r from-transparent via-primary/20 to-transparent" />
          <motion.div
            initial={{ scale: 0.95 }}
            animate={{ scale: 1 }}
            transition={{ delay: 0.1, duration: 0.4, ease: EASE }}
          >
            <Download className="size-7 text-muted-foreground/30" strokeWidth={0.75} />
          </motion.div>
        </div>
        <div className="flex flex-col items-center">
          <motion.h2
            className="font-serif text-2xl font-normal tracking-[-0.03em] text-foreground/70"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ delay: 0.15, duration: 0.4, ease: EASE }}
          >
            Drop files
          </motion.h2>
          <motion.div
            className="flex flex-col items-center"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ delay: 0.2, duration: 0.4, ease: EASE }}
          >
            <div className="mt-2 flex items-center gap-2">
              <span className="h-2 w-px bg-primary/20" />
              <span className="caption text-[10px] opacity-40">png · jpg · webp · avif · gif · heic</span>
              <span className="h-2 w-px bg-primary/20" />
            </div>
            <div className="mt-2 flex items-center gap-1.5 rounded-full border border-border/40 px-2.5 py-1">
              <span className="size-1 rounded-full bg-primary/30" />
              <span className="caption text-[9px] opacity-35">100% Local</span>
            </div>
          </motion.div>
        </div>
      </motion.div>
    </>
  );
}
