// One connection's operation history and its capacity totals since launch, reloaded at every
// profile change and every "history-updated".
import { useCallback, useEffect, useRef, useState } from "react";
import { clearOperationHistory, getCapacityStats, getConnectionHistory, type CapacityStats } from "../shared/commands";
import { useEvent } from "../shared/events";
import type { OperationHistoryEntry } from "./history";

export function useOperationHistory(profile: string | null) {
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

  useEffect(() => {
    void load();
  }, [profile, load]);
  useEvent("history-updated", () => {
    if (current.current) void load();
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
