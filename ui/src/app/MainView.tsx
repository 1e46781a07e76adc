import { useCallback, useDeferredValue } from "react";
import { AnalyticsDialog } from "../analytics/AnalyticsDialog";
import { useCompression } from "../compression/CompressionProvider";
import { useCompressionService } from "../compression/useCompressionService";
import { DropZone } from "../dropzone/DropZone";
import type { TargetFormat } from "../lib/constants";
import { useDragDropIntake } from "../queue/useDragDropIntake";
import { useFileQueue } from "../queue/useFileQueue";
import { BatchActions } from "../results/BatchActions";
import { CardSelectionProvider } from "../results/CardSelection";
import { FileGrid } from "../results/FileGrid";
import { ResultsAnnouncer } from "../results/ResultsAnnouncer";
import { SettingsBar } from "../settings/SettingsBar";

export function MainView() {
  const { files, addFiles, removeFile, removeFiles, updateFile, updateFiles, clearAllFiles } = useFileQueue();
  const { hasShell, isReading, notice } = useDragDropIntake(addFiles);
  const { compressionLevel, targetFormat, outputOptions } = useCompression();
  const { compressImages, convertImages, convertBackToOriginal } = useCompressionService({
    files,
    compressionLevel,
    targetFormat,
    outputOptions,
    onFileUpdate: updateFile,
    onFilesUpdate: updateFiles,
  });

  // The cards follow the list in interruptible renders, so that hundreds of them coming in or
  // changing at once never hold the page's thread for long; the bar follows it at once.
  const shownFiles = useDeferredValue(files);
  const isProcessing = files.some((entry) => entry.status === "processing");
  const isBusy = isProcessing || isReading || files.some((entry) => entry.status === "loading");
  const hasFiles = files.length > 0;

  const onCompress = useCallback(() => {
    if (isProcessing || !hasFiles) return;
    void compressImages();
  }, [isProcessing, hasFiles, compressImages]);

  const onConvert = useCallback(
    (format: TargetFormat) => {
      if (isProcessing || !hasFiles) return;
      void (format === "original" ? convertBackToOriginal() : convertImages(format));
    },
    [isProcessing, hasFiles, convertBackToOriginal, convertImages],
  );

  return (
    <CardSelectionProvider files={files} onRemove={removeFiles}>
    <main className="relative isolate h-screen w-full overflow-hidden text-foreground">
      <div className="absolute inset-0 -z-10 bg-background" />
      <ResultsAnnouncer files={files} />
      <div className="flex h-full flex-col p-4">
        <DropZone isEmpty={shownFiles.length === 0} isBusy={isBusy}>
          <FileGrid files={shownFiles} onRemove={removeFile} />
        </DropZone>
        {notice && (
          <p role="status" data-testid="drop-notice" className="pt-2 text-center text-xs text-muted-foreground">
            {notice}
          </p>
        )}
        {hasShell && (
          <div className="-mb-2 flex flex-col">
            <SettingsBar
              isProcessing={isProcessing}
              hasFiles={hasFiles}
              files={files}
              onCompress={onCompress}
              onConvert={onConvert}
              onClearAll={clearAllFiles}
              BatchActions={BatchActions}
              AnalyticsDialog={AnalyticsDialog}
            />
          </div>
        )}
      </div>
    </main>
    </CardSelectionProvider>
  );
}
