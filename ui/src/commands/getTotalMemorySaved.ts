import { invoke } from "../bridge";

// Bytes saved over all recorded compressions.
export function getTotalMemorySaved(): Promise<number> {
  return invoke<number>("get_total_memory_saved");
}
