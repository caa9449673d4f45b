// The table view's watch controller: starts, stops, resumes and removes the connection's
// watches and tells the grid which rows a watch found new or changed.
import { useCallback, useMemo, useState } from "react";
import { errorText } from "../shared/bridge";
import { removeWatch, resumeWatch, startWatch, stopWatch, type TableInfo } from "../shared/commands";
import type { ReplayParams } from "./useIndexQuery";
import { useWatchEvents } from "./useWatchEvents";
import { watchItemKey, type DiffKind, type WatchConfig, type WatchInfo } from "./watches";

/** What the controller needs of the key query form. */
export interface WatchQueryForm {
  mode: "scan" | "query";
  selectedKey: { partitionKeyName: string; sortKeyName?: string | null } | null;
  queryParams: () => ReplayParams | null;
}

export interface WatchTableSwitchState {
  open: boolean;
  tableName: string;
  pendingTableName: string;
}

const logFailure = (what: string) => (e: unknown) => console.error(`[useQueryWatch] Failed to ${what} watch:`, e);

export function useQueryWatch(profile: string | null, tableName: string, tableInfo: TableInfo | null, form: WatchQueryForm) {
  const events = useWatchEvents(profile);
  const { watches, stopReasons, refreshWatches, clearDiff, getDiffHighlights } = events;
  const [isConfigModalOpen, setConfigModalOpen] = useState(false);
  const [configModalReplayParams, setConfigReplayParams] = useState<ReplayParams | null>(null);
  const [configModalPkName, setConfigPkName] = useState<string | null>(null);
  const [configModalSkName, setConfigSkName] = useState<string | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [isStartingWatch, setStarting] = useState(false);
  const [isWatchSidebarOpen, setIsWatchSidebarOpen] = useState(false);
  const [watchTableSwitchModal, setWatchTableSwitchModal] = useState<WatchTableSwitchState>({ open: false, tableName: "", pendingTableName: "" });

  const activeWatches = useMemo(() => watches.filter((w) => w.status === "active"), [watches]);
  const activeWatchCount = activeWatches.length;
  const watchedTables = useMemo(() => new Set(activeWatches.map((w) => w.tableName)), [activeWatches]);
  const getWatchForTable = useCallback(
    (table: string, p: string | null): WatchInfo | undefined => activeWatches.find((w) => w.tableName === table && w.profile === p),
    [activeWatches],
  );
  const activeWatchForTable = getWatchForTable(tableName, profile);
  const diffHighlights = useMemo(() => (activeWatchForTable ? getDiffHighlights(activeWatchForTable.id) : new Map<string, DiffKind>()), [activeWatchForTable, getDiffHighlights]);
  const getCompositeKeyForItem = useCallback(
    (item: Record<string, unknown>) => (activeWatchForTable ? watchItemKey(item, activeWatchForTable.pkName, activeWatchForTable.skName) : ""),
    [activeWatchForTable],
  );

  const handleOpenConfigModal = useCallback(() => {
    if (!profile || !tableName || !tableInfo || !form.selectedKey || form.mode !== "query") return;
    const params = form.queryParams();
    if (!params) return;
    setConfigReplayParams({ ...params, filterExpression: null, projectionExpression: null, scanIndexForward: null });
    setConfigPkName(form.selectedKey.partitionKeyName);
    setConfigSkName(form.selectedKey.sortKeyName ?? null);
    setConfigModalOpen(true);
  }, [profile, tableName, tableInfo, form]);

  const handleCloseConfigModal = useCallback(() => setConfigModalOpen(false), []);

  const handleConfirmStartWatch = useCallback(
    async (config: WatchConfig) => {
      if (!profile) return;
      setConfigModalOpen(false);
      setStartError(null);
      setStarting(true);
      try {
        await startWatch(config, profile);
        await refreshWatches();
      } catch (e) {
        setStartError(errorText(e));
        setConfigModalOpen(true);
      } finally {
        setStarting(false);
      }
    },
    [profile, refreshWatches],
  );

  const handleStopWatch = useCallback((id: string) => {
    if (profile) stopWatch(id, profile).catch(logFailure("stop"));
  }, [profile]);
  const handleResumeWatch = useCallback((id: string) => {
    if (profile) resumeWatch(id, profile).catch(logFailure("resume"));
  }, [profile]);
  const handleRemoveWatch = useCallback(
    (id: string) => {
      if (!profile) return;
      removeWatch(id, profile)
        .then(() => refreshWatches())
        .catch(logFailure("remove"));
    },
    [profile, refreshWatches],
  );
  const handleStopCurrentWatch = useCallback(() => {
    if (activeWatchForTable) handleStopWatch(activeWatchForTable.id);
  }, [activeWatchForTable, handleStopWatch]);
  const handleClearDiffHighlights = useCallback(() => {
    if (activeWatchForTable) clearDiff(activeWatchForTable.id);
  }, [activeWatchForTable, clearDiff]);

  return {
    watches,
    stopReasons,
    activeWatchCount,
    watchedTables,
    activeWatchForTable,
    diffHighlights,
    getCompositeKeyForItem,
    getWatchForTable,
    handleOpenConfigModal,
    handleCloseConfigModal,
    handleConfirmStartWatch,
    handleStopCurrentWatch,
    handleClearDiffHighlights,
    handleStopWatch,
    handleResumeWatch,
    handleRemoveWatch,
    isConfigModalOpen,
    configModalReplayParams,
    configModalPkName,
    configModalSkName,
    startError,
    isStartingWatch,
    isWatchSidebarOpen,
    setIsWatchSidebarOpen,
    watchTableSwitchModal,
    setWatchTableSwitchModal,
    clearDiff,
  };
}
