// Thin wrappers around the commands of the per-profile state store, the settings file and the
// saved queries. Each sends its values under the command's own camelCase keys; members
// without a value are left out rather than sent as null.
import { invoke, listen, type BridgeEvent, type InvokeArgs } from "./bridge";

/** Drops members whose value is `undefined`, so they are absent from the argument object. */
export function compactArgs(args: InvokeArgs): InvokeArgs {
  const out: InvokeArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/**
 * For commands whose profile is optional on the native side: adds `profile` only when a
 * connection is selected (a non-empty text), never as null or "".
 */
export function withProfile(profile: string | null | undefined, args: InvokeArgs = {}): InvokeArgs {
  const out = compactArgs(args);
  if (typeof profile === "string" && profile.length > 0) out.profile = profile;
  else delete out.profile;
  return out;
}

/** Calls a command whose profile is optional, applying the profile rule. */
export function invokeWithProfile<T>(cmd: string, profile: string | null | undefined, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(cmd, withProfile(profile, args));
}

const call = <T>(cmd: string, args: InvokeArgs = {}) => invoke<T>(cmd, compactArgs(args));
const set = (cmd: string, args: InvokeArgs) => invoke<unknown>(cmd, compactArgs(args)).then(() => undefined);

/** The settings record of `settings.json`; every member is optional. */
export interface Settings {
  theme?: string;
  forceReviewChanges?: boolean;
  telemetryConsent?: boolean | null;
  telemetryConsentVersion?: number | null;
  telemetryPromptVersion?: string | null;
  [key: string]: unknown;
}

export const getSettings = () => call<Settings>("get_settings");
export const saveSettings = (settings: Settings) => set("save_settings", { settings });

export const getRecentTables = (profile: string) => call<string[]>("get_recent_tables", { profile });
export const setRecentTables = (profile: string, tables: string[]) => set("set_recent_tables", { profile, tables });
export const getTablePreferences = (profile: string) => call<unknown | null>("get_table_preferences", { profile });
export const saveTablePreferences = (profile: string, preferences: unknown) =>
  set("save_table_preferences", { profile, preferences });
export const getOpenTable = (profile: string) => call<string | null>("get_open_table", { profile });
export const getOpenTabs = (profile: string) => call<unknown | null>("get_open_tabs", { profile });
export const setOpenTabs = (profile: string, tabs: unknown) => set("set_open_tabs", { profile, tabs });
export const getTableGroups = (profile: string) => call<unknown>("get_table_groups", { profile });
export const setTableGroups = (profile: string, groups: unknown) => set("set_table_groups", { profile, groups });
export const getPendingDocuments = (profile: string) => call<unknown[]>("get_pending_documents", { profile });
export const setPendingDocuments = (profile: string, documents: unknown[]) =>
  set("set_pending_documents", { profile, documents });
/** A document's key as the state store compares it: the key texts, `sortKey` null without one. */
export interface DocumentKey {
  partitionKey: string;
  sortKey: string | null;
}

export const addRecentDocument = (profile: string, tableName: string, documentKey: DocumentKey, item: unknown) =>
  set("add_recent_document", { profile, tableName, documentKey, item });
export const getStoreValue = <T = unknown>(key: string) => call<T | null>("get_store_value", { key });
export const setStoreValue = (key: string, value: unknown) => set("set_store_value", { key, value });
export const getColumnSets = (profile: string, tableName: string) =>
  call<unknown | null>("get_column_sets", { profile, tableName });
export const saveColumnSets = (profile: string, tableName: string, columnSets: unknown) =>
  set("save_column_sets", { profile, tableName, columnSets });
/** `indexName` travels as null for the table's own columns: the command requires the key. */
export const mergeKnownColumns = (profile: string, tableName: string, indexName: string | null, newColumns: string[]) =>
  call<unknown>("merge_known_columns", { profile, tableName, indexName, newColumns });
export const getScanLimit = () => call<number | null>("get_scan_limit");
export const setScanLimit = (limit: number) => set("set_scan_limit", { limit });
export const getAwsProfile = () => call<string | null>("get_aws_profile");
export const setAwsProfile = (profile: string) => set("set_aws_profile", { profile });
export const listSavedQueries = (profile: string, tableName: string) =>
  call<unknown[]>("list_saved_queries", { profile, tableName });
export const listConnectionSavedQueries = (profile: string) =>
  call<Record<string, unknown[]>>("list_connection_saved_queries", { profile });
export const upsertSavedQuery = (profile: string, tableName: string, query: unknown) =>
  call<unknown[]>("upsert_saved_query", { profile, tableName, query });
export const upsertSavedQueries = (profile: string, tableName: string, queries: unknown[]) =>
  call<unknown[]>("upsert_saved_queries", { profile, tableName, queries });
export const deleteSavedQuery = (profile: string, tableName: string, id: string) =>
  call<unknown[]>("delete_saved_query", { profile, tableName, id });
export const getProfileDataSummary = (profile: string) => call<unknown>("get_profile_data_summary", { profile });
/** `tableName` is sent as null when not given: the command reads its absence that way. */
export const clearProfileData = (profile: string, dataType: string, tableName?: string | null) =>
  set("clear_profile_data", { profile, dataType, tableName: tableName ?? null });
export const getMappingFunctions = (profile: string, tableName: string) =>
  call<unknown | null>("get_mapping_functions", { profile, tableName });
export const saveMappingFunctions = (profile: string, tableName: string, library: unknown) =>
  set("save_mapping_functions", { profile, tableName, library });
/** Runs MapRows (and FilterRows) of `source` over the rows in the native sandbox. */
export const applyMapping = <R>(source: string, rows: unknown[]) => call<R>("apply_mapping", { source, rows });
export const getMappingColumnSets = (profile: string, tableName: string, mappingFnId: string) =>
  call<unknown | null>("get_mapping_column_sets", { profile, tableName, mappingFnId });
export const saveMappingColumnSets = (profile: string, tableName: string, mappingFnId: string, data: unknown) =>
  set("save_mapping_column_sets", { profile, tableName, mappingFnId, data });

/** Hands every "saved-queries-changed" payload to the callback; resolves with the release. */
export function onSavedQueriesChanged<T = unknown>(callback: (payload: T) => void): Promise<() => void> {
  return listen<T>("saved-queries-changed", (e: BridgeEvent<T>) => callback(e.payload));
}

/** The table-description cache's record of a table, as the views read it. */
export interface TableInfo {
  name: string;
  status: string;
  itemCount: number;
  tableSizeBytes: number;
  billingMode: string;
  provisionedThroughput: { readCapacityUnits: number; writeCapacityUnits: number } | null;
  keySchema: { attributeName: string; keyType: "HASH" | "RANGE" }[];
  attributeDefinitions: { attributeName: string; attributeType: string }[];
  globalSecondaryIndexes: { indexName: string; keySchema: { attributeName: string; keyType: string }[]; projectionType: string; indexStatus: string | null }[];
  localSecondaryIndexes: { indexName: string; keySchema: { attributeName: string; keyType: string }[]; projectionType: string; indexStatus: string | null }[];
}

/** A command whose call, answer and failure are written to the console under `name`. */
async function logged<T>(name: string, cmd: string, profile: string | null | undefined, args: InvokeArgs, answered: (result: T) => unknown[]): Promise<T> {
  console.log(`[${name}] Calling with args:`, args, "profile:", profile);
  try {
    const result = await invoke<T>(cmd, args);
    console.log(...answered(result));
    return result;
  } catch (e) {
    console.error(`[${name}] Error:`, e);
    throw e;
  }
}

export const listTables = (profile: string | null | undefined): Promise<string[]> =>
  logged<string[]>("listTables", "list_tables", profile, withProfile(profile), (tables) => ["[listTables] Success, got", tables.length, "tables"]);

export const describeTable = (tableName: string, profile: string | null | undefined, force?: boolean): Promise<TableInfo> =>
  logged<TableInfo>("describeTable", "describe_table", profile, withProfile(profile, { tableName, force }), () => ["[describeTable] Success for table:", tableName]);
export const batchDescribeTables = (tableNames: string[], profile: string | null | undefined) =>
  invokeWithProfile<null>("batch_describe_tables", profile, { tableNames });
/** Without a profile: every connection's cached descriptions. */
export const clearTableCache = () => invoke<null>("clear_table_cache", {});

/** One cached table description of a connection. */
export interface CacheEntryStats {
  tableName: string;
  ageSeconds: number;
  approxBytes: number;
}

export const getTableCacheStats = (profile: string) => invoke<CacheEntryStats[]>("get_table_cache_stats", { profile });
export const pauseWatchesForProfile = (profile: string) => invoke<unknown>("pause_watches_for_profile", { profile });
export const listAwsProfiles = () => invoke<string[]>("list_aws_profiles");
export const listAwsProfilesDetailed = () => invoke<unknown[]>("list_aws_profiles_detailed");
export const setCacheTtl = (minutes: number) => invoke<null>("set_cache_ttl", { minutes });
export const setTelemetryConsent = (enabled: boolean) => invoke<null>("set_telemetry_consent", { enabled });

export interface CapacityStats {
  totalRcu: number;
  totalWcu: number;
  perTable?: unknown;
}
export const getCapacityStats = (profile: string | null | undefined, tableName?: string) =>
  invokeWithProfile<CapacityStats>("get_capacity_stats", profile, { tableName });

// ---- item writes, streamed reads and export ----

export interface PutItemOptions {
  conditionExpression?: string;
  expressionAttributeValues?: Record<string, unknown>;
  expressionAttributeNames?: Record<string, string>;
  returnValues?: string;
  /** The item the edit started from, as plain JSON: the write is refused if the stored item differs. */
  originalItem?: Record<string, unknown>;
}
export const putItem = (tableName: string, item: unknown, profile: string | null | undefined, options: PutItemOptions = {}) =>
  invokeWithProfile<unknown>("put_item", profile, { tableName, item, ...options });

export interface BatchOperation {
  operation: "put" | "delete";
  item: unknown;
  /** The stored item the change started from; the operation is refused if the item has changed since. */
  originalItem?: Record<string, unknown>;
}
/** An operation that was not written: its position in the request's operations and why. */
export interface BatchFailure {
  index: number;
  message: string;
}
export interface BatchWriteReply {
  processedCount: number;
  unprocessedCount: number;
  consumedCapacity: number | null;
  /** Refused operations; counted neither as processed nor as unprocessed. */
  failures?: BatchFailure[];
}
export const batchWriteItem = (tableName: string, operations: BatchOperation[], profile: string | null | undefined) =>
  invokeWithProfile<BatchWriteReply>("batch_write_item", profile, { tableName, operations });

/** The members every stream command takes besides its table and key condition. */
export interface StreamArgs {
  indexName?: string;
  filterExpression?: string;
  expressionAttributeValues?: Record<string, unknown>;
  expressionAttributeNames?: Record<string, string>;
  projectionExpression?: string;
  scanIndexForward?: boolean;
  pageSize?: number;
  totalLimit?: number;
  onEvent: unknown;
}

export const scanTableStream = (tableName: string, a: StreamArgs, profile: string | null | undefined) =>
  invokeWithProfile<unknown>("scan_table_stream", profile, {
    tableName,
    indexName: a.indexName,
    filterExpression: a.filterExpression,
    expressionAttributeValues: a.expressionAttributeValues,
    expressionAttributeNames: a.expressionAttributeNames,
    pageSize: a.pageSize,
    totalLimit: a.totalLimit,
    onEvent: a.onEvent,
  });

const queryMembers = (keyConditionExpression: string, a: StreamArgs) => ({
  keyConditionExpression,
  expressionAttributeValues: a.expressionAttributeValues,
  expressionAttributeNames: a.expressionAttributeNames,
  filterExpression: a.filterExpression,
  projectionExpression: a.projectionExpression,
  scanIndexForward: a.scanIndexForward,
  pageSize: a.pageSize,
  totalLimit: a.totalLimit,
  onEvent: a.onEvent,
});

export const queryTableStream = (tableName: string, keyConditionExpression: string, a: StreamArgs, profile: string | null | undefined) =>
  invokeWithProfile<unknown>("query_table_stream", profile, { tableName, ...queryMembers(keyConditionExpression, a) });

export const queryIndexStream = (tableName: string, indexName: string, keyConditionExpression: string, a: StreamArgs, profile: string | null | undefined) =>
  invokeWithProfile<unknown>("query_index_stream", profile, { tableName, indexName, ...queryMembers(keyConditionExpression, a) });

export const exportResultsCommand = (items: unknown[], columns: string[], format: string, filePath: string) =>
  invoke<null>("export_results", { items, columns, format, filePath });

export interface HistoryEntry {
  id: string;
  timestamp: number;
  tableName: string;
  operationType: string;
  replayParams?: unknown;
  /** The failure text of an operation that failed; null for one that ran. */
  error?: string | null;
}
export const getOperationHistory = (filter: { profile?: string | null; tableName?: string; limit?: number }) =>
  invokeWithProfile<HistoryEntry[]>("get_operation_history", filter.profile, { tableName: filter.tableName, limit: filter.limit });

// ---- operation history, watches, updates, reports ----

/** The whole history of a connection, newest first. */
export const getConnectionHistory = <T = unknown>(profile: string | null | undefined) => invokeWithProfile<T[]>("get_operation_history", profile);
export const clearOperationHistory = (profile: string | null | undefined) => invokeWithProfile<unknown>("clear_operation_history", profile);
export const getWatches = <T = unknown>(profile: string) => invoke<T[]>("get_watches", { profile });
export const startWatch = (config: unknown, profile: string) => invoke<unknown>("start_watch", { config, profile });
export const stopWatch = (watchId: string, profile: string) => invoke<unknown>("stop_watch", { watchId, profile });
export const resumeWatch = (watchId: string, profile: string) => invoke<unknown>("resume_watch", { watchId, profile });
export const removeWatch = (watchId: string, profile: string) => invoke<unknown>("remove_watch", { watchId, profile });
export const clearUnseenDiff = (watchId: string) => invoke<unknown>("clear_unseen_diff", { watchId });
export interface WatchAssessmentArgs {
  tableName: string;
  replayParams: unknown;
  watchLimit: number;
  profile: string;
  pkName: string;
  skName: string | null;
}
export const getWatchInitialAssessment = <T = unknown>(a: WatchAssessmentArgs) => call<T>("get_watch_initial_assessment", { ...a });
export const getPendingUpdateMetadata = <T = unknown>() => invoke<T | null>("get_pending_update_metadata");
export const fetchUpdate = <T = unknown>() => invoke<T | null>("fetch_update");
export const installUpdate = (onEvent: unknown) => invoke<unknown>("install_update", { onEvent });
export const dismissUpdateCheck = () => invoke<unknown>("dismiss_update_check");
export const submitReport = (report: { reportType: string; title: string; description: string; email: string }) =>
  invoke<unknown>("submit_report", { ...report });

// The assistant tool server, connection policies and contexts (the settings' "MCP Server" tab).
export const getMcpStatus = <T = unknown>() => invoke<T>("get_mcp_status");
export const enableMcpServer = <T = unknown>() => invoke<T>("enable_mcp_server");
export const disableMcpServer = <T = unknown>() => invoke<T>("disable_mcp_server");
/** Both limits always travel; null asks the native side to store none (its default applies). */
export const setMcpLimits = <T = unknown>(maxItems: number | null, maxBytes: number | null) => invoke<T>("set_mcp_limits", { maxItems, maxBytes });
export const setMcpPort = <T = unknown>(port: number) => invoke<T>("set_mcp_port", { port });
export const setMcpStartAtBoot = <T = unknown>(enabled: boolean) => invoke<T>("set_mcp_start_at_boot", { enabled });
export const getConnectionPolicy = <T = unknown>(connection: string) => invoke<T>("get_connection_policy", { connection });
export const setConnectionPolicy = (connection: string, policy: unknown) => set("set_connection_policy", { connection, policy });
export const getConnectionContext = <T = unknown>(connection: string) => invoke<T>("get_connection_context", { connection });
export const setConnectionContext = (connection: string, context: unknown) => set("set_connection_context", { connection, context });
export const importOnetableSchema = <T = unknown>(schema: unknown) => invoke<T>("import_onetable_schema", { schema });
