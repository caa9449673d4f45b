// The connection's recent tables, most recently opened first.
import { useCallback, useEffect, useRef, useState } from "react";
import { getRecentTables, setRecentTables } from "../shared/commands";
import { readProfileRecord } from "./profileRecord";

const DEFAULT_MAXIMUM = 10;

export interface RecentTables {
  recentTables: string[];
  addRecentTable: (name: string) => Promise<void>;
  removeRecentTable: (name: string) => Promise<void>;
  clearRecentTables: () => Promise<void>;
  pruneToExisting: (names: string[]) => Promise<void>;
  reload: () => Promise<void>;
  isLoading: boolean;
}

export function useRecentTables(profile: string | null, maximum?: number): RecentTables {
  const [recentTables, setList] = useState<string[]>([]);
  const [isLoading, setLoading] = useState(false);
  const current = useRef(profile);
  current.current = profile;
  const max = maximum ?? DEFAULT_MAXIMUM;

  useEffect(() => {
    setList([]);
    if (!profile) return;
    readProfileRecord(profile, current, getRecentTables, (list) => setList(list ?? []), setLoading, "[useRecentTables] Failed to load recent tables:");
  }, [profile]);

  const read = async (p: string) => (await getRecentTables(p)) ?? [];
  const show = (p: string, list: string[]) => {
    if (current.current === p) setList(list);
  };

  const addRecentTable = useCallback(
    async (name: string) => {
      const p = current.current;
      if (!p) return;
      try {
        const list = [name, ...(await read(p)).filter((t) => t !== name)].slice(0, max);
        await setRecentTables(p, list);
        show(p, list);
      } catch (e) {
        console.error("[useRecentTables] Failed to add recent table:", e);
        throw e;
      }
    },
    [max],
  );

  const removeRecentTable = useCallback(async (name: string) => {
    const p = current.current;
    if (!p) return;
    try {
      const list = (await read(p)).filter((t) => t !== name);
      await setRecentTables(p, list);
      show(p, list);
    } catch (e) {
      console.error("[useRecentTables] Failed to remove recent table:", e);
      throw e;
    }
  }, []);

  const clearRecentTables = useCallback(async () => {
    const p = current.current;
    if (!p) return;
    try {
      await setRecentTables(p, []);
      show(p, []);
    } catch (e) {
      console.error("[useRecentTables] Failed to clear recent tables:", e);
      throw e;
    }
  }, []);

  const pruneToExisting = useCallback(async (names: string[]) => {
    const p = current.current;
    if (!p) return;
    try {
      const keep = new Set(names);
      const stored = await read(p);
      const list = stored.filter((t) => keep.has(t));
      if (list.length === stored.length) return;
      await setRecentTables(p, list);
      show(p, list);
    } catch (e) {
      console.error("[useRecentTables] Failed to prune recent tables:", e);
    }
  }, []);

  const reload = useCallback(async () => {
    const p = current.current;
    if (!p) return;
    try {
      show(p, await read(p));
    } catch (e) {
      console.error("[useRecentTables] Failed to reload recent tables:", e);
    }
  }, []);

  return { recentTables, addRecentTable, removeRecentTable, clearRecentTables, pruneToExisting, reload, isLoading };
}
