import { invoke } from "../bridge";
import { toBytes, type ByteSource } from "./bytes";

export async function readFile(path: string): Promise<Uint8Array> {
  return toBytes(await invoke<ByteSource>("read_file", { path }));
}
