// The state and the work of one table view: the description, scan and key queries streamed
// into the grid, the preview and its inline edit, creation, staged deletion, search, export,
// the map function, watches, the operation history and the status it reports to its host.
// The view's layout (SingleTableView and its pieces) only reads what this returns.
import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type ForwardedRef } from "react";
import { errorText } from "../shared/bridge";
import { addRecentDocument, getCapacityStats, getOperationHistory, putItem, type CapacityStats } from "../shared/commands";
import { useEvent } from "../shared/events";
import { DEFAULT_SETTINGS, type AppSettings } from "../shared/settings";
import { usageTelemetry } from "../shared/telemetry";
import { focusWindow, isEditorWindowVisible, openEditorWindow, sendToEditor, waitForEditorReady, EDITOR_LABEL, type TableViewSnapshot } from "../shared/windows";
import { applyPendingToResults, hasPendingChangeIn, isStagedForDeletion as isStagedForDeletionIn, keyValuesOrNull } from "../shared/pendingDocuments";
import { formatCellValue, isDateLikeText, type Row } from "../shared/cellValues";
import { openExternalLink } from "../shared/links";
import { NO_SCAN_ROWS_MESSAGE } from "./ColumnManagerDialog";
import { discoveredColumns, extendsRows } from "./gridModel";
import { allColumnsWithMapped, gridVisibleList } from "./mappedColumns";
import { mappingLabel, queryFingerprint, type MapFunction } from "./mapFunctions";
import { useMapFunctions } from "./useMapFunctions";
import { scopeIndex, useColumnSets } from "./useColumnSets";
import { useMappingColumns } from "./useMappingColumns";
import { HIGH_LIMIT_THRESHOLD } from "./dialogs";
import { exportColumnsFor, exportResults, EXPORT_FAILED, type ExportFormat, type ExportScope } from "./exportResults";
import { type SingleTableViewProps, type TableViewHandle, type TableViewStatus } from "./types";
import { useColumnWidths } from "./useColumnWidths";
import { useIndexQuery, type ReplayParams } from "./useIndexQuery";
import { useInlineEdit } from "./useInlineEdit";
import { useResultsSearch } from "./useResultsSearch";
import { rowKeyOf, useRowSelection } from "./useRowSelection";
import { useSavedQueries } from "./useSavedQueries";
import { useTableData } from "./useTableData";
import type { ScanOptions } from "./useResultStream";
import type { OperationHistoryEntry } from "./history";
import { useOperationHistory } from "./useOperationHistory";
import { useQueryWatch } from "./useQueryWatch";
import type { WatchInfo } from "./watches";

export const NO_TABLE_SELECTED = "No table selected";
export const OPEN_IN_EDITOR_FAILED = "Failed to open document in editor: ";
/** The condition that makes "Create Doc" refuse to replace an item with the same key. */
export const CREATE_CONDITION = "attribute_not_exists(#pk)";

const NO_NAMES: string[] = [];
const NO_MAPPED = { mappedColumns: NO_NAMES, visibleMappedColumns: NO_NAMES, onlyShowMappedFields: false };
// The history entries the footer's "Last scan" and "Last query" stand for; a query on an index
// is recorded as "queryIndex" and is a query all the same.
const LAST_SCAN_TYPES = ["scan"];
const LAST_QUERY_TYPES = ["query", "queryIndex"];
const NO_NAMES_ROWS: Row[] = [];

export function useTableView(props: SingleTableViewProps, ref: ForwardedRef<TableViewHandle>) {
  const { profile, tableName, onContextChange, pending } = props;
  const settings = { ...DEFAULT_SETTINGS, ...(props.settings ?? {}) };
  const scanLimit = Math.max(1, props.scanLimit ?? (settings as AppSettings & { scanLimit?: number }).scanLimit ?? 250);
  const queryLimit = settings.matchQueryLimitToScan ? scanLimit : settings.queryLimit;
  const pageSize = settings.pageSize;

  const data = useTableData(profile, scanLimit, pageSize);
  const q = useIndexQuery(data.tableInfo, queryLimit, profile, pageSize);
  const saved = useSavedQueries(profile, tableName);
  const widths = useColumnWidths(profile, tableName);
  const [selectedItem, setSelectedItem] = useState<Row | null>(null);
  const [showCreateItem, setShowCreateItem] = useState(false);
  const [showTableInfo, setShowTableInfo] = useState(false);
  const [isColumnManagerOpen, setColumnManagerOpen] = useState(false);
  const [deleting, setDeleting] = useState<Row[] | null>(null);
  const [highLimit, setHighLimit] = useState<{ operation: "scan" | "query"; limit: number; run: () => void } | null>(null);
  const [isEditorWindowOpen, setEditorWindowOpen] = useState(false);
  const [viewError, setViewError] = useState<string | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const [capacityStats, setCapacityStats] = useState<CapacityStats | null>(null);
  const [lastRunAt, setLastRunAt] = useState<number | null>(null);
  const [skipConfirm, setSkipConfirm] = useState(settings.skipHighLimitConfirm);
  useEffect(() => setSkipConfirm(settings.skipHighLimitConfirm), [settings.skipHighLimitConfirm]);

  const info = data.tableInfo;
  const mode = q.mode;
  const current = mode === "query" ? q.queryResults : data.scanResults;
  const stats = mode === "query" ? q.queryStats : data.scanStats;
  const streaming = mode === "query" ? q.isQuerying : data.isScanning;

  // ---- keys and merged rows ----
  const tableKeys = useMemo(() => (info ? info.keySchema.map((k) => k.attributeName) : []), [info]);
  const keyColumns = useMemo(() => {
    if (!info) return [];
    const k = q.selectedKey;
    if (!k || k.source === "primary") return tableKeys;
    const out = [k.partitionKeyName, ...(k.sortKeyName ? [k.sortKeyName] : [])];
    for (const t of tableKeys) if (!out.includes(t)) out.push(t);
    return out;
  }, [info, q.selectedKey, tableKeys]);

  const pendingDocs = pending?.pendingDocuments;
  const merged = useMemo(() => {
    if (!current || !pendingDocs) return current;
    const items = applyPendingToResults(current.items, pendingDocs, tableName, info);
    return items === current.items ? current : { ...current, items: items ?? [] };
  }, [current, pendingDocs, tableName, info]);
  const mergedRows = useMemo(() => merged?.items ?? NO_NAMES_ROWS, [merged]);

  // ---- the map function ----
  // The index a key query or scan of the form goes to: null for the table itself, and no name
  // before the form has a key.
  const selectedIndex = q.selectedKey?.source === "primary" ? null : q.selectedKey?.indexName;
  const fingerprint = queryFingerprint(mode, selectedIndex, q.partitionKeyValue, q.sortKeyOperator, q.sortKeyValue);
  const mapFns = useMapFunctions(profile, tableName, fingerprint, mergedRows);
  const mapping = mapFns.activeMapping && !mapFns.activeMapping.error ? mapFns.activeMapping : null;
  const mappedResult = mapping && mapFns.mappedItems && !mapFns.mappingFatal ? { mapped_rows: mapFns.mappedItems } : null;
  // A function that failed as a whole shows the rows unmapped, so nothing of it is in the grid.
  const mapLabel = useMemo(() => (mapping && !mapFns.mappingFatal ? mappingLabel(mapping.fn.source) : null), [mapping, mapFns.mappingFatal]);
  const [mapEditorUsed, setMapEditorUsed] = useState(false);
  const openMapEditor = useCallback(() => {
    setMapEditorUsed(true);
    mapFns.setIsEditorOpen(true);
  }, [mapFns.setIsEditorOpen]);
  const closeMapEditor = useCallback(() => mapFns.setIsEditorOpen(false), [mapFns.setIsEditorOpen]);
  const displayed = useMemo(() => (merged && mappedResult ? { ...merged, items: mappedResult.mapped_rows } : merged), [merged, mappedResult]);
  const rows = useMemo(() => displayed?.items ?? [], [displayed]);

  // ---- column sets and mapped columns ----
  const scopeIndexName = q.selectedKey ? selectedIndex : null;
  const columnSets = useColumnSets({ profile, tableName, mode, indexName: scopeIndexName, keyColumns, rows: mergedRows });
  const unmappedNames = useMemo(() => (mapping ? discoveredColumns(mergedRows) : NO_NAMES), [mapping, mergedRows]);
  const mappingColumns = useMappingColumns({ profile, tableName, mappingFnId: mapping?.fn.id ?? null, mappedRows: mappedResult?.mapped_rows ?? null, unmappedRows: mergedRows, keyColumns, allColumns: unmappedNames });
  const shownMapped = mapLabel ? mappingColumns : NO_MAPPED;
  const gridVisible = useMemo(
    () => gridVisibleList(columnSets.visibleColumns, shownMapped.mappedColumns, shownMapped.visibleMappedColumns, shownMapped.onlyShowMappedFields),
    [columnSets.visibleColumns, shownMapped.mappedColumns, shownMapped.visibleMappedColumns, shownMapped.onlyShowMappedFields],
  );
  const gridAllColumns = useMemo(() => (mapLabel ? allColumnsWithMapped(unmappedNames, mappingColumns.mappedColumns) : null), [mapLabel, unmappedNames, mappingColumns.mappedColumns]);
  const mappedColumnSet = useMemo(() => new Set(shownMapped.visibleMappedColumns), [shownMapped.visibleMappedColumns]);
  const mappedFields = useMemo(() => (shownMapped.visibleMappedColumns.length > 0 ? shownMapped.visibleMappedColumns : undefined), [shownMapped.visibleMappedColumns]);
  const mappedFieldSet = useMemo(() => (mappedFields ? new Set(mappedFields) : undefined), [mappedFields]);
  const editorColumns = useMemo(() => [...keyColumns, ...columnSets.knownColumns.filter((c) => !keyColumns.includes(c))], [keyColumns, columnSets.knownColumns]);
  const sampleValue = useCallback(
    (column: string) => {
      const row = mergedRows.find((r) => r[column] !== undefined && r[column] !== null);
      return row ? formatCellValue(row, column) : null;
    },
    [mergedRows],
  );

  const selection = useRowSelection(tableKeys);
  const search = useResultsSearch(rows);
  const inline = useInlineEdit({ profile, tableName, tableInfo: info, pending, mappedFields: mappedFieldSet });
  // Another previewed row, a closed preview or another connection ends the edit.
  const endInline = inline.end;
  useEffect(endInline, [selectedItem, endInline]);

  const isStagedForDeletion = useCallback((r: Row) => !!pendingDocs && isStagedForDeletionIn(pendingDocs, tableName, info, r), [pendingDocs, info, tableName]);
  const hasStagedChange = useCallback((r: Row) => !!pendingDocs && hasPendingChangeIn(pendingDocs, tableName, info, r) && !isStagedForDeletionIn(pendingDocs, tableName, info, r), [pendingDocs, info, tableName]);

  // ---- opening a table and connection changes ----
  const snapshotRef = useRef<TableViewSnapshot | null>(props.pendingSnapshot ?? null);
  if (props.pendingSnapshot) snapshotRef.current = props.pendingSnapshot;
  const latest = useRef({ scanLimit, rescan: settings.rescanOnTableLoad });
  latest.current = { scanLimit, rescan: settings.rescanOnTableLoad };
  const { loadTable, reset } = data;
  const { resetAll } = q;
  const { clearSelection } = selection;
  useEffect(() => {
    setSelectedItem(null);
    setShowCreateItem(false);
    setShowTableInfo(false);
    setColumnManagerOpen(false);
    clearSelection();
    setViewError(null);
    setExportError(null);
    if (!tableName) {
      reset();
      return;
    }
    const s = snapshotRef.current as { query?: unknown; scan?: { indexName?: string | null } | null } | null;
    const keepsForm = !!s && (!!s.query || !!s.scan?.indexName);
    if (!keepsForm) resetAll();
    void loadTable(tableName, { autoScan: keepsForm ? false : latest.current.rescan, scanLimit: latest.current.scanLimit });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tableName]);

  const firstProfile = useRef(profile);
  useEffect(() => {
    const before = firstProfile.current;
    firstProfile.current = profile;
    if (before === null || before === profile) return;
    reset();
    mapFns.deactivateMapping();
    setSelectedItem(null);
    clearSelection();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profile]);

  // ---- starting runs ----
  const confirmHigh = useCallback(
    (operation: "scan" | "query", limit: number, run: () => void) => {
      if (limit > HIGH_LIMIT_THRESHOLD && !skipConfirm) setHighLimit({ operation, limit, run });
      else run();
    },
    [skipConfirm],
  );

  // A replayed scan also clears the key query, so the form shows the scan it runs.
  const startScan = useCallback(
    (limit?: number, indexName?: string | null, scanFilter?: ScanOptions["scanFilter"], clearQuery?: () => void) => {
      const l = limit ?? scanLimit;
      confirmHigh("scan", l, () => {
        usageTelemetry.trackUsage("scan");
        clearSelection();
        clearQuery?.();
        data.scanTable(tableName, { limit: l, indexName, scanFilter });
      });
    },
    [scanLimit, confirmHigh, clearSelection, data.scanTable, tableName],
  );

  const startQuery = useCallback(() => {
    confirmHigh("query", q.queryLimit, () => {
      usageTelemetry.trackUsage("query");
      q.executeQuery(tableName);
    });
  }, [confirmHigh, q.queryLimit, q.executeQuery, tableName]);

  // ---- replaying a recorded read: a key query, or a scan with its index, filter and limit ----
  const replayParams = useCallback(
    (p: ReplayParams) => {
      if (p.keyConditionExpression) {
        q.replayFromHistory(p, tableName);
        return;
      }
      const scanFilter = p.filterExpression
        ? { filterExpression: p.filterExpression, expressionAttributeValues: p.expressionAttributeValues ?? undefined, expressionAttributeNames: p.expressionAttributeNames ?? undefined }
        : undefined;
      startScan(typeof p.limit === "number" ? p.limit : undefined, p.indexName ?? null, scanFilter, q.clearQuery);
    },
    [q.replayFromHistory, q.clearQuery, tableName, startScan],
  );

  // ---- snapshots ----
  const applied = useRef(false);
  useEffect(() => {
    const s = props.pendingSnapshot ?? snapshotRef.current;
    if (!s || !info || info.name !== tableName) return;
    if (applied.current && !props.pendingSnapshot) return;
    snapshotRef.current = null;
    applied.current = true;
    const snap = s as { query?: ReplayParams | null; scan?: { indexName?: string | null } | null; searchTerm?: string | null; mappingFn?: MapFunction | null };
    if (snap.query) replayParams(snap.query);
    else if (snap.scan && snap.scan.indexName) startScan(scanLimit, snap.scan.indexName);
    if (snap.searchTerm) {
      search.setTerm(snap.searchTerm);
      search.open();
    }
    if (snap.mappingFn && typeof snap.mappingFn.source === "string") mapFns.activateFunction(snap.mappingFn);
    props.onSnapshotConsumed?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.pendingSnapshot, info, tableName]);
  useEffect(() => {
    applied.current = false;
  }, [tableName]);

  // ---- discovered columns ----
  const knownSent = useRef(new Set<string>());
  const seenRows = useRef<Row[]>([]);
  const forgetSent = useCallback(() => {
    knownSent.current = new Set();
    seenRows.current = [];
  }, []);
  // Names are sent again only when the column-set scope changes (a query on an index has its own).
  const columnScope = scopeIndex(mode, scopeIndexName);
  useEffect(forgetSent, [profile, tableName, columnScope, forgetSent]);
  useEffect(() => {
    if (!profile || !tableName || !current || current.items.length === 0) return;
    // Rows still shown from the table this view showed before belong to that table's sets.
    if (current.tableName !== undefined && current.tableName !== tableName) return;
    const fresh: string[] = [];
    // Only the rows of pages not looked at yet.
    const from = extendsRows(seenRows.current, current.items) ? seenRows.current.length : 0;
    seenRows.current = current.items;
    for (let i = from; i < current.items.length; i++) for (const k of Object.keys(current.items[i])) if (!keyColumns.includes(k) && !knownSent.current.has(k)) {
      knownSent.current.add(k);
      fresh.push(k);
    }
    if (fresh.length === 0) return;
    columnSets.mergeDiscoveredColumns(fresh);
  }, [current, profile, tableName, keyColumns, columnSets.mergeDiscoveredColumns]);

  // ---- capacity and the last run ----
  // The newest scan (or query) of this table, asked again after every recorded operation; an
  // answer for an earlier table, connection or mode is dropped.
  const historyAsk = useRef(0);
  const refreshHistory = useCallback(() => {
    const n = ++historyAsk.current;
    if (!tableName) return;
    getCapacityStats(profile, tableName).then(
      (c) => n === historyAsk.current && setCapacityStats(c),
      () => n === historyAsk.current && setCapacityStats(null),
    );
    getOperationHistory({ profile, tableName }).then(
      (entries) => {
        if (n !== historyAsk.current) return;
        const want = mode === "query" ? LAST_QUERY_TYPES : LAST_SCAN_TYPES;
        const e = (entries ?? []).find((x) => x.tableName === tableName && want.includes(x.operationType));
        setLastRunAt(e ? e.timestamp : null);
      },
      () => n === historyAsk.current && setLastRunAt(null),
    );
  }, [profile, tableName, mode]);
  useEffect(refreshHistory, [refreshHistory]);
  useEvent("history-updated", refreshHistory);

  // ---- operation history ----
  const opHistory = useOperationHistory(profile, !!props.isHistoryOpen);
  const [historySearch, setHistorySearch] = useState("");
  const closeHistory = useCallback(() => props.onHistoryOpenChange?.(false), [props.onHistoryOpenChange]);
  const replayTarget = useCallback(
    (table: string, params: ReplayParams | null | undefined, openInWindow: boolean) => {
      if (openInWindow) {
        props.onOpenInNewWindow?.(table, params ?? undefined);
        return;
      }
      if (!params) return;
      if (table === tableName) replayParams(params);
      else props.onReplayInOtherTable?.(table, params);
    },
    [props.onOpenInNewWindow, props.onReplayInOtherTable, tableName, replayParams],
  );
  const onHistoryReplay = useCallback(
    (entry: OperationHistoryEntry, openInWindow: boolean) => {
      usageTelemetry.trackUsage("history_replay", { op: openInWindow ? "window" : "inline" });
      closeHistory();
      replayTarget(entry.tableName, entry.replayParams, openInWindow);
    },
    [closeHistory, replayTarget],
  );

  // ---- watches ----
  const watch = useQueryWatch(profile, tableName, info, q);
  const onViewWatchResults = useCallback(
    (w: WatchInfo) => {
      watch.setIsWatchSidebarOpen(false);
      replayTarget(w.tableName, w.replayParams, false);
    },
    [watch.setIsWatchSidebarOpen, replayTarget],
  );
  const watchDiffOf = useCallback(
    (r: Row) => (watch.diffHighlights.size === 0 ? undefined : watch.diffHighlights.get(watch.getCompositeKeyForItem(r))),
    [watch.diffHighlights, watch.getCompositeKeyForItem],
  );
  // Leaving a table with an active watch: the policy says whether it keeps running.
  const previousTable = useRef(tableName);
  const getWatchForTable = watch.getWatchForTable;
  const setSwitchModal = watch.setWatchTableSwitchModal;
  const stopWatchById = watch.handleStopWatch;
  useEffect(() => {
    const left = previousTable.current;
    previousTable.current = tableName;
    if (!left || left === tableName) return;
    const w = getWatchForTable(left, profile);
    if (!w) return;
    if (settings.watchOnTableSwitch === "never") stopWatchById(w.id);
    else if (settings.watchOnTableSwitch === "prompt") setSwitchModal({ open: true, tableName: left, pendingTableName: tableName });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tableName]);
  const answerTableSwitch = (keep: boolean, remember: boolean) => {
    const m = watch.watchTableSwitchModal;
    setSwitchModal({ open: false, tableName: "", pendingTableName: "" });
    if (!keep) {
      const w = getWatchForTable(m.tableName, profile);
      if (w) stopWatchById(w.id);
    }
    if (remember) props.onWatchOnTableSwitchChange?.(keep ? "always" : "never");
  };
  // ---- the hand-off to the editor window ----
  const handOff = useRef(0);
  const unmergedFor = useCallback(
    (row: Row) => {
      const all = current?.items ?? [];
      if (!info) return row;
      const k = rowKeyOf(row, tableKeys);
      return all.find((r) => rowKeyOf(r, tableKeys) === k) ?? row;
    },
    [current, info, tableKeys],
  );
  const editInNewWindow = useCallback(
    async (row: Row, split = false) => {
      usageTelemetry.trackUsage("edit_document");
      if (!tableName || !info) return;
      const n = ++handOff.current;
      const original = unmergedFor(row);
      const key = keyValuesOrNull(original, info);
      const staged = key && pending?.findPending?.(tableName, key.partitionKey, key.sortKey);
      const document = staged ? staged.document : (merged?.items.find((r) => rowKeyOf(r, tableKeys) === rowKeyOf(row, tableKeys)) ?? row);
      try {
        if (split) {
          if (!(await isEditorWindowVisible()) || n !== handOff.current) return;
          await focusWindow(EDITOR_LABEL);
          await sendToEditor("load-document", { document, tableInfo: info, tableName, splitView: true, splitPosition: "bottom", originalDatabaseItem: original, profile, mappedFields });
          return;
        }
        if (key && profile) addRecentDocument(profile, tableName, key, row).catch((e) => console.error("[SingleTableView] Failed to record recent document:", e));
        if (await isEditorWindowVisible()) {
          await focusWindow(EDITOR_LABEL);
        } else {
          await openEditorWindow();
          if (n !== handOff.current) return;
          await waitForEditorReady();
        }
        if (n !== handOff.current) return;
        await sendToEditor("load-document", { document, tableInfo: info, tableName, splitView: false, originalDatabaseItem: original, profile, mappedFields });
        setEditorWindowOpen(true);
      } catch (e) {
        if (n === handOff.current) setViewError(OPEN_IN_EDITOR_FAILED + errorText(e));
      }
    },
    [tableName, info, unmergedFor, pending, merged, tableKeys, profile, mappedFields],
  );

  // ---- stage deletion ----
  const confirmDeletion = () => {
    if (!deleting || !info) return;
    for (const doc of deleting) {
      const k = keyValuesOrNull(doc, info);
      if (!k) continue;
      pending?.addPending({ table_name: tableName, partition_key: k.partitionKey, sort_key: k.sortKey, document: doc, original_document: doc, operation: "delete" });
    }
    pending?.markLocalChange?.();
    usageTelemetry.trackUsage("stage_document", { op: "delete", count: deleting.length });
    setDeleting(null);
    clearSelection();
    setSelectedItem(null);
  };

  // ---- create ----
  const [createError, setCreateError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  // Stores at once, refusing to replace an item with the same key; the panel shows a failure.
  const submitCreate = async (item: unknown) => {
    if (!tableName) {
      setCreateError(NO_TABLE_SELECTED);
      throw NO_TABLE_SELECTED;
    }
    const hash = info?.keySchema.find((k) => k.keyType === "HASH")?.attributeName;
    setCreating(true);
    setCreateError(null);
    try {
      await putItem(tableName, item, profile, hash ? { conditionExpression: CREATE_CONDITION, expressionAttributeNames: { "#pk": hash } } : {});
      usageTelemetry.trackUsage("create_document", { phase: "create" });
      if (current) startScan();
      setShowCreateItem(false);
    } catch (e) {
      const t = errorText(e);
      setViewError(t);
      throw t;
    } finally {
      setCreating(false);
    }
  };

  // ---- export ----
  const onExport = async (format: ExportFormat, scope: ExportScope) => {
    const picked = scope === "matched" && search.matches.size > 0 ? rows.filter((r) => search.matches.has(r)) : rows;
    const columns = exportColumnsFor(keyColumns, gridVisible, gridAllColumns, rows);
    setExportError(null);
    const failure = await exportResults(picked, columns, format, { tableName, indexName: selectedIndex });
    if (failure !== null) setExportError(EXPORT_FAILED + failure);
  };

  // ---- the handle and the status ----
  const closeColumnManager = useCallback(() => setColumnManagerOpen(false), []);
  const openPreview = useCallback((row: Row) => setSelectedItem((s) => (s === row ? null : row)), []);
  useImperativeHandle(ref, () => ({
    refetchTableInfo: () => data.refetchTableInfo(tableName),
    captureState: () => {
      if (!tableName) return null;
      const query = q.queryParams();
      return { query, scan: query ? null : { indexName: selectedIndex ?? null }, searchTerm: search.term || null, mappingFn: mapFns.activeMapping?.fn ?? null };
    },
    replayFromHistory: (p: unknown) => replayParams(p as ReplayParams),
    openSearch: search.open,
    deleteSelected: () => {
      const sel = selection.getSelectedItems(rows);
      if (sel.length > 0) setDeleting(sel);
      else if (selectedItem) setDeleting([selectedItem]);
    },
    clearSelection,
    closeColumnManager,
    closeCreateItem: () => setShowCreateItem(false),
    closeTableInfoPanel: () => setShowTableInfo(false),
    toggleTableInfo: () =>
      setShowTableInfo((s) => {
        if (!s) usageTelemetry.trackUsage("table_info");
        return !s;
      }),
    toggleWatchSidebar: () => watch.setIsWatchSidebarOpen((o) => !o),
    openWatchSidebar: () => watch.setIsWatchSidebarOpen(true),
    updateItem: (predicate: unknown, item?: unknown) => data.updateItem(predicate as (r: Row) => boolean, item as Row),
    removeItem: (predicate: unknown) => data.removeItem(predicate as (r: Row) => boolean),
    reloadColumnSets: () => {
      forgetSent();
      columnSets.reload();
    },
  }));

  const error = data.error ?? viewError ?? "";
  const status: TableViewStatus = {
    tableInfo: info,
    error: error || null,
    isLoadingInfo: data.isLoadingInfo,
    activeWatchCount: watch.activeWatchCount,
    watchedTables: watch.watchedTables,
    capacityStats,
    showTableInfo,
    isColumnManagerOpen,
    showCreateItem,
    isDeleteModalOpen: deleting !== null,
    isEditorWindowOpen,
  };
  const lastStatus = useRef<TableViewStatus | null>(null);
  useEffect(() => {
    const prev = lastStatus.current;
    if (prev && (Object.keys(status) as (keyof TableViewStatus)[]).every((k) => prev[k] === status[k])) return;
    lastStatus.current = status;
    onContextChange?.(status);
  });

  const sortKeyName = q.selectedKey?.sortKeyName;
  // Looked for in a new page's rows only, while the answer is still no.
  const datesSeen = useRef<{ rows: Row[]; name: string | null | undefined; found: boolean }>({ rows: [], name: undefined, found: false });
  const sortKeyHasDates = useMemo(() => {
    const c = datesSeen.current;
    const from = c.name === sortKeyName && extendsRows(c.rows, rows) ? (c.found ? rows.length : c.rows.length) : 0;
    let found = from === rows.length && c.name === sortKeyName && c.found;
    if (sortKeyName) for (let i = from; i < rows.length && !found; i++) found = typeof rows[i][sortKeyName] === "string" && isDateLikeText(rows[i][sortKeyName] as string);
    datesSeen.current = { rows, name: sortKeyName, found };
    return found;
  }, [rows, sortKeyName]);

  // ---- what the toolbar, the grid and the dialogs start ----
  const scanSelectedIndex = () => startScan(undefined, selectedIndex);
  const toggleCreate = () =>
    setShowCreateItem((s) => {
      usageTelemetry.trackUsage("create_document", { phase: s ? "close" : "open" });
      return !s;
    });
  const customizeColumns = () => {
    usageTelemetry.trackUsage("customize_columns");
    setColumnManagerOpen(true);
  };
  const plainSelect = (r: Row) => {
    selection.setAnchor(r);
    openPreview(r);
  };
  const rangeSelect = (r: Row, shown: Row[]) => {
    setSelectedItem(null);
    selection.rangeSelect(r, shown);
  };

  // ---- what each piece of the layout is given ----
  const toolbar = info && q.choices.length > 0 && {
    q,
    profile,
    isScanning: data.isScanning,
    onExecuteQuery: startQuery,
    onScan: scanSelectedIndex,
    savedQueries: saved.savedQueries,
    onSaveQuery: saved.saveQuery,
    onDeleteQuery: saved.deleteQuery,
    onRenameQuery: saved.renameQuery,
    sortKeyHasDates,
    showCreateItem,
    onToggleCreate: toggleCreate,
    onCustomizeColumns: customizeColumns,
    exportCount: current?.count ?? 0,
    matchCount: search.active ? search.matchCount : null,
    onExport,
  };
  const banner = mapLabel && {
    label: mapLabel,
    shown: rows.length,
    total: mergedRows.length,
    errors: mapFns.mappingFatal ? [] : mapFns.mappingErrors,
    hasMappedColumns: mappingColumns.mappedColumns.length > 0,
    onlyMapped: mappingColumns.onlyShowMappedFields,
    onOnlyMapped: mappingColumns.setOnlyShowMappedFields,
  };
  const searchBar = search.isOpen && { search, total: rows.length };
  const grid = {
    watchDiffOf,
    results: displayed,
    scanning: data.isScanning,
    streaming,
    keyColumns,
    visibleColumns: gridVisible,
    allColumns: gridAllColumns,
    mappedColumns: mappedColumnSet,
    setVisibleColumns: columnSets.setVisibleColumns,
    toggleColumn: columnSets.toggleColumn,
    columnWidths: widths.widths,
    setColumnWidth: widths.setWidth,
    openedRow: selectedItem,
    onPlainSelect: plainSelect,
    onToggleSelect: selection.toggleItem,
    onRangeSelect: rangeSelect,
    isMultiSelected: selection.isSelected,
    hasStagedChange: pending ? hasStagedChange : undefined,
    isStagedForDeletion: pending ? isStagedForDeletion : undefined,
    matchingRows: search.active && search.matches.size > 0 ? search.matches : null,
    searchTerm: search.active ? search.term : undefined,
    searchModifiers: search.active ? search.modifiers : undefined,
    onEditInNewWindow: (r: Row) => void editInNewWindow(r),
    onEditSideBySide: (r: Row) => void editInNewWindow(r, true),
    editorWindowOpen: isEditorWindowOpen,
    columnManagerOpen: isColumnManagerOpen || deleting !== null || highLimit !== null,
  };
  const preview = selectedItem && {
    data: inline.edited ?? selectedItem,
    tableInfo: info,
    theme: props.theme === "dark" ? ("dark" as const) : ("light" as const),
    skipExternalLinkConfirm: settings.skipExternalLinkConfirm,
    onSkipExternalLinkConfirmChange: props.onSkipExternalLinkConfirmChange,
    resizePosition: "top" as const,
    onClose: () => setSelectedItem(null),
    onDelete: () => setDeleting([selectedItem]),
    onEdit: () => inline.toggle(selectedItem, rows),
    editable: inline.editing,
    onChange: inline.setText,
    onSave: inline.save,
    saveMessage: inline.message?.text ?? null,
    saveMessageVariant: inline.message?.variant,
    openLink: openExternalLink,
  };
  const footer = current && {
    mode,
    streaming,
    count: current.count,
    scannedCount: current.scannedCount,
    stats,
    lastRunAt,
    scanLimit,
    onEditScanLimit: () => props.onOpenSettings?.("operations", "scanLimit"),
    stagedCount: pendingDocs?.length ?? 0,
    viewingStaged: props.viewingStaged,
    onViewStaged: props.onViewStaged,
    onWriteStaged: props.onWriteStaged,
    mappingName: mapping ? mapping.fn.name : null,
    onClearMapping: mapFns.deactivateMapping,
  };
  // The column sets and the mapped columns go in whole: the dialog's props share their names.
  const columnManager = {
    ...columnSets,
    ...mappingColumns,
    open: isColumnManagerOpen,
    onClose: closeColumnManager,
    keyColumns,
    sampleValue,
    emptyMessage: (data.scanResults?.items.length ?? 0) === 0 ? NO_SCAN_ROWS_MESSAGE : null,
  };
  const mapEditor = mapEditorUsed && {
    isOpen: mapFns.isEditorOpen,
    onClose: closeMapEditor,
    onApply: mapFns.activateFunction,
    onSave: mapFns.saveFunction,
    onDelete: mapFns.deleteFunction,
    onClear: mapFns.deactivateMapping,
    library: mapFns.library,
    activeMapping: mapFns.activeMapping,
    knownColumns: editorColumns,
    keyColumns,
    rows: mergedRows,
    theme: props.theme,
  };
  const createPanel = showCreateItem && info && { tableInfo: info, onSubmit: submitCreate, isSubmitting: creating, error: createError };
  const dialogs = {
    staging: {
      dialogState: inline.staging.dialogState,
      forceReviewChanges: settings.forceReviewChanges,
      onDismissDateFormatWarning: inline.staging.dismissDateFormatWarning,
      onDismissSaveConfirmation: inline.staging.dismissSaveConfirmation,
    },
    history: {
      isOpen: !!props.isHistoryOpen,
      onClose: closeHistory,
      history: opHistory.history,
      capacityStats: opHistory.capacityStats,
      onReplay: onHistoryReplay,
      onClear: () => void opHistory.clearHistory(),
      searchText: historySearch,
      onSearchText: setHistorySearch,
    },
    watches: {
      isOpen: watch.isWatchSidebarOpen,
      onClose: () => watch.setIsWatchSidebarOpen(false),
      watches: watch.watches,
      stopReasons: watch.stopReasons,
      onViewResults: onViewWatchResults,
      onStop: watch.handleStopWatch,
      onResume: watch.handleResumeWatch,
      onRemove: watch.handleRemoveWatch,
    },
    tableSwitch: watch.watchTableSwitchModal.open && { tableName: watch.watchTableSwitchModal.tableName, onAnswer: answerTableSwitch },
    watchConfig: profile && {
      isOpen: watch.isConfigModalOpen,
      onClose: watch.handleCloseConfigModal,
      onStart: (c: Parameters<typeof watch.handleConfirmStartWatch>[0]) => void watch.handleConfirmStartWatch(c),
      tableName,
      profile,
      replayParams: watch.configModalReplayParams,
      pkName: watch.configModalPkName,
      skName: watch.configModalSkName,
      queryLimit: q.queryLimit,
      billingMode: info?.billingMode,
      startError: watch.startError,
      settings,
    },
    deletion: deleting && {
      documents: deleting,
      tableName,
      keyLine: (d: Row) => {
        const k = keyValuesOrNull(d, info);
        return k ? (k.sortKey !== null ? `${k.partitionKey} | ${k.sortKey}` : k.partitionKey) : null;
      },
      onCancel: () => setDeleting(null),
      onConfirm: confirmDeletion,
    },
    highLimit: highLimit && {
      operation: highLimit.operation,
      limit: highLimit.limit,
      onCancel: () => setHighLimit(null),
      onContinue: (dontAsk: boolean) => {
        const run = highLimit.run;
        setHighLimit(null);
        if (dontAsk) {
          setSkipConfirm(true);
          props.onSkipHighLimitConfirmChange?.(true);
        }
        run();
      },
    },
  };

  return {
    loading: data.isLoadingInfo && !info,
    createPanel,
    infoPanel: showTableInfo && info,
    toolbar,
    banner,
    mappingFailure: mapping && mapFns.mappingFatal ? mapFns.mappingErrors : null,
    unreadMapping: mapFns.activeMapping?.error,
    searchBar,
    resultsBorder: mapLabel ? "border-2 border-yellow-400 dark:border-yellow-500" : watch.activeWatchForTable && "border-2 border-orange-400 dark:border-orange-500",
    grid,
    preview,
    footer,
    columnManager,
    mapEditor,
    dialogs,
    // What the bars and buttons of TableViewParts read for themselves.
    q,
    watch,
    mapping,
    openMapEditor,
    mapFns,
    selection,
    exportError,
    setExportError,
  };
}

/** Everything one table view holds and does, as its layout pieces read it. */
export type TableView = ReturnType<typeof useTableView>;
