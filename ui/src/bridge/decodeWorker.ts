// Large replies are parsed off the page's thread. A photo's bytes arrive as tens of MB of JSON,
// and parsing that in place would hold the page for a good part of a second. The worker is built
// from the parser's own source text (no separate file to serve or bundle), takes the reply's bytes
// without a copy and hands back the value with its byte arrays' buffers, again without a copy.
import { decodeJson, makeJsonDecoder } from "./wire";

// Replies smaller than this are parsed in place: the hand-over would cost more than it saves.
export const OFF_THREAD_MIN_BYTES = 256 * 1024;

type Answer = { id: number; value?: unknown; error?: string };

// Requests: {id, bytes} parses bytes.
const SOURCE = `"use strict";
const decode = (${makeJsonDecoder.toString()})();
onmessage = ({ data }) => {
  const { id, bytes } = data;
  try {
    const made = [];
    const value = decode(bytes, made);
    postMessage({ id, value }, made.map((b) => b.buffer));
  } catch (e) {
    postMessage({ id, error: String((e && e.message) || e) });
  }
};`;

let worker: Worker | null | undefined;
const waiting = new Map<number, (answer: Answer) => void>();
let nextId = 1;

function decodeWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined" || typeof Blob === "undefined" || typeof URL.createObjectURL !== "function") {
    return worker;
  }
  try {
    const url = URL.createObjectURL(new Blob([SOURCE], { type: "text/javascript" }));
    const made = new Worker(url);
    URL.revokeObjectURL(url);
    made.onmessage = ({ data }: MessageEvent<Answer>) => {
      const settle = waiting.get(data.id);
      waiting.delete(data.id);
      settle?.(data);
    };
    // A worker that dies takes its requests with it (their bytes went with them); later replies
    // are parsed in place.
    made.onerror = (event) => {
      event.preventDefault?.();
      worker = null;
      for (const settle of waiting.values()) settle({ id: 0, error: `the reply reader stopped: ${event.message}` });
      waiting.clear();
    };
    worker = made;
  } catch {
    worker = null;
  }
  return worker;
}

function inPlace(bytes: Uint8Array): Promise<unknown> {
  try {
    return Promise.resolve(decodeJson(bytes));
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

function answer(reader: Worker, id: number, message: object, transfer: Transferable[] = []): Promise<unknown> {
  return new Promise((resolve, reject) => {
    waiting.set(id, (a) => (a.error === undefined ? resolve(a.value) : reject(a.error)));
    reader.postMessage(message, transfer);
  });
}

// The JSON value of bytes, with byte arrays as Uint8Array. Large ones are parsed in the worker,
// which takes bytes over (the caller must not use them afterwards); rejects with a SyntaxError's
// message or the worker's failure.
export function decodeLarge(bytes: Uint8Array): Promise<unknown> {
  const reader = bytes.length >= OFF_THREAD_MIN_BYTES ? decodeWorker() : null;
  if (!reader) return inPlace(bytes);
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  const id = nextId++;
  return answer(reader, id, { id, bytes }, whole ? [bytes.buffer as ArrayBuffer] : []);
}

// A reply of `size` UTF-8 bytes that arrives as pieces of text, each with its offset. Each piece
// is written into one buffer as it comes (a few ms a piece on the page's thread), and the whole
// buffer goes to the worker without a copy: handing the texts themselves to the worker would
// copy every byte twice more.
export interface PieceReader {
  add(at: number, text: string): void;
  finish(): Promise<unknown>;
  cancel(): void;
}

export function readPieces(size: number): PieceReader {
  const out = new Uint8Array(size);
  const encoder = new TextEncoder();
  return {
    add: (at, text) => void (at <= size && encoder.encodeInto(text, out.subarray(at))),
    finish: () => decodeLarge(out),
    cancel: () => {},
  };
}
