// The key query form's state: the selected index, the key texts with their blanks, the
// operator and limit, validation, running, replaying and the saved query it follows.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TableInfo } from "../shared/commands";
import { blanksOf, buildKeyCondition, indexKeySchemas, operatorOfCondition, validateKeyQuery, type SavedQuery, type SortKeyOperator } from "./keyQuery";
import { useResultStream } from "./useResultStream";

export interface ReplayParams {
  indexName?: string | null;
  keyConditionExpression?: string | null;
  filterExpression?: string | null;
  projectionExpression?: string | null;
  expressionAttributeValues?: Record<string, unknown> | null;
  expressionAttributeNames?: Record<string, string> | null;
  limit?: number | null;
  scanIndexForward?: boolean | null;
}

const asText = (v: unknown) => (v === undefined || v === null ? undefined : String(v));

export function useIndexQuery(tableInfo: TableInfo | null, defaultQueryLimit: number, profile: string | null, pageSize: number) {
  const [selectedIndexName, setSelectedIndexName] = useState<string | null>(null);
  const [partitionKeyValue, setPartitionKeyValue] = useState("");
  const [sortKeyValue, setSortKeyValue] = useState("");
  const [sortKeyValue2, setSortKeyValue2] = useState("");
  const [sortKeyOperator, setSortKeyOperator] = useState<SortKeyOperator>("begins_with");
  const [queryLimit, setQueryLimit] = useState(defaultQueryLimit);
  const [mode, setMode] = useState<"scan" | "query">("scan");
  const [paramValues, setParamValues] = useState<Record<string, string>>({});
  const [loadedSavedQueryId, setLoadedSavedQueryId] = useState<string | null>(null);
  const stream = useResultStream(profile);

  const choices = useMemo(() => indexKeySchemas(tableInfo), [tableInfo]);
  const selectedKey = choices.find((c) => c.indexName === selectedIndexName) ?? choices[0] ?? null;
  const between = sortKeyOperator === "between";
  const blanks = useMemo(
    () => (selectedKey?.sortKeyName ? (between ? blanksOf(partitionKeyValue, sortKeyValue, sortKeyValue2) : blanksOf(partitionKeyValue, sortKeyValue)) : blanksOf(partitionKeyValue)),
    [selectedKey, between, partitionKeyValue, sortKeyValue, sortKeyValue2],
  );
  const validation = useMemo(() => {
    if (!selectedKey) return null;
    const values: Record<string, string> = {};
    for (const b of blanks) values[b] = paramValues[b] ?? "";
    return validateKeyQuery({ partitionKeyValue, sortKeyValue, sortKeyValue2, sortKeyOperator }, selectedKey, values);
  }, [selectedKey, blanks, paramValues, partitionKeyValue, sortKeyValue, sortKeyValue2, sortKeyOperator]);
  const resolved = validation && validation.ok ? validation.resolved : null;
  const validationError = validation && !validation.ok ? validation.error : null;

  // A new description (another table, another connection, a forced refresh) starts over.
  const { clearStreamResults } = stream;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      if (!tableInfo) return;
    }
    console.log("[HistoryReplay] useIndexQuery reset effect fired:", tableInfo?.name);
    setSelectedIndexName(null);
    setPartitionKeyValue("");
    setSortKeyValue("");
    setSortKeyValue2("");
    setSortKeyOperator("begins_with");
    setParamValues({});
    setLoadedSavedQueryId(null);
    clearStreamResults();
    setMode("scan");
  }, [tableInfo, clearStreamResults]);

  const selectIndex = useCallback((name: string | null) => {
    setSelectedIndexName(name);
    setPartitionKeyValue("");
    setSortKeyValue("");
    setSortKeyValue2("");
    setSortKeyOperator("begins_with");
    setLoadedSavedQueryId(null);
  }, []);

  const setParamValue = useCallback((name: string, text: string) => setParamValues((p) => ({ ...p, [name]: text })), []);

  const executeQuery = useCallback(
    (tableName: string) => {
      if (!selectedKey || !resolved) return;
      const c = buildKeyCondition(selectedKey, resolved.partitionKey, resolved.sortKey, resolved.sortKey2, sortKeyOperator);
      stream.startStreamingQuery(tableName, c.keyConditionExpression, {
        expressionAttributeValues: c.expressionAttributeValues,
        expressionAttributeNames: c.expressionAttributeNames,
        indexName: selectedKey.indexName ?? undefined,
        pageSize,
        totalLimit: queryLimit,
        profile,
      });
      setMode("query");
    },
    [selectedKey, resolved, sortKeyOperator, stream.startStreamingQuery, pageSize, queryLimit, profile],
  );

  const replayFromHistory = useCallback(
    (p: ReplayParams, tableName: string) => {
      if (!p || !p.keyConditionExpression) return;
      const values = p.expressionAttributeValues ?? {};
      console.log("[HistoryReplay] replayFromHistory called:", tableName, p.indexName ?? null, values[":pk"], p.keyConditionExpression);
      setLoadedSavedQueryId(null);
      setSelectedIndexName(p.indexName ?? null);
      if (typeof p.limit === "number") setQueryLimit(p.limit);
      // The form shows exactly the replayed query: what it lacks is cleared, not kept from before,
      // so Query, Watch and Save act on what runs.
      const operator = operatorOfCondition(p.keyConditionExpression);
      setPartitionKeyValue(asText(values[":pk"]) ?? "");
      setSortKeyValue(operator === null ? "" : ((operator === "between" ? asText(values[":skStart"]) : asText(values[":sk"])) ?? ""));
      setSortKeyValue2(operator === "between" ? (asText(values[":skEnd"]) ?? "") : "");
      setSortKeyOperator(operator ?? "begins_with");
      setParamValues({});
      stream.startStreamingQuery(tableName, p.keyConditionExpression, {
        expressionAttributeValues: p.expressionAttributeValues ?? undefined,
        expressionAttributeNames: p.expressionAttributeNames ?? undefined,
        filterExpression: p.filterExpression ?? undefined,
        scanIndexForward: p.scanIndexForward ?? undefined,
        indexName: p.indexName ?? undefined,
        pageSize,
        totalLimit: typeof p.limit === "number" ? p.limit : defaultQueryLimit,
        profile,
      });
      setMode("query");
    },
    [stream.startStreamingQuery, pageSize, defaultQueryLimit, profile],
  );

  const clearQuery = useCallback(() => {
    stream.clearStreamResults();
    setMode("scan");
    setSelectedIndexName(null);
    setPartitionKeyValue("");
    setSortKeyValue("");
    setSortKeyValue2("");
    setParamValues({});
    setLoadedSavedQueryId(null);
  }, [stream.clearStreamResults]);

  const resetAll = useCallback(() => {
    clearQuery();
    setSortKeyOperator("begins_with");
    setQueryLimit(defaultQueryLimit);
  }, [clearQuery, defaultQueryLimit]);

  const loadSavedQuery = useCallback(
    (q: SavedQuery): boolean => {
      if (q.indexName && !choices.some((c) => c.indexName === q.indexName)) return false;
      setSelectedIndexName(q.indexName ?? null);
      setPartitionKeyValue(q.partitionKeyValue);
      setSortKeyValue(q.sortKeyValue);
      setSortKeyValue2(q.sortKeyValue2);
      setSortKeyOperator(q.sortKeyOperator);
      setQueryLimit(q.queryLimit);
      setLoadedSavedQueryId(q.id);
      return true;
    },
    [choices],
  );

  /** The replay parameters of the form as it would run, or null while it is not a valid query. */
  const queryParams = useCallback((): ReplayParams | null => {
    if (mode !== "query" || !selectedKey || !resolved) return null;
    const c = buildKeyCondition(selectedKey, resolved.partitionKey, resolved.sortKey, resolved.sortKey2, sortKeyOperator);
    return { indexName: selectedKey.indexName, ...c, filterExpression: null, projectionExpression: null, scanIndexForward: null, limit: queryLimit };
  }, [mode, selectedKey, resolved, sortKeyOperator, queryLimit]);

  return {
    choices,
    selectedKey,
    selectedIndexName,
    selectIndex,
    partitionKeyValue,
    setPartitionKeyValue,
    sortKeyValue,
    setSortKeyValue,
    sortKeyValue2,
    setSortKeyValue2,
    sortKeyOperator,
    setSortKeyOperator,
    queryLimit,
    setQueryLimit,
    mode,
    paramValues,
    setParamValue,
    blanks,
    resolved,
    validationError,
    loadedSavedQueryId,
    clearLoadedSavedQuery: () => setLoadedSavedQueryId(null),
    /** The form now follows this saved query (it was just saved from the form). */
    linkSavedQuery: setLoadedSavedQueryId,
    executeQuery,
    replayFromHistory,
    clearQuery,
    resetAll,
    loadSavedQuery,
    queryParams,
    queryResults: stream.scanResults,
    isQuerying: stream.isStreaming,
    queryStats: stream.streamStats,
    queryError: stream.error,
    cancelStream: stream.cancelStream,
  };
}

export type IndexQuery = ReturnType<typeof useIndexQuery>;
