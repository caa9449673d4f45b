// One connection's watch list, kept current from the four native watch events.
import { useCallback, useEffect, useRef, useState } from "react";
import { clearUnseenDiff, getWatches } from "../shared/commands";
import { useEvent } from "../shared/events";
import { diffHighlightsOf, notifyWatchChange, watchItemKey, type DiffKind, type WatchDiffEvent, type WatchErrorEvent, type WatchInfo, type WatchPollCompleteEvent, type WatchStatusChangedEvent } from "./watches";

export function useWatchEvents(profile: string | null) {
  const [watches, setWatches] = useState<WatchInfo[]>([]);
  const [lastDiffs, setLastDiffs] = useState<Record<string, WatchDiffEvent>>({});
  const [stopReasons, setStopReasons] = useState<Record<string, string>>({});
  const current = useRef(profile);
  current.current = profile;
  const latestWatches = useRef(watches);
  latestWatches.current = watches;

  const refreshWatches = useCallback(async () => {
    const asked = current.current;
    if (!asked) {
      setWatches([]);
      return;
    }
    try {
      const list = await getWatches<WatchInfo>(asked);
      if (current.current === asked) setWatches(list ?? []);
    } catch (e) {
      console.error("[useWatchEvents] Failed to fetch watches:", e);
    }
  }, []);

  useEffect(() => {
    setLastDiffs({});
    void refreshWatches();
  }, [profile, refreshWatches]);

  useEvent<WatchDiffEvent>("watch-diff", (d) => {
    if (!d || d.profile !== current.current) return;
    setLastDiffs((all) => ({ ...all, [d.watchId]: d }));
    const summary = { newCount: d.newItems?.length ?? 0, changedCount: d.changedItems?.length ?? 0, removedCount: d.removedKeys?.length ?? 0, totalChanges: d.totalChanges };
    setWatches((list) => list.map((w) => (w.id === d.watchId ? { ...w, hasUnseenDiff: true, unseenDiffSummary: summary, consumedRcu: d.totalConsumedRcu } : w)));
    const description = latestWatches.current.find((w) => w.id === d.watchId)?.description ?? "";
    void notifyWatchChange(d.watchId, d.tableName, description, summary.newCount, summary.changedCount);
  });

  useEvent<WatchPollCompleteEvent>("watch-poll-complete", (p) => {
    if (!p) return;
    const now = Date.now();
    // A poll that succeeded ends the run of failures.
    setWatches((list) => list.map((w) => (w.id === p.watchId ? { ...w, lastPollAt: now, consumedRcu: p.totalConsumedRcu, pollCount: p.pollNumber, reliability: p.reliability, consecutiveFailures: 0, lastError: null } : w)));
  });

  useEvent<WatchStatusChangedEvent>("watch-status-changed", (s) => {
    if (!s) return;
    if (s.status !== "active" && s.reason) setStopReasons((r) => ({ ...r, [s.watchId]: s.reason as string }));
    if (s.status === "active")
      setStopReasons((r) => {
        if (!(s.watchId in r)) return r;
        const { [s.watchId]: _gone, ...rest } = r;
        return rest;
      });
    if (!latestWatches.current.some((w) => w.id === s.watchId)) {
      void refreshWatches();
      return;
    }
    const now = Date.now();
    // A resumed watch starts counting its failures afresh.
    setWatches((list) =>
      list.map((w) => (w.id === s.watchId ? { ...w, status: s.status, stoppedAt: s.status === "active" ? null : now, ...(s.status === "active" ? { consecutiveFailures: 0, lastError: null } : {}) } : w)),
    );
  });

  useEvent<WatchErrorEvent>("watch-error", (e) => {
    if (!e) return;
    console.error(`[WatchError] ${e.watchId}: ${e.message} (failures: ${e.consecutiveFailures})`);
    setWatches((list) => list.map((w) => (w.id === e.watchId ? { ...w, consecutiveFailures: e.consecutiveFailures, lastError: e.message || null } : w)));
  });

  const clearDiff = useCallback((watchId: string) => {
    setLastDiffs((all) => {
      if (!(watchId in all)) return all;
      const { [watchId]: _gone, ...rest } = all;
      return rest;
    });
    setWatches((list) => list.map((w) => (w.id === watchId ? { ...w, hasUnseenDiff: false, unseenDiffSummary: null } : w)));
    clearUnseenDiff(watchId).catch(() => {});
  }, []);

  const getDiffHighlights = useCallback(
    (watchId: string): Map<string, DiffKind> => {
      const w = watches.find((x) => x.id === watchId);
      if (!w) return new Map();
      return diffHighlightsOf(lastDiffs[watchId], w.pkName, w.skName);
    },
    [watches, lastDiffs],
  );

  const getCompositeKeyForItem = useCallback((item: Record<string, unknown>, pkName: string, skName: string | null) => watchItemKey(item, pkName, skName), []);

  return { watches, lastDiffs, stopReasons, refreshWatches, clearDiff, getDiffHighlights, getCompositeKeyForItem };
}
