import { useCallback } from "react";
import { compressImage } from "../commands";
import { createBatcher } from "../lib/batch";
import { mapLimited } from "../lib/limit";
import type { ConversionTarget, TargetFormat } from "../lib/constants";
import { DEFAULT_OUTPUT_OPTIONS, type OutputOptions } from "../lib/outputOptions";
import { isConversionTarget } from "../lib/format";
import type { FileEntry, FileEntryPatch } from "../queue/types";
import {
  FAILURE_TEXT,
  errorText,
  needsCompression,
  needsConversion,
  needsConversionBack,
  requestFor,
  successPatch,
  type Operation,
} from "./plan";

// Answers that land within this many ms of the last applied one wait and are applied together.
const RESULT_BATCH_MS = 100;

// Calls in flight at once: a few more than the back end runs side by side, so that it never
// waits for the next call. The others wait in the page, where their cards stand still: every
// spinning card costs the web view frames, and without a GPU each frame costs the processor
// that the compressions need.
export const IN_FLIGHT = Math.min(16, (globalThis.navigator?.hardwareConcurrency || 2) + 2);

export interface CompressionServiceInput {
  files: FileEntry[];
  compressionLevel: number;
  targetFormat: TargetFormat;
  // Size and metadata; the defaults when left out.
  outputOptions?: OutputOptions;
  onFileUpdate: (id: string, patch: FileEntryPatch) => void;
  // Many patches at once, when the list can take them in one pass.
  onFilesUpdate?: (patches: readonly (readonly [string, FileEntryPatch])[]) => void;
}

export interface CompressionService {
  compressImages: () => Promise<void>;
  convertImages: (format?: TargetFormat) => Promise<void>;
  convertBackToOriginal: () => Promise<void>;
}

export function useCompressionService({
  files,
  compressionLevel,
  targetFormat,
  outputOptions = DEFAULT_OUTPUT_OPTIONS,
  onFileUpdate,
  onFilesUpdate,
}: CompressionServiceInput): CompressionService {
  const updateAll = useCallback(
    (patches: readonly (readonly [string, FileEntryPatch])[]) => {
      if (onFilesUpdate) onFilesUpdate(patches);
      else for (const [id, patch] of patches) onFileUpdate(id, patch);
    },
    [onFileUpdate, onFilesUpdate],
  );

  // Level, target and options are captured here, when the operation starts; later changes do
  // not reach calls already made.
  const run = useCallback(
    async (operation: Operation, eligible: FileEntry[], format?: ConversionTarget) => {
      if (eligible.length === 0) return;
      const level = compressionLevel;
      const target = targetFormat;
      const options = outputOptions;
      // Every entry is marked before any call starts, so the bar locks at once.
      updateAll(eligible.map((entry, k) => [entry.id, { status: "processing", waiting: k >= IN_FLIGHT }] as const));
      // Outcomes reach the list in groups: hundreds of answers make a few renders, not hundreds.
      const outcomes = createBatcher<[string, FileEntryPatch]>(updateAll, RESULT_BATCH_MS);
      const settle = (id: string, patch: FileEntryPatch) => outcomes.push([id, patch]);
      // Calls that go out later than the first ones: their cards stop waiting, a few at a time.
      const starts = createBatcher<string>((ready) => {
        updateAll(ready.map((id) => [id, { waiting: false }] as const));
      }, RESULT_BATCH_MS);

      const one = async (entry: FileEntry, index: number) => {
        const request = requestFor(operation, entry, level, target, format, options);
        if ("error" in request) {
          settle(entry.id, { status: "error", errorMessage: request.error });
          return;
        }
        if (index >= IN_FLIGHT) starts.push(entry.id);
        try {
          // The result stays in the back end; the page holds its id.
          const result = await compressImage({ sourceId: entry.file.sourceId, keepResult: true, fileId: entry.id, ...request });
          if (result.success && result.result_id) {
            settle(entry.id, successPatch(operation, entry, request, result, level));
          } else {
            settle(entry.id, { status: "error", errorMessage: FAILURE_TEXT[operation] });
          }
        } catch (error) {
          settle(entry.id, { status: "error", errorMessage: errorText(error) });
        }
      };
      await mapLimited(eligible, IN_FLIGHT, one);
      starts.flush();
      outcomes.flush();
    },
    [compressionLevel, targetFormat, outputOptions, updateAll],
  );

  const compressImages = useCallback(
    () =>
      run(
        "compress",
        files.filter((entry) => needsCompression(entry, compressionLevel, targetFormat, outputOptions)),
      ),
    [run, files, compressionLevel, targetFormat, outputOptions],
  );

  const convertImages = useCallback(
    async (format?: TargetFormat) => {
      const chosen = format ?? targetFormat;
      if (!isConversionTarget(chosen)) return;
      await run("convert", files.filter((entry) => needsConversion(entry, chosen, outputOptions)), chosen);
    },
    [run, files, targetFormat, outputOptions],
  );

  const convertBackToOriginal = useCallback(
    () => run("convertBack", files.filter(needsConversionBack)),
    [run, files],
  );

  return { compressImages, convertImages, convertBackToOriginal };
}
