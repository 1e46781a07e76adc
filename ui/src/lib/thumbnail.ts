// Card pictures made once at card size, so that no card keeps a full-size decode of a photo. The
// shell makes them (a photo's JPEG decoded at a reduced scale, much cheaper than in full); without
// it, or where it fails, a worker scales the picture off the page's thread. The shell queues the
// requests itself, so the page sends each as its card comes.
import { cardPicture, fileUrl, isShellPresent, type FileRef } from "../bridge";
import ThumbnailWorker from "./thumbnail.worker?worker&inline";

// Short side of a card picture in CSS pixels: the widest card in a full-screen window.
const THUMBNAIL_EDGE = 256;

type Answer = { id: number; blob?: Blob; error?: string };

let worker: Worker | null | undefined;
const waiting = new Map<number, (blob: Blob | undefined) => void>();
let nextId = 1;

function canScaleHere(): boolean {
  return typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined" && worker !== null;
}

// Whether this page can make thumbnails at all; without, cards show the pictures themselves.
export function canMakeThumbnails(): boolean {
  return isShellPresent() || canScaleHere();
}

// A GIF too: its card shows the first frame still and plays the animation only under the pointer
// or the focus, since every animated card makes the web view draw frames for as long as it shows.
export function wantsThumbnail(type: string): boolean {
  return canMakeThumbnails() && type.startsWith("image/");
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

function scaleHere(source: Blob, edge: number): Promise<Blob | undefined> {
  const scaler = canScaleHere() ? thumbnailWorker() : null;
  if (!scaler) return Promise.resolve(undefined);
  const id = nextId++;
  return new Promise<Blob | undefined>((resolve) => {
    waiting.set(id, resolve);
    scaler.postMessage({ id, source, edge });
  });
}

// Why the shell's picture could not be had, for the console: a broken route shows there at once.
function fellBack(reason: unknown): undefined {
  console.warn("Card picture from the shell failed; scaling in the page instead:", reason);
  return undefined;
}

async function scaleInShell(source: FileRef, edge: number): Promise<Blob | undefined> {
  if (!isShellPresent()) return undefined;
  try {
    const picture = await cardPicture({ edge, ...source });
    return new Blob([picture as Uint8Array<ArrayBuffer>], { type: "image/webp" });
  } catch (error) {
    return fellBack(error);
  }
}

// The picture's bytes for the page's own scaler.
async function blobOf(source: FileRef): Promise<Blob | undefined> {
  try {
    const response = await fetch(fileUrl(source));
    return response.ok ? await response.blob() : undefined;
  } catch {
    return undefined;
  }
}

// An object URL of `source` (a dropped file or kept result by id) scaled down to card size, or
// undefined when it cannot be made (a picture nobody here can decode) or is no longer wanted
// once `signal` aborts. The caller owns the URL and revokes it.
export async function makeThumbnail(source: FileRef, signal?: AbortSignal): Promise<string | undefined> {
  if (signal?.aborted) return undefined;
  const edge = Math.round(THUMBNAIL_EDGE * Math.min(2, Math.max(1, globalThis.devicePixelRatio || 1)));
  let blob = await scaleInShell(source, edge);
  if (!blob && !signal?.aborted && canScaleHere()) {
    const bytes = await blobOf(source);
    if (bytes) blob = await scaleHere(bytes, edge);
  }
  if (!blob || signal?.aborted) return undefined;
  return URL.createObjectURL(blob);
}
