import { invoke } from "../bridge";

export interface FileTypeStat {
  file_type: string;
  count: number;
}

// Most frequent type first.
export function getFileTypeStats(): Promise<FileTypeStat[]> {
  return invoke<FileTypeStat[]>("get_file_type_stats");
}
