// A stand-in for the shell, swapped in for the bridge module with
//   vi.mock("<path>/bridge", () => import("<path>/test/fakeBridge"));
// Tests script command answers on `shell` and fire window drag-and-drop events through it.
import type { DragDropEvent, ShellWindow } from "../bridge";

type CommandHandler = (args: Record<string, unknown>) => unknown;

type SaveOptions = { folder: string; name: string; result: string; mtimeSource?: string };

export type FileRef = { source: string } | { result: string };

export function fileUrl(ref: FileRef): string {
  return "source" in ref ? `pixmint://localhost/file?source=${ref.source}` : `pixmint://localhost/file?result=${ref.result}`;
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export const shell = {
  present: true,
  subscribeFails: false,
  commands: new Map<string, CommandHandler>(),
  calls: [] as Call[],
  handlers: new Set<(event: DragDropEvent) => void>(),
  drags: [] as { item: string[]; icon: string }[],
  cancelled: [] as string[][],
  cancelFails: false,
  // The folder the chooser answers; null is a cancel.
  chosenFolder: null as string | null,
  // Each save answers from this, given the call; a throw is the save's error text.
  saveFile: (options: SaveOptions) => ({ path: `${options.folder}/${options.name}`, bytes: 3 }) as { path: string; bytes: number },
  saves: [] as SaveOptions[],
  // Each card picture answers from this; a throw is the shell's refusal.
  cardPicture: (() => new Uint8Array([82, 73, 70, 70])) as (options: { edge: number } & FileRef) => Uint8Array,
  choosers: [] as { title?: string; start?: string }[],

  reset() {
    this.present = true;
    this.subscribeFails = false;
    this.commands.clear();
    this.calls = [];
    this.handlers.clear();
    this.drags = [];
    this.cancelled = [];
    this.cancelFails = false;
    this.chosenFolder = null;
    this.saveFile = (options) => ({ path: `${options.folder}/${options.name}`, bytes: 3 });
    this.cardPicture = () => new Uint8Array([82, 73, 70, 70]);
    this.saves = [];
    this.choosers = [];
  },

  on(command: string, handler: CommandHandler) {
    this.commands.set(command, handler);
  },

  emit(event: DragDropEvent) {
    for (const handler of [...this.handlers]) handler(event);
  },

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  },
};

export function isShellPresent(): boolean {
  return shell.present;
}

export function getCurrentWindow(): ShellWindow {
  if (!shell.present) throw new Error("Not running inside the Pixmint shell");
  return {
    async onDragDropEvent(handler) {
      if (shell.subscribeFails) throw new Error("subscription refused");
      shell.handlers.add(handler);
      return () => shell.handlers.delete(handler);
    },
  };
}

// Like the real bridge: rejects with the command's error text.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  shell.calls.push({ command, args });
  const handler = shell.commands.get(command);
  if (!handler) throw `unknown command ${command}`;
  return (await handler(args)) as T;
}

export async function listen<T>(_event: string, _handler: (payload: T) => void): Promise<() => void> {
  return () => {};
}

export async function startDrag(options: { item: string[]; icon: string }): Promise<void> {
  shell.drags.push(options);
}

export async function cancelCompressions(fileIds: string[]): Promise<void> {
  if (fileIds.length === 0) return;
  shell.cancelled.push(fileIds);
  if (shell.cancelFails) throw "cancel refused";
}

export async function chooseFolder(options: { title?: string; start?: string } = {}): Promise<string | null> {
  shell.choosers.push(options);
  return shell.chosenFolder;
}

export async function saveFile(options: SaveOptions): Promise<{ path: string; bytes: number }> {
  shell.saves.push(options);
  return shell.saveFile(options);
}

export async function cardPicture(options: { edge: number } & FileRef): Promise<Uint8Array> {
  return shell.cardPicture(options);
}

// A promise with its settle functions outside, to hold answers back until a test lets them go.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
