// The mapped-column state of a table view while a map function is active: which columns the
// function adds or changes, which of them show, and whether only they show. Remembered per
// connection, table and map function; saved 300 ms after the last change.
import { useCallback, useEffect, useRef, useState } from "react";
import { getMappingColumnSets, saveMappingColumnSets } from "../shared/commands";
import type { Row } from "../shared/cellValues";
import { detectMappedColumns, nextMappedState } from "./mappedColumns";

export const MAPPING_LOAD_FAILED = "Failed to load mapping column sets:";
export const MAPPING_SAVE_FAILED = "Failed to save mapping column sets:";
const SAVE_DELAY_MS = 300;

export interface MappingColumnSetRecord {
  knownColumns: string[];
  visibleColumns: string[];
  onlyShowMappedFields?: boolean;
}

export interface MappingColumnsInput {
  profile: string | null;
  tableName: string;
  /** The active map function's id; null while none is active. */
  mappingFnId: string | null;
  mappedRows: Row[] | null;
  unmappedRows: Row[];
  keyColumns: string[];
  /** Every attribute name of the unmapped rows, in first-seen order. */
  allColumns: string[];
}

export interface MappingColumns {
  mappedColumns: string[];
  visibleMappedColumns: string[];
  toggleMappedColumn: (name: string) => void;
  selectAllMapped: () => void;
  clearMapped: () => void;
  onlyShowMappedFields: boolean;
  setOnlyShowMappedFields: (on: boolean) => void;
  isLoaded: boolean;
}

const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const EMPTY: string[] = [];

export function useMappingColumns({ profile, tableName, mappingFnId, mappedRows, unmappedRows, keyColumns, allColumns }: MappingColumnsInput): MappingColumns {
  const [state, setState] = useState<{ mapped: string[]; visible: string[]; only: boolean }>({ mapped: EMPTY, visible: EMPTY, only: false });
  const [isLoaded, setLoaded] = useState(false);
  // The values as loaded or last saved: a change is saved only when it differs from them.
  const stored = useRef<{ mapped: string[]; visible: string[]; only: boolean } | null>(null);

  useEffect(() => {
    setState({ mapped: EMPTY, visible: EMPTY, only: false });
    setLoaded(false);
    stored.current = null;
    if (!mappingFnId || !profile || !tableName) return;
    let live = true;
    const apply = (r: MappingColumnSetRecord | null) => {
      if (!live) return;
      const next = { mapped: names(r?.knownColumns), visible: names(r?.visibleColumns), only: r?.onlyShowMappedFields === true };
      stored.current = next;
      setState(next);
      setLoaded(true);
    };
    getMappingColumnSets(profile, tableName, mappingFnId).then(
      (v) => apply(v && typeof v === "object" ? (v as MappingColumnSetRecord) : null),
      (e) => {
        if (live) console.error(MAPPING_LOAD_FAILED, e);
        apply(null);
      },
    );
    // A reply for an earlier connection, table or map function is dropped.
    return () => {
      live = false;
    };
  }, [profile, tableName, mappingFnId]);

  useEffect(() => {
    if (!isLoaded || !mappedRows || mappedRows.length === 0) return;
    const detected = detectMappedColumns(mappedRows, unmappedRows, keyColumns, allColumns);
    setState((s) => {
      const n = nextMappedState(s, detected);
      return n.mapped === s.mapped && n.visible === s.visible ? s : { ...s, ...n };
    });
  }, [isLoaded, mappedRows, unmappedRows, keyColumns, allColumns]);

  useEffect(() => {
    const saved = stored.current;
    if (!isLoaded || !saved || !profile || !tableName || !mappingFnId) return;
    if (saved.mapped === state.mapped && saved.visible === state.visible && saved.only === state.only) return;
    const t = setTimeout(() => {
      stored.current = state;
      saveMappingColumnSets(profile, tableName, mappingFnId, { knownColumns: state.mapped, visibleColumns: state.visible, onlyShowMappedFields: state.only }).catch((e) => console.error(MAPPING_SAVE_FAILED, e));
    }, SAVE_DELAY_MS);
    // The next change, or the view going away, cancels a waiting save.
    return () => clearTimeout(t);
  }, [state, isLoaded, profile, tableName, mappingFnId]);

  const toggleMappedColumn = useCallback((name: string) => setState((s) => ({ ...s, visible: s.visible.includes(name) ? s.visible.filter((c) => c !== name) : [...s.visible, name] })), []);
  const selectAllMapped = useCallback(() => setState((s) => ({ ...s, visible: [...s.mapped] })), []);
  const clearMapped = useCallback(() => setState((s) => ({ ...s, visible: [] })), []);
  const setOnlyShowMappedFields = useCallback((on: boolean) => setState((s) => (s.only === on ? s : { ...s, only: on })), []);

  return { mappedColumns: state.mapped, visibleMappedColumns: state.visible, toggleMappedColumn, selectAllMapped, clearMapped, onlyShowMappedFields: state.only, setOnlyShowMappedFields, isLoaded };
}
