import { invoke } from "../bridge";

export function getTotalCompressions(): Promise<number> {
  return invoke<number>("get_total_compressions");
}
