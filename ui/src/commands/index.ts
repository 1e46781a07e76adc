export { readFile } from "./readFile";
export { prepareDragFile, prepareResultDrag } from "./prepareDragFile";
export { probeSources, releaseResults, type SourceProbe } from "./references";
export { cancelCompressions, compressImage, type CompressImageRequest, type CompressionResult } from "./compressImage";
export { getFileTypeStats, type FileTypeStat } from "./getFileTypeStats";
export { getTotalCompressions } from "./getTotalCompressions";
export { getTotalMemorySaved } from "./getTotalMemorySaved";
export { getAverageCompressionPercent } from "./getAverageCompressionPercent";
