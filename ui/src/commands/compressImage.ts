import { cancelCompressions as cancelInShell, invoke } from "../bridge";
import type { ConversionTarget } from "../lib/constants";
import type { MetadataPolicy } from "../lib/outputOptions";
import { toBytes, type ByteSource } from "./bytes";

export interface CompressImageRequest {
  // A path, or the id of a dropped file (see ./references).
  path?: string;
  sourceId?: string;
  // The result stays in the back end (result_id) instead of coming back as bytes.
  keepResult?: boolean;
  compressionLevel: number;
  fileId: string;
  // Left out to keep the source format.
  outputFormat?: ConversionTarget;
  // Left out for the source's size.
  longEdge?: number;
  // Left out to remove it all, as the back end does by default.
  metadata?: MetadataPolicy;
}

export interface CompressionResult {
  success: boolean;
  original_size: number;
  compressed_size: number;
  savings_bytes: number;
  savings_percent: number;
  message: string;
  // Empty when the result was kept.
  compressed_bytes: Uint8Array;
  output_format: string;
  result_id?: string;
  // Only in the answer to a call with a long edge: the picture's size before and after, upright.
  source_width?: number;
  source_height?: number;
  output_width?: number;
  output_height?: number;
}

type WireCompressionResult = Omit<CompressionResult, "compressed_bytes"> & {
  compressed_bytes?: ByteSource | null;
};

// Cards whose compressions were cancelled before their calls went out: the page holds back
// calls beyond what the back end can run at once, so these never reach it.
const cancelled = new Set<string>();
const CANCELLED = "Compression cancelled";

// Cancels the compressions of these cards that have not started: those the page still holds
// and those waiting in the back end. Their calls reject with "Compression cancelled".
export async function cancelCompressions(fileIds: string[]): Promise<void> {
  for (const id of fileIds) cancelled.add(id);
  await cancelInShell(fileIds);
}

export async function compressImage(request: CompressImageRequest): Promise<CompressionResult> {
  if (cancelled.delete(request.fileId)) throw CANCELLED;
  const args: Record<string, unknown> = {
    ...(request.sourceId !== undefined ? { sourceId: request.sourceId } : { path: request.path }),
    compressionLevel: request.compressionLevel,
    fileId: request.fileId,
  };
  if (request.keepResult) args.keepResult = true;
  if (request.outputFormat !== undefined) args.outputFormat = request.outputFormat;
  if (request.longEdge !== undefined) args.longEdge = request.longEdge;
  if (request.metadata !== undefined) args.metadata = request.metadata;
  const result = await invoke<WireCompressionResult>("compress_image", args);
  return { ...result, compressed_bytes: toBytes(result.compressed_bytes ?? []) };
}
