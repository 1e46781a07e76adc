import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { COMPRESSION_CONFIG, type TargetFormat } from "../lib/constants";
import {
  DEFAULT_OUTPUT_OPTIONS,
  isLongEdge,
  isMetadataPolicy,
  type MetadataPolicy,
  type OutputOptions,
} from "../lib/outputOptions";

export interface CompressionSettings {
  compressionLevel: number;
  targetFormat: TargetFormat;
  outputOptions: OutputOptions;
  setCompressionLevel: (level: number) => void;
  setTargetFormat: (format: TargetFormat) => void;
  // Nothing: the source's size. A value outside the allowed range is ignored.
  setLongEdge: (longEdge: number | undefined) => void;
  setMetadata: (policy: MetadataPolicy) => void;
}

const CompressionContext = createContext<CompressionSettings | null>(null);

export const LONG_EDGE_KEY = "pixmint.longEdge";
export const METADATA_KEY = "pixmint.metadata";

// A photo's size and what it tells about its owner are choices people make once; the level and
// target are set per batch and start from the defaults with every launch.
export function readStoredOutputOptions(): OutputOptions {
  try {
    const edge = Number(localStorage.getItem(LONG_EDGE_KEY));
    const metadata = localStorage.getItem(METADATA_KEY);
    return {
      ...(isLongEdge(edge) ? { longEdge: edge } : {}),
      metadata: isMetadataPolicy(metadata) ? metadata : DEFAULT_OUTPUT_OPTIONS.metadata,
    };
  } catch {
    return DEFAULT_OUTPUT_OPTIONS;
  }
}

function store(key: string, value: string | undefined): void {
  try {
    if (value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Not remembered; the choice still holds for this window.
  }
}

export function CompressionProvider({ children }: { children: ReactNode }) {
  const [compressionLevel, setCompressionLevel] = useState<number>(COMPRESSION_CONFIG.DEFAULT_LEVEL);
  const [targetFormat, setTargetFormat] = useState<TargetFormat>("original");
  const [outputOptions, setOutputOptions] = useState<OutputOptions>(readStoredOutputOptions);

  const setLongEdge = useCallback((longEdge: number | undefined) => {
    if (longEdge !== undefined && !isLongEdge(longEdge)) return;
    store(LONG_EDGE_KEY, longEdge === undefined ? undefined : String(longEdge));
    setOutputOptions(({ metadata }) => ({ ...(longEdge === undefined ? {} : { longEdge }), metadata }));
  }, []);

  const setMetadata = useCallback((metadata: MetadataPolicy) => {
    store(METADATA_KEY, metadata);
    setOutputOptions((previous) => ({ ...previous, metadata }));
  }, []);

  const value = useMemo(
    () => ({
      compressionLevel,
      targetFormat,
      outputOptions,
      setCompressionLevel,
      setTargetFormat,
      setLongEdge,
      setMetadata,
    }),
    [compressionLevel, targetFormat, outputOptions, setLongEdge, setMetadata],
  );
  return <CompressionContext.Provider value={value}>{children}</CompressionContext.Provider>;
}

export function useCompression(): CompressionSettings {
  const settings = useContext(CompressionContext);
  if (!settings) throw new Error("useCompression must be used within CompressionProvider");
  return settings;
}
