// Which attribute columns a table view knows and which of them the user shows, per connection
// and table, with a choice of its own for each secondary index queried. Stored through the
// per-profile state; a burst of changes is written once, 300 ms after the last.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getColumnSets, mergeKnownColumns, saveColumnSets } from "../shared/commands";
import type { Row } from "../shared/cellValues";
import { extendsRows } from "./gridModel";

export interface ColumnScope {
  knownColumns: string[];
  visibleColumns: string[];
}

export interface TableColumnSets extends ColumnScope {
  indexes: Record<string, ColumnScope>;
}

/** What "Select None" stores: one empty name, which the grid skips, so only key columns show. */
export const NO_COLUMNS: readonly string[] = [""];
export const SAVE_DELAY_MS = 300;

export const LOAD_FAILED = "Failed to load column sets:";
export const SAVE_FAILED = "Failed to save column sets:";
export const MERGE_FAILED = "Failed to merge known columns:";
export const RELOAD_FAILED = "Failed to reload column sets:";

export const emptyColumnSets = (): TableColumnSets => ({ knownColumns: [], visibleColumns: [], indexes: {} });

const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** A stored value read leniently: lists of names only, indexes as far as they are readable. */
export function readColumnSets(v: unknown): TableColumnSets {
  if (!v || typeof v !== "object" || Array.isArray(v)) return emptyColumnSets();
  const o = v as Record<string, unknown>;
  const indexes: Record<string, ColumnScope> = {};
  if (o.indexes && typeof o.indexes === "object" && !Array.isArray(o.indexes)) {
    for (const [name, entry] of Object.entries(o.indexes as Record<string, unknown>)) {
      const e = entry && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
      indexes[name] = { knownColumns: names(e.knownColumns), visibleColumns: names(e.visibleColumns) };
    }
  }
  return { knownColumns: names(o.knownColumns), visibleColumns: names(o.visibleColumns), indexes };
}

/** The scope in use: a query on a secondary index has its own; everything else is the table's. */
export const scopeIndex = (mode: "scan" | "query", indexName: string | null | undefined): string | null => (mode === "query" && indexName ? indexName : null);

export function scopeOf(record: TableColumnSets, index: string | null): ColumnScope {
  if (index === null) return record;
  return record.indexes[index] ?? { knownColumns: [], visibleColumns: [] };
}

/** The record with the visible list written into one scope (an index entry made when missing). */
export function withVisible(record: TableColumnSets, index: string | null, visible: string[]): TableColumnSets {
  if (index === null) return { ...record, visibleColumns: visible };
  const entry = record.indexes[index] ?? { knownColumns: [], visibleColumns: [] };
  return { ...record, indexes: { ...record.indexes, [index]: { ...entry, visibleColumns: visible } } };
}

const withoutKeys = (list: string[], keys: string[]) => (keys.length === 0 ? list : list.filter((c) => !keys.includes(c)));

/** The names that have a value other than null in some row; grown a page at a time. */
function useColumnsWithValues(rows: Row[]): Set<string> {
  const seen = useRef<{ rows: Row[]; names: Set<string> }>({ rows: [], names: new Set() });
  return useMemo(() => {
    const c = seen.current;
    if (c.rows === rows) return c.names;
    const appended = extendsRows(c.rows, rows);
    let out = appended ? c.names : new Set<string>();
    for (let i = appended ? c.rows.length : 0; i < rows.length; i++) {
      const r = rows[i];
      for (const k in r) if (r[k] !== null && r[k] !== undefined && !out.has(k)) {
        if (out === c.names) out = new Set(out);
        out.add(k);
      }
    }
    seen.current = { rows, names: out };
    return out;
  }, [rows]);
}

export interface ColumnSetsInput {
  profile: string | null;
  tableName: string;
  mode: "scan" | "query";
  /** The selected key choice's index name; null or absent for the table's own key. */
  indexName: string | null | undefined;
  keyColumns: string[];
  /** The rows shown (staged documents merged in). */
  rows: Row[];
}

export interface ColumnSets {
  visibleColumns: string[];
  setVisibleColumns: (columns: string[]) => void;
  knownColumns: string[];
  columnsWithData: string[];
  columnsWithoutData: string[];
  toggleColumn: (name: string) => void;
  selectAll: () => void;
  selectNone: () => void;
  mergeDiscoveredColumns: (names: string[]) => void;
  reload: () => void;
  isInitialized: boolean;
}

export function useColumnSets({ profile, tableName, mode, indexName, keyColumns, rows }: ColumnSetsInput): ColumnSets {
  const [record, setRecord] = useState<TableColumnSets | null>(null);
  const [visible, setVisible] = useState<string[]>([]);
  const [isInitialized, setInitialized] = useState(false);
  const loadSeq = useRef(0);
  const owner = useRef<{ profile: string | null; tableName: string } | null>(null);
  const index = scopeIndex(mode, indexName);

  // What the debounced save and late answers read: always the newest values.
  const latest = useRef({ profile, tableName, index, record, visible });
  latest.current = { profile, tableName, index, record, visible };
  // The user's newest choice not yet written, with the scope it was made in.
  const pending = useRef<{ profile: string; tableName: string; index: string | null; visible: string[]; timer: ReturnType<typeof setTimeout> } | null>(null);
  const cancelSave = useCallback(() => {
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
  }, []);
  const flushSave = useCallback(() => {
    const w = pending.current;
    if (!w) return;
    clearTimeout(w.timer);
    pending.current = null;
    const now = latest.current;
    if (!now.record || now.profile !== w.profile || now.tableName !== w.tableName) return;
    const written = withVisible(now.record, w.index, w.visible);
    latest.current = { ...now, record: written };
    setRecord(written);
    saveColumnSets(w.profile, w.tableName, written).catch((e) => console.error(SAVE_FAILED, e));
  }, []);
  useEffect(() => cancelSave, [cancelSave]);

  useEffect(() => {
    const n = ++loadSeq.current;
    const before = owner.current;
    if (!before || before.profile !== profile || before.tableName !== tableName) {
      cancelSave();
      setRecord(null);
      setVisible([]);
      setInitialized(false);
    }
    owner.current = { profile, tableName };
    if (!profile || !tableName) return;
    getColumnSets(profile, tableName).then(
      (v) => {
        if (n !== loadSeq.current) return;
        setRecord(v === null || v === undefined ? emptyColumnSets() : readColumnSets(v));
        setInitialized(true);
      },
      (e) => {
        if (n !== loadSeq.current) return;
        console.error(LOAD_FAILED, e);
        setRecord(emptyColumnSets());
        setInitialized(true);
      },
    );
  }, [profile, tableName, cancelSave]);

  // The visible list follows the scope and the record. A record answered while the user's
  // change in this scope waits to be saved keeps that change in the list (the save writes it);
  // moving to another scope first writes the waiting change into the scope it was made in.
  useEffect(() => {
    if (!isInitialized || !record) return;
    const w = pending.current;
    if (w && w.index === index) return;
    if (w) {
      flushSave();
      return;
    }
    const next = withoutKeys(scopeOf(record, index).visibleColumns, keyColumns);
    // The same names keep the list as it is, so a record answered unchanged draws nothing again.
    setVisible((v) => (v.length === next.length && v.every((c, i) => c === next[i]) ? v : next));
  }, [isInitialized, record, index, keyColumns, flushSave]);

  const change = useCallback(
    (next: string[]) => {
      setVisible(next);
      latest.current = { ...latest.current, visible: next };
      const { profile: p, tableName: t, record: r, index: i } = latest.current;
      if (!p || !t || !r) return;
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = { profile: p, tableName: t, index: i, visible: next, timer: setTimeout(flushSave, SAVE_DELAY_MS) };
    },
    [flushSave],
  );

  const scope = record ? scopeOf(record, index) : null;
  const knownColumns = useMemo(() => (scope ? withoutKeys(scope.knownColumns, keyColumns) : []), [scope, keyColumns]);
  const withValues = useColumnsWithValues(rows);
  const noRows = rows.length === 0;
  const [columnsWithData, columnsWithoutData] = useMemo(() => {
    if (noRows) return [knownColumns, []];
    const yes: string[] = [];
    const no: string[] = [];
    for (const c of knownColumns) (withValues.has(c) ? yes : no).push(c);
    return [yes, no];
  }, [knownColumns, withValues, noRows]);

  const every = useRef<string[]>([]);
  every.current = [...columnsWithData, ...columnsWithoutData];

  const toggleColumn = useCallback(
    (name: string) => {
      const current = latest.current.visible;
      if (current.length === 0) change(every.current.filter((c) => c !== name));
      else change(current.includes(name) ? current.filter((c) => c !== name) : [...current, name]);
    },
    [change],
  );
  const selectAll = useCallback(() => change([...every.current]), [change]);
  const selectNone = useCallback(() => change([...NO_COLUMNS]), [change]);
  const setVisibleColumns = useCallback((columns: string[]) => change([...columns]), [change]);

  const mergeDiscoveredColumns = useCallback((newColumns: string[]) => {
    const { profile: p, tableName: t, index: i } = latest.current;
    if (!p || !t) return;
    mergeKnownColumns(p, t, i, newColumns).then(
      (v) => {
        const now = latest.current;
        if (now.profile !== p || now.tableName !== t || v === null || v === undefined) return;
        setRecord(readColumnSets(v));
      },
      (e) => console.error(MERGE_FAILED, e),
    );
  }, []);

  const reload = useCallback(() => {
    const { profile: p, tableName: t } = latest.current;
    if (!p || !t) return;
    const n = ++loadSeq.current;
    getColumnSets(p, t).then(
      (v) => {
        if (n !== loadSeq.current) return;
        // The stored sets were cleared elsewhere: what was about to be written is dropped too.
        cancelSave();
        setRecord(v === null || v === undefined ? emptyColumnSets() : readColumnSets(v));
      },
      (e) => {
        if (n === loadSeq.current) console.error(RELOAD_FAILED, e);
      },
    );
  }, [cancelSave]);

  return { visibleColumns: visible, setVisibleColumns, knownColumns, columnsWithData, columnsWithoutData, toggleColumn, selectAll, selectNone, mergeDiscoveredColumns, reload, isInitialized };
}
