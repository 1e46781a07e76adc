import {
  getAverageCompressionPercent,
  getFileTypeStats,
  getTotalCompressions,
  getTotalMemorySaved,
  type FileTypeStat,
} from "../commands";

export interface TypeRow {
  file_type: string;
  count: number;
}

export interface AnalyticsFigures {
  rows: TypeRow[];
  totalCompressions: number;
  memorySaved: number;
  averagePercent: number;
}

export const NO_FIGURES: AnalyticsFigures = { rows: [], totalCompressions: 0, memorySaved: 0, averagePercent: 0 };

// A read that fails counts as empty: the console gets the reason, the dialog never does.
async function orFallback<T>(read: () => Promise<T>, fallback: T, line: string): Promise<T> {
  try {
    return await read();
  } catch (error) {
    console.error(line, error);
    return fallback;
  }
}

// The four reads run at once. Rejects only when the received rows cannot be read as rows.
export async function loadAnalytics(): Promise<AnalyticsFigures> {
  const [stats, totalCompressions, memorySaved, averagePercent] = await Promise.all([
    orFallback<FileTypeStat[]>(getFileTypeStats, [], "Failed to get analytics stats:"),
    orFallback(getTotalCompressions, 0, "Failed to get total compressions:"),
    orFallback(getTotalMemorySaved, 0, "Failed to get total memory saved:"),
    orFallback(getAverageCompressionPercent, 0, "Failed to get average compression percent:"),
  ]);
  const rows = mergeSameType(stats.map((row) => ({ file_type: row.file_type.toUpperCase(), count: row.count })));
  return { rows, totalCompressions, memorySaved, averagePercent };
}

// The store records the format word it was given, so JPEG arrives under both "jpg" and "jpeg";
// it is one format and gets one bar. Merged counts can reorder the rows, so most used stays first.
const SAME_TYPE: Record<string, string> = { JPG: "JPEG" };

function mergeSameType(rows: TypeRow[]): TypeRow[] {
  const merged = new Map<string, number>();
  for (const row of rows) {
    const type = SAME_TYPE[row.file_type] ?? row.file_type;
    merged.set(type, (merged.get(type) ?? 0) + row.count);
  }
  if (merged.size === rows.length) return rows;
  return [...merged].map(([file_type, count]) => ({ file_type, count })).sort((a, b) => b.count - a.count);
}
