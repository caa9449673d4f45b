// The footer under the grid: what ran, how much came back, the run's figures, the last run of
// this table, the scan limit and the staged documents.
import { useEffect, useRef, useState } from "react";
import { Button } from "../shared/controls";
import type { StreamStats } from "./useResultStream";

/** How often the time of the last run is written again. */
export const LAST_RUN_REFRESH_MS = 30_000;

export function formatRelativeTime(ms: number, now = Date.now()): string {
  if (!Number.isFinite(ms)) return "—";
  const s = (now - ms) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(ms).toLocaleString(undefined, { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export interface ResultsFooterProps {
  mode: "scan" | "query";
  streaming: boolean;
  count: number;
  scannedCount: number;
  stats: StreamStats | null;
  lastRunAt: number | null;
  scanLimit: number;
  onEditScanLimit: () => void;
  mappingName?: string | null;
  onClearMapping?: () => void;
  stagedCount: number;
  viewingStaged?: boolean;
  onViewStaged?: () => void;
  onWriteStaged?: () => void;
}

export function ResultsFooter(p: ResultsFooterProps) {
  const ref = useRef<HTMLElement>(null);
  const [width, setWidth] = useState(1200);
  const [windowWidth, setWindowWidth] = useState(typeof window === "undefined" ? 1200 : window.innerWidth);
  const [, tick] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, []);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), LAST_RUN_REFRESH_MS);
    return () => clearInterval(t);
  }, []);
  const s = p.stats;
  const done = !!s && s.isComplete;
  return (
    <footer ref={ref} aria-label="Query metadata" className="flex shrink-0 items-center gap-3 border-t border-slate-200 bg-slate-50 px-3 py-1 text-xs text-slate-600 dark:border-slate-700 dark:bg-slate-800/70 dark:text-slate-300">
      <span className="rounded bg-slate-200 px-1.5 py-px font-semibold dark:bg-slate-700">{p.mode === "query" ? "Query" : "Scan"}</span>
      {p.streaming && <span title="Streaming..." className="h-2 w-2 animate-pulse rounded-full bg-teal-500" />}
      <span data-testid="footer-returned">{`${p.count} returned`}</span>
      <span>{`${p.scannedCount} scanned`}</span>
      {done && width >= 900 && (
        <>
          <span className="text-slate-400">|</span>
          <span data-testid="footer-pages">{`${s.pageCount} ${s.pageCount === 1 ? "page" : "pages"}`}</span>
          <span>{`avg ${s.avgPageMs.toFixed(0)}ms/page`}</span>
          {s.avgPageRcu > 0 && <span>{`${s.avgPageRcu.toFixed(1)} RCU/page`}</span>}
        </>
      )}
      {done && windowWidth >= 640 && (
        <>
          <span className="text-slate-400">|</span>
          <span>{`${s.durationMs}ms`}</span>
          {s.totalRcu > 0 && <span>{`${s.totalRcu.toFixed(1)} RCU`}</span>}
        </>
      )}
      <span className="flex-1" />
      {p.mappingName !== undefined && p.mappingName !== null && (
        <span className="flex items-center gap-1 rounded bg-amber-100 px-1.5 text-amber-800 dark:bg-amber-900/50 dark:text-amber-200">
          {p.mappingName || "Temp mapping"}
          <button type="button" className="underline" onClick={p.onClearMapping}>Clear mapping</button>
        </span>
      )}
      {!p.streaming && p.lastRunAt !== null && <span data-testid="footer-last-run">{`Last ${p.mode} ${formatRelativeTime(p.lastRunAt)}`}</span>}
      <button type="button" title="Click to edit in Settings" onClick={p.onEditScanLimit} className="rounded px-1 hover:bg-slate-200 dark:hover:bg-slate-700">
        {`Scan Limit: ${p.scanLimit}`}
      </button>
      {p.stagedCount > 0 && p.onViewStaged && p.onWriteStaged && (
        <>
          <Button inline size="xs" onClick={p.onViewStaged}>{p.viewingStaged ? "Back to table" : "View staged"}</Button>
          <Button inline size="xs" color="green" onClick={p.onWriteStaged}>{`Write ${p.stagedCount}`}</Button>
        </>
      )}
    </footer>
  );
}
