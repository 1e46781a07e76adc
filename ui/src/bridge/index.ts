// The page's only door to the shell. The shell puts `window.__PIXMINT__` into the page before
// the page's script runs (the presence check and the event subscription); commands and the
// drag-out go out as POST requests to our own scheme and come back as one JSON reply or one
// error text. Byte sequences travel as JSON arrays both ways, written and read by ./wire; large
// replies are read a piece at a time, so the page's thread is never held for long.
import { mapLimited } from "../lib/limit";
import { argsBody, type Body, jsonReader, parseJson, rawBody, wholeBody } from "./wire";

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  // ids: the shell's name for each path, which the page refers to it by (see commands/references).
  | { type: "drop"; paths: string[]; ids?: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export interface ShellWindow {
  onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<() => void>;
}

interface ShellHost {
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __PIXMINT__?: ShellHost;
    webkit?: { messageHandlers?: { pixmint?: MessageHandler } };
  }
}

const ORIGIN = "pixmint://localhost";
const DRAG_DROP_EVENT = "drag-drop";
const NOT_IN_SHELL = "Not running inside the Pixmint shell";

function host(): ShellHost | undefined {
  return typeof window === "undefined" ? undefined : window.__PIXMINT__;
}

export function isShellPresent(): boolean {
  return host() !== undefined;
}

export function getCurrentWindow(): ShellWindow {
  if (!isShellPresent()) throw new Error(NOT_IN_SHELL);
  return { onDragDropEvent: (handler) => listen<DragDropEvent>(DRAG_DROP_EVENT, handler) };
}

const NO_BODY = new Uint8Array(0);

// Large texts are read this much at a time, each step a task of its own.
const STEP = 1 << 20;

function parseText(text: string): unknown {
  try {
    return parseJson(text);
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

async function parseInSteps(text: string): Promise<unknown> {
  if (text.length <= STEP) return parseText(text);
  const reader = jsonReader(text.length);
  try {
    for (let at = 0; at < text.length; at += STEP) {
      if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      reader.push(text.slice(at, at + STEP));
    }
    return reader.end();
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

// Bodies larger than this go ahead in pieces, each a request of its own, and the request names
// them (?upload=): the web view copies a request's body several times on its way, and pieces
// of a MiB do that in the processor's cache, several at once.
const UPLOAD_MIN = 2 << 20;
const UPLOAD_PIECE = 1 << 20;
const UPLOADS_IN_FLIGHT = 4;
let nextUpload = 1;

// Sends body ahead in pieces, each written as a lane asks for it; the query that names it.
async function upload(body: Body): Promise<string> {
  const id = String(nextUpload++);
  const pieces = body.pieces(UPLOAD_PIECE)[Symbol.iterator]();
  let length = 0;
  let failed = false;
  const lane = async () => {
    while (!failed) {
      const next = pieces.next();
      if (next.done) return;
      const at = length;
      length += next.value.length;
      try {
        const response = await fetch(`${ORIGIN}/shell/upload?id=${id}&at=${at}&size=${body.bound}`, {
          method: "POST",
          body: next.value as BodyInit,
        });
        const text = await response.text();
        if (!response.ok) throw String(parseText(text));
      } catch (e) {
        failed = true;
        throw e;
      }
    }
  };
  await Promise.all(Array.from({ length: UPLOADS_IN_FLIGHT }, lane));
  return `upload=${id}&length=${length}`;
}

// One request; resolves with the reply's value, rejects with the error text.
async function post(path: string, body: Body): Promise<unknown> {
  let response: Response;
  let text: string;
  try {
    let bytes: Uint8Array = NO_BODY;
    if (body.bound > UPLOAD_MIN) path += `${path.includes("?") ? "&" : "?"}${await upload(body)}`;
    else bytes = wholeBody(body);
    response = await fetch(`${ORIGIN}${path}`, { method: "POST", body: bytes as BodyInit });
    text = await response.text();
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  let value: unknown;
  try {
    value = await parseInSteps(text);
  } catch (e) {
    // A failure that is not JSON (say, from the web view itself): its text is the message.
    if (!response.ok) throw text;
    throw e;
  }
  if (!response.ok) throw typeof value === "string" ? value : JSON.stringify(value);
  return value;
}

// Requests larger than this go as a request body (fast for large bodies); smaller ones as a
// script message, whose reply crosses as one text or, when large, a few large pieces.
const MESSAGE_BODY_LIMIT = 64 * 1024;


// Pieces of a large reply asked for at once.
const PIECES_IN_FLIGHT = 6;
const PIECE = /^(\d+):/;

async function send(handler: MessageHandler, message: Record<string, string>): Promise<string> {
  try {
    return String(await handler.postMessage(message));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

// The value of the large reply `ticket` (`size` UTF-8 bytes), read from its pieces as they
// come. Each answer is "<offset>:" and the piece's text; anything else is the shell's error
// ("0" and its JSON text). Pieces may answer out of order; each is read once those before it
// have been, so a piece's parse overlaps the shell's work on the next ones.
async function collect(handler: MessageHandler, ticket: string, size: number, count: number): Promise<unknown> {
  const reader = jsonReader(size);
  const early = new Map<number, string>();
  let next = 0;
  await mapLimited(Array.from({ length: count }, (_, k) => k), PIECES_IN_FLIGHT, async (k) => {
    const piece = await send(handler, { r: ticket, k: String(k) });
    const head = PIECE.exec(piece);
    if (!head || Number(head[1]) > size) {
      throw piece[0] === "0" ? String(parseText(piece.slice(1))) : `bad reply piece ${k}`;
    }
    early.set(k, piece.slice(head[0].length));
    for (let text = early.get(next); text !== undefined; text = early.get(next)) {
      early.delete(next++);
      try {
        reader.push(text);
      } catch (e) {
        throw e instanceof Error ? e.message : String(e);
      }
    }
  });
  try {
    return reader.end();
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

// The shell's message road: the reply is one text, "1" (value) or "0" (error) and the JSON,
// or "2" (value) or "3" (error) and "<ticket> <bytes> <pieces>" for a large reply, fetched in
// pieces.
async function message(handler: MessageHandler, command: string, body: Uint8Array): Promise<unknown> {
  const text = await send(handler, { c: command, b: new TextDecoder().decode(body) });
  const kind = text[0];
  let value: unknown;
  if (kind === "2" || kind === "3") {
    const [ticket, size, count] = text.slice(1).split(" ").map(Number);
    if (!(Number.isSafeInteger(size) && size >= 0 && Number.isSafeInteger(count) && count >= 0)) throw `bad reply: ${text}`;
    value = await collect(handler, String(ticket), size, count);
  } else {
    value = parseText(text.slice(1));
  }
  if (kind !== "1" && kind !== "2") throw typeof value === "string" ? value : JSON.stringify(value);
  return value;
}

// Calls a back-end command; arrays of bytes in the reply arrive as Uint8Array.
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const handler = typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.pixmint;
  const body = argsBody(args);
  if (handler && body.bound <= MESSAGE_BODY_LIMIT) return message(handler, command, wholeBody(body)) as Promise<T>;
  return post(`/invoke/${encodeURIComponent(command)}`, body) as Promise<T>;
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = host();
  if (!shell) throw new Error(NOT_IN_SHELL);
  return shell.listen(event, (payload) => handler(payload as T));
}

// Starts a native drag of the files in item, showing the picture at icon (the first item
// when icon is empty). Call it while the mouse button is still down; it settles when the
// drag ends, dropped or not, and rejects when the drag could not start.
export async function startDrag(options: { item: string[]; icon: string }): Promise<void> {
  await post("/shell/start_drag", argsBody({ item: options.item, icon: options.icon }));
}

// Drops the compressions of these cards that have not started yet (removed cards, a cleared
// list); their calls reject with "Compression cancelled". Running ones finish as usual.
export async function cancelCompressions(fileIds: string[]): Promise<void> {
  if (fileIds.length === 0) return;
  await post("/shell/cancel", argsBody({ fileIds }));
}

// Opens the system's folder chooser; the chosen folder's path, or null when the user cancelled.
// The native folder chooser, titled for the action and opening on `start` when that folder
// still exists (else the Pictures folder); resolves with the folder, or null when cancelled.
export async function chooseFolder(options: { title?: string; start?: string } = {}): Promise<string | null> {
  // Each value encoded whole (a space as %20): the shell reads the query as written.
  const query = [`title=${encodeURIComponent(options.title ?? "")}`, `start=${encodeURIComponent(options.start ?? "")}`];
  const reply = (await post(`/shell/choose_folder?${query.join("&")}`, rawBody(NO_BODY))) as { folder: string | null };
  return reply.folder;
}

// A dropped file (source) or a kept result, by the id the shell gave it.
export type FileRef = { source: string } | { result: string };

function refQuery(ref: FileRef): Record<string, string> {
  return "source" in ref ? { source: ref.source } : { result: ref.result };
}

// The URL of a dropped file or a kept result as it is on disk: the web view reads it from the
// shell only when something shows it.
export function fileUrl(ref: FileRef): string {
  return `${ORIGIN}/file?${new URLSearchParams(refQuery(ref))}`;
}

// Writes a kept result (or bytes) into folder under name, never over an existing file (a clash
// gets a numbered name); with mtimeSource, the file takes that dropped file's modification time.
// Resolves with where it landed, rejects with "Failed to save {name}: {reason}".
export async function saveFile(options: {
  folder: string;
  name: string;
  result?: string;
  bytes?: Uint8Array;
  mtimeSource?: string;
}): Promise<{ path: string; bytes: number }> {
  const query = new URLSearchParams({
    folder: options.folder,
    name: options.name,
    ...(options.result ? { result: options.result } : {}),
    ...(options.mtimeSource ? { mtime: options.mtimeSource } : {}),
  });
  return (await post(`/shell/save_file?${query}`, rawBody(options.bytes ?? NO_BODY))) as { path: string; bytes: number };
}

// A card-size picture (WebP bytes) with its short side `edge` pixels long, made by the shell
// from a dropped file or a kept result (a binary GET), or from `bytes`; rejects with the reason
// when it cannot be made.
export async function cardPicture(options: { edge: number } & (FileRef | { bytes: Uint8Array })): Promise<Uint8Array> {
  if (!("bytes" in options)) {
    const query = new URLSearchParams({ edge: String(options.edge), ...refQuery(options) });
    let response: Response;
    try {
      response = await fetch(`${ORIGIN}/shell/card_picture?${query}`);
      if (response.ok) return new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
    const text = await response.text();
    let reason: unknown = text;
    try {
      reason = parseJson(text);
    } catch {
      // not JSON: its text is the reason
    }
    throw typeof reason === "string" ? reason : text;
  }
  const query = new URLSearchParams({ edge: String(options.edge) });
  const value = await post(`/shell/card_picture?${query}`, rawBody(options.bytes));
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw "bad card picture reply";
}
