// The page's only door to the shell. The shell puts `window.__PIXMINT__` into the page before
// the page's script runs (the presence check and the event subscription); commands and the
// drag-out go out as POST requests to our own scheme and come back as one JSON reply or one
// error text. Image bytes stay in the shell: the page refers to files and results by id, and
// pictures come as binary answers to GET requests.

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

declare global {
  interface Window {
    __PIXMINT__?: ShellHost;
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

// Byte sequences go as JSON arrays of numbers, as the commands take them.
function bytesAsArrays(_key: string, value: unknown): unknown {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  return value;
}

// The JSON object of args; keys whose value is undefined are left out.
export function encodeArgs(args?: Record<string, unknown>): string {
  return JSON.stringify(args ?? {}, bytesAsArrays);
}

// One request; resolves with the reply's value, rejects with the error text.
async function post(path: string, body: BodyInit | null = null): Promise<unknown> {
  let response: Response;
  let text: string;
  try {
    response = await fetch(`${ORIGIN}${path}`, { method: "POST", body });
    text = await response.text();
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    // A failure that is not JSON (say, from the web view itself): its text is the message.
    if (!response.ok) throw text;
    throw e instanceof Error ? e.message : String(e);
  }
  if (!response.ok) throw typeof value === "string" ? value : JSON.stringify(value);
  return value;
}

// Calls a back-end command; byte sequences in the reply arrive as arrays of numbers, which the
// command's wrapper turns into bytes.
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return post(`/invoke/${encodeURIComponent(command)}`, encodeArgs(args)) as Promise<T>;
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
  await post("/shell/start_drag", encodeArgs({ item: options.item, icon: options.icon }));
}

// Drops the compressions of these cards that have not started yet (removed cards, a cleared
// list); their calls reject with "Compression cancelled". Running ones finish as usual.
export async function cancelCompressions(fileIds: string[]): Promise<void> {
  if (fileIds.length === 0) return;
  await post("/shell/cancel", encodeArgs({ fileIds }));
}

// Opens the system's folder chooser; the chosen folder's path, or null when the user cancelled.
// The native folder chooser, titled for the action and opening on `start` when that folder
// still exists (else the Pictures folder); resolves with the folder, or null when cancelled.
export async function chooseFolder(options: { title?: string; start?: string } = {}): Promise<string | null> {
  // Each value encoded whole (a space as %20): the shell reads the query as written.
  const query = [`title=${encodeURIComponent(options.title ?? "")}`, `start=${encodeURIComponent(options.start ?? "")}`];
  const reply = (await post(`/shell/choose_folder?${query.join("&")}`)) as { folder: string | null };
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

// Writes a kept result into folder under name, never over an existing file (a clash gets a
// numbered name); with mtimeSource, the file takes that dropped file's modification time.
// Resolves with where it landed, rejects with "Failed to save {name}: {reason}".
export async function saveFile(options: {
  folder: string;
  name: string;
  result: string;
  mtimeSource?: string;
}): Promise<{ path: string; bytes: number }> {
  const query = new URLSearchParams({
    folder: options.folder,
    name: options.name,
    result: options.result,
    ...(options.mtimeSource ? { mtime: options.mtimeSource } : {}),
  });
  return (await post(`/shell/save_file?${query}`)) as { path: string; bytes: number };
}

// A card-size picture (WebP bytes) with its short side `edge` pixels long, made by the shell
// from a dropped file or a kept result (a binary GET); rejects with the reason when it cannot be
// made.
export async function cardPicture(options: { edge: number } & FileRef): Promise<Uint8Array> {
  const { edge, ...ref } = options;
  const query = new URLSearchParams({ edge: String(edge), ...refQuery(ref as FileRef) });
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
    reason = JSON.parse(text);
  } catch {
    // not JSON: its text is the reason
  }
  throw typeof reason === "string" ? reason : text;
}
