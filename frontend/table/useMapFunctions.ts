// The map and filter functions of one table view: the table's library (loaded per connection
// and table, stored whole on every change), the active function, and its result over the
// view's rows, run again whenever the function or the rows change.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import { applyMapping, getMappingFunctions, saveMappingFunctions } from "../shared/commands";
import type { Row } from "../shared/cellValues";
import type { MappingResult } from "./mappedColumns";
import { compileMappingSource, emptyLibrary, extractFunctionBody, MAP_ROWS, MAP_ROWS_NOT_FOUND, readLibrary, withoutFunction, withSavedFunction, type MapFunction, type MapFunctionLibrary } from "./mapFunctions";

export const LOAD_FAILED = "Failed to load mapping functions:";
export const SAVE_FAILED = "Failed to save mapping functions:";

export interface ActiveMapFunction {
  fn: MapFunction;
  /** Why its MapRows cannot be read; none when it can. */
  error: string | null;
}

interface Applied {
  mappedItems: Row[] | null;
  mappingErrors: string[];
  mappingFatal: boolean;
  filterCount: number;
}

const NOT_APPLIED: Applied = { mappedItems: null, mappingErrors: [], mappingFatal: false, filterCount: 0 };
const unmapped = (rows: Row[], errors: string[] = [], fatal = false): Applied => ({ mappedItems: rows, mappingErrors: errors, mappingFatal: fatal, filterCount: 0 });

/** The active mapping for a function: with an error text when its MapRows cannot be read. */
export function activationOf(fn: MapFunction): ActiveMapFunction {
  const body = extractFunctionBody(fn.source, MAP_ROWS);
  return { fn, error: body === null ? MAP_ROWS_NOT_FOUND : "error" in body ? body.error : null };
}

type Change = (lib: MapFunctionLibrary) => MapFunctionLibrary;

export function useMapFunctions(profile: string | null, tableName: string, fingerprint: string, rows: Row[]) {
  const [library, setLibrary] = useState<MapFunctionLibrary>(emptyLibrary);
  const [activeMapping, setActiveMapping] = useState<ActiveMapFunction | null>(null);
  const [applied, setApplied] = useState<Applied>(NOT_APPLIED);
  const [isMappingApplying, setApplying] = useState(false);
  const [isEditorOpen, setIsEditorOpen] = useState(false);

  // The latest copy, so changes made in one tick build on each other; changes made before the
  // stored library has arrived wait and are laid over it, so they never replace it unseen.
  const latest = useRef<MapFunctionLibrary>(emptyLibrary());
  const target = useRef({ profile, tableName, loaded: false, waiting: [] as Change[] });
  const fingerprintRef = useRef(fingerprint);
  fingerprintRef.current = fingerprint;

  const store = useCallback((lib: MapFunctionLibrary) => {
    const t = target.current;
    if (!t.profile || !t.tableName) return;
    saveMappingFunctions(t.profile, t.tableName, lib).catch((e) => console.error(SAVE_FAILED, e));
  }, []);

  useEffect(() => {
    const t = { profile, tableName, loaded: false, waiting: [] as Change[] };
    target.current = t;
    latest.current = emptyLibrary();
    setLibrary(latest.current);
    setActiveMapping(null);
    const settle = (lib: MapFunctionLibrary) => {
      if (target.current !== t) return;
      for (const change of t.waiting) lib = change(lib);
      t.loaded = true;
      latest.current = lib;
      setLibrary(lib);
      if (t.waiting.length > 0) store(lib);
      t.waiting = [];
    };
    if (!profile || !tableName) {
      settle(emptyLibrary());
      return;
    }
    getMappingFunctions(profile, tableName).then(
      (v) => settle(readLibrary(v)),
      (e) => {
        if (target.current === t) console.error(LOAD_FAILED, e);
        settle(emptyLibrary());
      },
    );
  }, [profile, tableName, store]);

  const change = useCallback(
    (c: Change) => {
      latest.current = c(latest.current);
      setLibrary(latest.current);
      if (target.current.loaded) store(latest.current);
      else target.current.waiting.push(c);
    },
    [store],
  );

  const saveFunction = useCallback((fn: MapFunction) => {
    const fp = fingerprintRef.current;
    change((lib) => withSavedFunction(lib, fn, fp));
  }, [change]);

  const deactivateMapping = useCallback(() => setActiveMapping(null), []);

  const deleteFunction = useCallback(
    (id: string) => {
      change((lib) => withoutFunction(lib, id));
      setActiveMapping((a) => (a && a.fn.id === id ? null : a));
    },
    [change],
  );

  const activateFunction = useCallback((fn: MapFunction) => setActiveMapping(activationOf(fn)), []);

  // ---- applying: only the newest run's answer counts ----
  const run = useRef(0);
  useEffect(() => {
    const n = ++run.current;
    if (!activeMapping || activeMapping.error || rows.length === 0) {
      setApplied(activeMapping ? unmapped(rows) : NOT_APPLIED);
      setApplying(false);
      return;
    }
    const compiled = compileMappingSource(activeMapping.fn.source);
    if ("error" in compiled) {
      setApplied(unmapped(rows, [compiled.error], true));
      setApplying(false);
      return;
    }
    setApplying(true);
    applyMapping<MappingResult>(compiled.source, rows).then(
      (r) => {
        if (n !== run.current) return;
        setApplied({
          mappedItems: Array.isArray(r?.mapped_rows) ? r.mapped_rows : rows,
          mappingErrors: Array.isArray(r?.errors) ? r.errors : [],
          mappingFatal: r?.fatal === true,
          filterCount: typeof r?.filter_count === "number" ? r.filter_count : 0,
        });
        setApplying(false);
      },
      (e) => {
        if (n !== run.current) return;
        setApplied(unmapped(rows, [errorText(e)], true));
        setApplying(false);
      },
    );
  }, [activeMapping, rows]);

  return { library, activeMapping, ...applied, isMappingApplying, isEditorOpen, setIsEditorOpen, saveFunction, deleteFunction, activateFunction, deactivateMapping };
}

export type MapFunctions = ReturnType<typeof useMapFunctions>;
