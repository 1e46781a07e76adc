import type { FileEntry, FileStatus } from "../queue/types";
import type { FileCardProps } from "./FileCard";

// A card's inputs written flat, the way tests state them.
export type CardFields = Omit<FileEntry, "file" | "status"> & {
  fileName: string;
  fileType: string;
  status?: FileStatus;
  onRemove?: (id: string) => void;
};

export function cardProps({ fileName, fileType, status = "idle", onRemove = () => {}, ...rest }: CardFields): FileCardProps {
  const file = { name: fileName, type: fileType, size: 0, lastModified: 0, sourceId: `s-${rest.id}` };
  return { entry: { file, status, ...rest }, onRemove };
}
