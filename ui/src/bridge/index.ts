// The page's only door to the shell. The shell injects `window.__PIXMINT__` before the page's
// script runs; commands go out as POST requests to our own scheme and answer with one JSON reply
// or one error text.

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export interface ShellWindow {
  onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<() => void>;
}

interface ShellHost {
  listen?: (event: string, handler: (payload: unknown) => void) => () => void;
}

declare global {
  interface Window {
    __PIXMINT__?: ShellHost;
  }
}

const ENDPOINT = "pixmint://localhost";
const DRAG_DROP_EVENT = "drag-drop";

function host(): ShellHost | undefined {
  return typeof window === "undefined" ? undefined : window.__PIXMINT__;
}

export function isShellPresent(): boolean {
  return host() !== undefined;
}

export function getCurrentWindow(): ShellWindow {
  if (!isShellPresent()) throw new Error("Not running inside the Pixmint shell");
  return {
    onDragDropEvent: (handler) => listen<DragDropEvent>(DRAG_DROP_EVENT, handler),
  };
}

// Byte buffers travel as JSON arrays of numbers.
function bytesAsArrays(_key: string, value: unknown): unknown {
  return value instanceof Uint8Array ? Array.from(value) : value;
}

async function post<T>(url: string, args: Record<string, unknown> | undefined): Promise<T> {
  let response: Response;
  try {
    response = await fetch(url, { method: "POST", body: JSON.stringify(args ?? {}, bytesAsArrays) });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  if (!response.ok) throw errorText(await response.text());
  return (await response.json()) as T;
}

// A failed command answers with its error text as a JSON string.
function errorText(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "string") return parsed;
  } catch {
    // Not JSON: the text itself is the message.
  }
  return body;
}

// Rejects with the command's error text.
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return post<T>(`${ENDPOINT}/invoke/${command}`, args);
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = host();
  if (!shell?.listen) throw new Error("Not running inside the Pixmint shell");
  return shell.listen(event, (payload) => handler(payload as T));
}

export async function startDrag(options: { item: string[]; icon: string }): Promise<void> {
  await post<unknown>(`${ENDPOINT}/shell/start_drag`, options);
}
