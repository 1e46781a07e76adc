import { invoke } from "../bridge";

export function getAverageCompressionPercent(): Promise<number> {
  return invoke<number>("get_average_compression_percent");
}
