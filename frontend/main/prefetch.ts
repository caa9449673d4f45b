// Keeps the native table-description cache warm: descriptions the user is likely to open next
// are asked for ahead, never twice at the same time. Answers and failures are ignored.
import { useEffect } from "react";
import { batchDescribeTables, describeTable } from "../shared/commands";

/** Descriptions being prefetched right now, shared by the whole main window. */
export const prefetchMarks = new Set<string>();

export const prefetchMark = (table: string, profile: string | null | undefined) => `${profile || "__default__"}::${table}`;

export function prefetchTableDescription(table: string, profile: string | null | undefined): void {
  const mark = prefetchMark(table, profile);
  if (prefetchMarks.has(mark)) return;
  prefetchMarks.add(mark);
  describeTable(table, profile)
    .catch(() => {})
    .finally(() => prefetchMarks.delete(mark));
}

export function prefetchTableDescriptions(tables: string[], profile: string | null | undefined): void {
  const todo = tables.filter((t) => !prefetchMarks.has(prefetchMark(t, profile)));
  if (todo.length === 0) return;
  const marks = todo.map((t) => prefetchMark(t, profile));
  marks.forEach((m) => prefetchMarks.add(m));
  batchDescribeTables(todo, profile)
    .catch(() => {})
    .finally(() => marks.forEach((m) => prefetchMarks.delete(m)));
}

const DEFAULT_INTERVAL_MS = 60_000;

/** Prefetches the recent tables at once and then every interval, while there is a profile. */
export function useRecentTablesPrefetch(profile: string | null, recentTables: string[], intervalMs?: number): void {
  const key = recentTables.join("\u0000");
  useEffect(() => {
    if (!profile || recentTables.length === 0) return;
    const tables = [...recentTables];
    prefetchTableDescriptions(tables, profile);
    const timer = setInterval(() => prefetchTableDescriptions(tables, profile), intervalMs ?? DEFAULT_INTERVAL_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profile, key, intervalMs]);
}
