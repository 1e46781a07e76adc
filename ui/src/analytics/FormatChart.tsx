import { Bar, BarChart, CartesianGrid, LabelList, ResponsiveContainer, XAxis, YAxis } from "recharts";
import type { TypeRow } from "./loadAnalytics";

const MONO = '"DM Mono", "SF Mono", monospace';

// One bar per type, in the order received; counts above the bars, no tooltip, no legend.
export function FormatChart({ rows }: { rows: TypeRow[] }) {
  return (
    <ResponsiveContainer width="100%" height="100%">
      <BarChart data={rows} margin={{ top: 20, right: 8, bottom: 6, left: 8 }} barCategoryGap="5%">
        <defs>
          <linearGradient id="warmGradient" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" style={{ stopColor: "var(--primary)" }} stopOpacity={0.3} />
            <stop offset="60%" style={{ stopColor: "var(--primary)" }} stopOpacity={0.6} />
            <stop offset="100%" style={{ stopColor: "var(--primary)" }} stopOpacity={0.9} />
          </linearGradient>
        </defs>
        <CartesianGrid vertical={false} strokeDasharray="3 3" stroke="var(--border)" strokeOpacity={0.2} />
        <XAxis
          dataKey="file_type"
          interval={0}
          tickLine={false}
          axisLine={false}
          tickMargin={6}
          tick={{ fontSize: 9, fontFamily: MONO, fontWeight: 500, fill: "var(--muted-foreground)", fillOpacity: 0.6 }}
        />
        <YAxis hide />
        {/* Drawn at once: the figures matter more than a grow-in, which also stalls wherever
            animation frames are scarce. */}
        <Bar dataKey="count" fill="url(#warmGradient)" radius={[5, 5, 0, 0]} isAnimationActive={false}>
          <LabelList
            dataKey="count"
            position="top"
            style={{ fontSize: 10, fontFamily: MONO, fontWeight: 600, fill: "var(--primary)" }}
          />
        </Bar>
      </BarChart>
    </ResponsiveContainer>
  );
}
