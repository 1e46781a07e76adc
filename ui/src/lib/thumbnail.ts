// Card pictures made once at card size, so that no card keeps a full-size decode of a photo. The
// scaling runs in a worker, off the page's thread, two pictures at a time.
import { createLimiter } from "./limit";
import ThumbnailWorker from "./thumbnail.worker?worker&inline";

// Short side of a card picture in CSS pixels: the widest card in a full-screen window.
const THUMBNAIL_EDGE = 256;
const IN_FLIGHT = 2;

type Answer = { id: number; blob?: Blob; error?: string };

let worker: Worker | null | undefined;
const waiting = new Map<number, (blob: Blob | undefined) => void>();
let nextId = 1;
const limit = createLimiter(IN_FLIGHT);

// Whether this page can make thumbnails at all; without, cards show the pictures themselves.
export function canMakeThumbnails(): boolean {
  return typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined" && worker !== null;
}

// A GIF keeps its animation on the card, so it is shown as it is.
export function wantsThumbnail(type: string): boolean {
  return canMakeThumbnails() && type.startsWith("image/") && !type.toLowerCase().includes("gif");
}

function thumbnailWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    const made = new ThumbnailWorker();
    made.onmessage = ({ data }: MessageEvent<Answer>) => {
      const settle = waiting.get(data.id);
      waiting.delete(data.id);
      settle?.(data.blob);
    };
    // A worker that dies takes its requests with it; the cards fall back to the full pictures.
    made.onerror = () => {
      worker = null;
      for (const settle of waiting.values()) settle(undefined);
      waiting.clear();
    };
    worker = made;
  } catch {
    worker = null;
  }
  return worker;
}

// An object URL of `source` scaled down to card size, or undefined when it cannot be made (no
// worker, a picture the engine cannot decode) or is no longer wanted once `signal` aborts. The
// caller owns the URL and revokes it.
export function makeThumbnail(source: Blob, signal?: AbortSignal): Promise<string | undefined> {
  return limit(async () => {
    const scaler = signal?.aborted ? null : thumbnailWorker();
    if (!scaler) return undefined;
    const id = nextId++;
    const edge = Math.round(THUMBNAIL_EDGE * Math.min(2, Math.max(1, globalThis.devicePixelRatio || 1)));
    const blob = await new Promise<Blob | undefined>((resolve) => {
      waiting.set(id, resolve);
      scaler.postMessage({ id, source, edge });
    });
    if (!blob || signal?.aborted) return undefined;
    return URL.createObjectURL(blob);
  });
}
