import { invoke } from "../bridge";
import type { ConversionTarget } from "../lib/constants";
import { toBytes, type ByteSource } from "./bytes";

export interface CompressImageRequest {
  path: string;
  compressionLevel: number;
  fileId: string;
  // Left out to keep the source format.
  outputFormat?: ConversionTarget;
}

export interface CompressionResult {
  success: boolean;
  original_size: number;
  compressed_size: number;
  savings_bytes: number;
  savings_percent: number;
  message: string;
  compressed_bytes: Uint8Array;
  output_format: string;
}

type WireCompressionResult = Omit<CompressionResult, "compressed_bytes"> & {
  compressed_bytes?: ByteSource | null;
};

export async function compressImage(request: CompressImageRequest): Promise<CompressionResult> {
  const args: Record<string, unknown> = {
    path: request.path,
    compressionLevel: request.compressionLevel,
    fileId: request.fileId,
  };
  if (request.outputFormat !== undefined) args.outputFormat = request.outputFormat;
  const result = await invoke<WireCompressionResult>("compress_image", args);
  return { ...result, compressed_bytes: toBytes(result.compressed_bytes ?? []) };
}
