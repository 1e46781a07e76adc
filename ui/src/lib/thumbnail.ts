// Card pictures made once at card size, so that no card keeps a full-size decode of a photo. The
// shell makes them (a photo's JPEG decoded at a reduced scale, much cheaper than in full); without
// it, or where it fails, a worker scales the picture off the page's thread. Two at a time.
import { cardPicture, isShellPresent } from "../bridge";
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

async function scaleInShell(source: Blob, edge: number, path: string | undefined): Promise<Blob | undefined> {
  if (!isShellPresent()) return undefined;
  try {
    // A file on disk is read there; other pictures (results) travel as they are.
    const bytes = path ? undefined : new Uint8Array(await source.arrayBuffer());
    const picture = await cardPicture({ edge, path, bytes });
    return new Blob([picture as Uint8Array<ArrayBuffer>], { type: "image/webp" });
  } catch {
    return undefined;
  }
}

// An object URL of `source` (read from `path` when given: the file it came from) scaled down to
// card size, or undefined when it cannot be made (a picture nobody here can decode) or is no
// longer wanted once `signal` aborts. The caller owns the URL and revokes it.
export function makeThumbnail(source: Blob, signal?: AbortSignal, path?: string): Promise<string | undefined> {
  return limit(async () => {
    if (signal?.aborted) return undefined;
    const edge = Math.round(THUMBNAIL_EDGE * Math.min(2, Math.max(1, globalThis.devicePixelRatio || 1)));
    const blob = (await scaleInShell(source, edge, path)) ?? (signal?.aborted ? undefined : await scaleHere(source, edge));
    if (!blob || signal?.aborted) return undefined;
    return URL.createObjectURL(blob);
  });
}

// The largest short side the shell renders a picture at.
const RENDERING_EDGE = 2048;

// An object URL of `source` decoded by the back end (read from `path` when given) with its short
// side at most RENDERING_EDGE, for pictures the web view cannot show (HEIC); undefined without
// the shell or when it fails. The caller owns the URL and revokes it.
export async function makeRendering(source: Blob, path?: string): Promise<string | undefined> {
  const blob = await scaleInShell(source, RENDERING_EDGE, path);
  return blob ? URL.createObjectURL(blob) : undefined;
}
