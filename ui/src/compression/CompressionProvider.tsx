import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { COMPRESSION_CONFIG, type TargetFormat } from "../lib/constants";

export interface CompressionSettings {
  compressionLevel: number;
  targetFormat: TargetFormat;
  setCompressionLevel: (level: number) => void;
  setTargetFormat: (format: TargetFormat) => void;
}

const CompressionContext = createContext<CompressionSettings | null>(null);

// Settings live only while the window is open; every launch starts from the defaults.
export function CompressionProvider({ children }: { children: ReactNode }) {
  const [compressionLevel, setCompressionLevel] = useState<number>(COMPRESSION_CONFIG.DEFAULT_LEVEL);
  const [targetFormat, setTargetFormat] = useState<TargetFormat>("original");
  const value = useMemo(
    () => ({ compressionLevel, targetFormat, setCompressionLevel, setTargetFormat }),
    [compressionLevel, targetFormat],
  );
  return <CompressionContext.Provider value={value}>{children}</CompressionContext.Provider>;
}

export function useCompression(): CompressionSettings {
  const settings = useContext(CompressionContext);
  if (!settings) throw new Error("useCompression must be used within CompressionProvider");
  return settings;
}
