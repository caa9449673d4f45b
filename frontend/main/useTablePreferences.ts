// The connection's sort and stage-filter choices for the tables list.
import { useCallback, useEffect, useRef, useState } from "react";
import { getTablePreferences, saveTablePreferences } from "../shared/commands";
import { readProfileRecord } from "./profileRecord";
import { ALL_STAGES, type Stage } from "./stageTag";

export interface TablePreferences {
  sortBy: "alpha" | "stage";
  sortDirection: "asc" | "desc";
  stageFilters: Stage[];
}

export const DEFAULT_TABLE_PREFERENCES: TablePreferences = { sortBy: "alpha", sortDirection: "asc", stageFilters: [...ALL_STAGES] };

export function useTablePreferences(profile: string | null) {
  const [preferences, setPreferences] = useState<TablePreferences>(DEFAULT_TABLE_PREFERENCES);
  const [isLoading, setLoading] = useState(false);
  const latest = useRef(preferences);
  const current = useRef(profile);
  current.current = profile;

  useEffect(() => {
    latest.current = DEFAULT_TABLE_PREFERENCES;
    setPreferences(DEFAULT_TABLE_PREFERENCES);
    if (!profile) return;
    const apply = (stored: unknown) => {
      if (!stored || typeof stored !== "object") return;
      const next = { ...DEFAULT_TABLE_PREFERENCES, ...(stored as Partial<TablePreferences>) };
      latest.current = next;
      setPreferences(next);
    };
    readProfileRecord(profile, current, getTablePreferences, apply, setLoading, "[useTablePreferences] Failed to load preferences:");
  }, [profile]);

  const change = useCallback((fn: (p: TablePreferences) => TablePreferences) => {
    const next = fn(latest.current);
    latest.current = next;
    setPreferences(next);
    const p = current.current;
    if (p) saveTablePreferences(p, next).catch((e) => console.error("[useTablePreferences] Failed to save preferences:", e));
  }, []);

  const isStageActive = useCallback((tier: Stage) => latest.current.stageFilters.includes(tier), []);
  const toggleStageFilter = useCallback(
    (tier: Stage) =>
      change((p) => ({ ...p, stageFilters: p.stageFilters.includes(tier) ? p.stageFilters.filter((s) => s !== tier) : [...p.stageFilters, tier] })),
    [change],
  );
  const toggleSortBy = useCallback(() => change((p) => ({ ...p, sortBy: p.sortBy === "alpha" ? "stage" : "alpha" })), [change]);
  const toggleSortDirection = useCallback(() => change((p) => ({ ...p, sortDirection: p.sortDirection === "asc" ? "desc" : "asc" })), [change]);

  return { preferences, isStageActive, toggleStageFilter, toggleSortBy, toggleSortDirection, isLoading };
}
