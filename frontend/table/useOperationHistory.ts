// One connection's operation history and its capacity totals since launch, reloaded at every
// profile change and every "history-updated" while `active` (a view loads it only while its
// drawer is open: the whole history is not worth reading for a closed drawer).
import { useCallback, useEffect, useRef, useState } from "react";
import { clearOperationHistory, getCapacityStats, getConnectionHistory, type CapacityStats } from "../shared/commands";
import { useEvent } from "../shared/events";
import type { OperationHistoryEntry } from "./history";

export function useOperationHistory(profile: string | null, active = true) {
  const [history, setHistory] = useState<OperationHistoryEntry[]>([]);
  const [capacityStats, setCapacityStats] = useState<CapacityStats | null>(null);
  const [isLoading, setLoading] = useState(false);
  const current = useRef(profile);
  current.current = profile;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const asked = current.current;
    if (!asked) {
      setHistory([]);
      setCapacityStats(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const [entries, stats] = await Promise.all([getConnectionHistory<OperationHistoryEntry>(asked), getCapacityStats(asked)]);
      if (!mounted.current || current.current !== asked) return;
      setHistory(entries ?? []);
      setCapacityStats(stats ?? null);
    } catch (e) {
      console.error("[useOperationHistory] Error loading data:", e);
      if (mounted.current && current.current === asked) {
        setHistory([]);
        setCapacityStats(null);
      }
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  const isActive = useRef(active);
  isActive.current = active;
  useEffect(() => {
    if (active) void load();
  }, [profile, load, active]);
  useEvent("history-updated", () => {
    if (current.current && isActive.current) void load();
  });

  const clearHistory = useCallback(async () => {
    const asked = current.current;
    if (!asked) return;
    try {
      await clearOperationHistory(asked);
    } catch {
      return;
    }
    if (mounted.current && current.current === asked) setHistory([]);
  }, []);

  return { history, capacityStats, isLoading, refresh: load, clearHistory };
}
