// One streamed scan or query at a time: pages arrive over a channel and are appended with
// running totals; a run number keeps the pages of an earlier run out, and a stream bound to a
// connection drops pages asked for under another one.
import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, errorText } from "../shared/bridge";
import { queryIndexStream, queryTableStream, scanTableStream } from "../shared/commands";
import type { Row } from "../shared/cellValues";

export interface ResultRecord {
  items: Row[];
  count: number;
  scannedCount: number;
  /** The table the rows were read from: a view that has moved on to another table ignores them. */
  tableName?: string;
}

export interface StreamStats {
  totalItems: number;
  totalScanned: number;
  totalRcu: number;
  pageCount: number;
  avgPageMs: number;
  avgPageRcu: number;
  durationMs: number;
  isComplete: boolean;
}

export type StreamPageEvent =
  | { type: "pageReceived"; items: Row[]; count: number; scannedCount: number; consumedCapacity?: number | null; pageNumber: number }
  | { type: "complete"; totalItems: number; totalScanned: number; totalRcu?: number | null; avgPageMs: number; avgPageRcu: number; durationMs: number }
  | { type: "error"; message: string };

export interface ScanOptions {
  indexName?: string | null;
  pageSize?: number;
  totalLimit?: number;
  profile?: string | null;
  /** A scan run again from the history keeps its filter. */
  scanFilter?: { filterExpression?: string; expressionAttributeValues?: Record<string, unknown>; expressionAttributeNames?: Record<string, string> };
}

export interface QueryOptions extends ScanOptions {
  expressionAttributeValues?: Record<string, unknown>;
  expressionAttributeNames?: Record<string, string>;
  filterExpression?: string;
  scanIndexForward?: boolean;
  projectionExpression?: string;
}

export interface ResultStream {
  scanResults: ResultRecord | null;
  isStreaming: boolean;
  streamStats: StreamStats | null;
  error: string | null;
  startStreamingScan: (tableName: string, options?: ScanOptions) => void;
  startStreamingQuery: (tableName: string, keyConditionExpression: string, options?: QueryOptions) => void;
  cancelStream: () => void;
  clearStreamResults: () => void;
  updateItem: (predicate: (row: Row) => boolean, item: Row) => void;
  removeItem: (predicate: (row: Row) => boolean) => void;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The state after one message, or null when the message changes nothing. */
export function applyStreamMessage(
  state: { results: ResultRecord | null; stats: StreamStats | null },
  m: StreamPageEvent,
): { results: ResultRecord | null; stats: StreamStats | null; streaming: boolean; error: string | null } | null {
  if (m.type === "pageReceived") return { ...applyPages(state, [m]), streaming: true, error: null };
  if (m.type === "complete") {
    return {
      results: state.results,
      stats: {
        totalItems: num(m.totalItems),
        totalScanned: num(m.totalScanned),
        totalRcu: num(m.totalRcu),
        pageCount: state.stats ? state.stats.pageCount : 1,
        avgPageMs: num(m.avgPageMs),
        avgPageRcu: num(m.avgPageRcu),
        durationMs: num(m.durationMs),
        isComplete: true,
      },
      streaming: false,
      error: null,
    };
  }
  if (m.type === "error") return { results: state.results, stats: state.stats, streaming: false, error: m.message };
  return null;
}

type PageEvent = Extract<StreamPageEvent, { type: "pageReceived" }>;

/** Several pages at once: one copy of the rows however many pages came in. */
export function applyPages(state: { results: ResultRecord | null; stats: StreamStats | null }, pages: PageEvent[]): { results: ResultRecord | null; stats: StreamStats | null } {
  if (pages.length === 0) return state;
  const r = state.results ?? { items: [], count: 0, scannedCount: 0 };
  const s = state.stats ?? { totalItems: 0, totalScanned: 0, totalRcu: 0, pageCount: 0, avgPageMs: 0, avgPageRcu: 0, durationMs: 0, isComplete: false };
  let count = 0;
  let scanned = 0;
  let rcu = 0;
  for (const m of pages) {
    count += num(m.count);
    scanned += num(m.scannedCount);
    rcu += num(m.consumedCapacity);
  }
  return {
    results: { ...r, items: r.items.concat(...pages.map((m) => m.items ?? [])), count: r.count + count, scannedCount: r.scannedCount + scanned },
    stats: { ...s, totalItems: s.totalItems + count, totalScanned: s.totalScanned + scanned, totalRcu: s.totalRcu + rcu, pageCount: num(pages[pages.length - 1].pageNumber), isComplete: false },
  };
}

// Pages can come in much faster than a window can draw them. The first page after a quiet
// spell is shown at once; pages arriving within the next 100 ms wait and are shown together.
// A fast stream then costs a few renders a second rather than one per page, and the rows,
// counts and figures still move while it runs.
export const HOLD_MS = 100;

export function useResultStream(boundProfile?: string | null): ResultStream {
  const [scanResults, setResults] = useState<ResultRecord | null>(null);
  const [isStreaming, setStreaming] = useState(false);
  const [streamStats, setStats] = useState<StreamStats | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);
  const bound = useRef<string | null | undefined>(boundProfile);
  bound.current = boundProfile;
  // The state a message builds on, kept beside React's so pages of one tick accumulate.
  const live = useRef<{ results: ResultRecord | null; stats: StreamStats | null }>({ results: null, stats: null });

  // Pages received but not yet shown, and the pending end of the hold.
  const held = useRef<PageEvent[]>([]);
  const hold = useRef<ReturnType<typeof setTimeout> | null>(null);
  const endHold = useCallback(() => {
    if (hold.current !== null) clearTimeout(hold.current);
    hold.current = null;
  }, []);
  // The table of the run in progress; its rows carry the name.
  const table = useRef<string | undefined>(undefined);
  const flushHeld = useCallback(() => {
    if (held.current.length === 0) return false;
    const start = live.current.results ?? { items: [], count: 0, scannedCount: 0, tableName: table.current };
    const next = applyPages({ ...live.current, results: start }, held.current);
    held.current = [];
    live.current = next;
    setResults(next.results);
    setStats(next.stats);
    return true;
  }, []);
  const startHold = useCallback(() => {
    hold.current = setTimeout(() => {
      hold.current = null;
      // Pages came in meanwhile: show them and hold again.
      if (flushHeld()) startHold();
    }, HOLD_MS);
  }, [endHold, flushHeld]);
  const dropHeld = useCallback(() => {
    held.current = [];
    endHold();
  }, [endHold]);

  useEffect(() => dropHeld, [dropHeld]);

  const begin = useCallback((tableName: string): number => {
    run.current += 1;
    table.current = tableName;
    dropHeld();
    live.current = { results: null, stats: null };
    setResults(null);
    setStats(null);
    setError(null);
    setStreaming(true);
    return run.current;
  }, [dropHeld]);

  const handlerFor = useCallback(
    (r: number, connection: string | null | undefined) => (m: StreamPageEvent) => {
      if (r !== run.current) return;
      if (boundProfile !== undefined && (connection ?? null) !== (bound.current ?? null)) return;
      if (m.type === "pageReceived") {
        held.current.push(m);
        if (hold.current) return;
        flushHeld();
        setStreaming(true);
        startHold();
        return;
      }
      // The end of a run shows every page still held first.
      flushHeld();
      endHold();
      const next = applyStreamMessage(live.current, m);
      if (!next) return;
      live.current = { results: next.results, stats: next.stats };
      setResults(next.results);
      setStats(next.stats);
      setStreaming(next.streaming);
      if (next.error !== null) setError(next.error);
    },
    // A bound stream stays bound for its life; only whether it is bound matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const failed = useCallback((r: number, e: unknown) => {
    if (r !== run.current) return;
    setStreaming(false);
    setError(errorText(e));
  }, []);

  const startStreamingScan = useCallback(
    (tableName: string, o: ScanOptions = {}) => {
      const r = begin(tableName);
      const onEvent = new Channel<StreamPageEvent>(handlerFor(r, o.profile));
      scanTableStream(tableName, { indexName: o.indexName ?? undefined, ...o.scanFilter, pageSize: o.pageSize, totalLimit: o.totalLimit, onEvent }, o.profile).catch((e) => failed(r, e));
    },
    [begin, handlerFor, failed],
  );

  const startStreamingQuery = useCallback(
    (tableName: string, keyConditionExpression: string, o: QueryOptions = {}) => {
      const r = begin(tableName);
      const onEvent = new Channel<StreamPageEvent>(handlerFor(r, o.profile));
      const a = {
        expressionAttributeValues: o.expressionAttributeValues,
        expressionAttributeNames: o.expressionAttributeNames,
        filterExpression: o.filterExpression,
        scanIndexForward: o.scanIndexForward,
        pageSize: o.pageSize,
        totalLimit: o.totalLimit,
        onEvent,
      };
      const call = o.indexName ? queryIndexStream(tableName, o.indexName, keyConditionExpression, a, o.profile) : queryTableStream(tableName, keyConditionExpression, a, o.profile);
      call.catch((e) => failed(r, e));
    },
    [begin, handlerFor, failed],
  );

  const cancelStream = useCallback(() => {
    run.current += 1;
    dropHeld();
    setStreaming(false);
  }, [dropHeld]);

  const clearStreamResults = useCallback(() => {
    run.current += 1;
    dropHeld();
    live.current = { results: null, stats: null };
    setResults(null);
    setStats(null);
    setError(null);
    setStreaming(false);
  }, [dropHeld]);

  const updateItem = useCallback((predicate: (row: Row) => boolean, item: Row) => {
    flushHeld();
    const r = live.current.results;
    if (!r) return;
    const next = { ...r, items: r.items.map((row) => (predicate(row) ? item : row)) };
    live.current = { ...live.current, results: next };
    setResults(next);
  }, [flushHeld]);

  const removeItem = useCallback((predicate: (row: Row) => boolean) => {
    flushHeld();
    const r = live.current.results;
    if (!r) return;
    const items = r.items.filter((row) => !predicate(row));
    const next = { ...r, items, count: items.length };
    live.current = { ...live.current, results: next };
    setResults(next);
  }, [flushHeld]);

  return { scanResults, isStreaming, streamStats, error, startStreamingScan, startStreamingQuery, cancelStream, clearStreamResults, updateItem, removeItem };
}
