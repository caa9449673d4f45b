// The operation history as the table view shows it: labels, filtering, grouping of equal
// operations, the key lines of a query and relative times.
import { fuzzyMatch } from "../shared/fuzzyMatch";
import { stringifyJson } from "../shared/json";
import type { ReplayParams } from "./useIndexQuery";

/** One row of the history, as the native side returns it. */
export interface OperationHistoryEntry {
  id: string;
  timestamp: number;
  profile: string;
  tableName: string;
  operationType: string;
  isRead: boolean;
  durationMs: number;
  consumedRcu?: number | null;
  consumedWcu?: number | null;
  itemCount?: number | null;
  scannedCount?: number | null;
  replayParams?: ReplayParams | null;
  /** Why the operation failed; null or absent for one that ran. */
  error?: string | null;
}

/** Whether the entry records an operation that failed. */
export const isFailed = (e: OperationHistoryEntry) => typeof e.error === "string" && e.error !== "";

const LABELS: Record<string, string> = {
  query: "Query",
  queryIndex: "Query Index",
  scan: "Scan",
  put: "Put",
  update: "Update",
  delete: "Delete",
  batchWrite: "Batch Write",
  getItem: "Get Item",
};

export const operationTypeLabel = (type: string) => LABELS[type] ?? type;

/** A placeholder value as text; absent values are the empty text. */
function valueText(v: unknown): string {
  if (v === undefined || v === null) return "";
  return typeof v === "string" ? v : stringifyJson(v);
}

const nameOf = (p: ReplayParams | null | undefined, placeholder: string) => p?.expressionAttributeNames?.[placeholder] ?? "";
const valueOf = (p: ReplayParams | null | undefined, placeholder: string) => valueText(p?.expressionAttributeValues?.[placeholder]);

/** The identity of "the same operation": equal signatures form one card. */
export function historySignature(e: OperationHistoryEntry): string {
  const p = e.replayParams;
  return [
    e.operationType,
    e.tableName,
    p?.indexName ?? "",
    nameOf(p, "#pk"),
    nameOf(p, "#sk"),
    valueOf(p, ":pk"),
    p?.keyConditionExpression ?? "",
    valueOf(p, ":sk"),
    valueOf(p, ":skStart"),
    valueOf(p, ":skEnd"),
    // A failed run is never folded into the card of runs that happened.
    ...(isFailed(e) ? ["failed"] : []),
  ].join("\u0000");
}

export interface HistoryGroup {
  signature: string;
  entry: OperationHistoryEntry;
  previous: OperationHistoryEntry[];
}

/** Groups in the order of their first entry; inside a group the list order stays. */
export function groupHistoryEntries(entries: readonly OperationHistoryEntry[]): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const e of entries) {
    const s = historySignature(e);
    const g = groups.get(s);
    if (g) g.previous.push(e);
    else groups.set(s, { signature: s, entry: e, previous: [] });
  }
  return [...groups.values()];
}

/** The texts the search looks in. */
export function historySearchTexts(e: OperationHistoryEntry): (string | null | undefined)[] {
  const p = e.replayParams;
  return [e.tableName, p?.indexName, e.operationType, p?.keyConditionExpression, p?.expressionAttributeValues ? stringifyJson(p.expressionAttributeValues) : null];
}

export function filterHistory(entries: readonly OperationHistoryEntry[], text: string): OperationHistoryEntry[] {
  if (text === "") return entries.slice();
  return entries.filter((e) => fuzzyMatch(text, historySearchTexts(e)));
}

export interface ReplayKeys {
  pkName: string | null;
  pkValue: string | null;
  skName: string | null;
  skOperator: string | null;
  skValue: string | null;
}

const COMPARISON = /#sk\s*(<=|>=|=|<|>)\s*:sk\b/;

export function parseReplayKeys(p: ReplayParams | null | undefined): ReplayKeys {
  const out: ReplayKeys = { pkName: null, pkValue: null, skName: null, skOperator: null, skValue: null };
  if (!p) return out;
  const names = p.expressionAttributeNames ?? {};
  const values = p.expressionAttributeValues ?? {};
  if (names["#pk"] !== undefined) out.pkName = names["#pk"];
  if (values[":pk"] !== undefined) out.pkValue = valueText(values[":pk"]);
  const expr = p.keyConditionExpression;
  const sk = names["#sk"];
  if (!expr || sk === undefined) return out;
  out.skName = sk;
  if (expr.includes("BETWEEN")) {
    out.skOperator = "between";
    out.skValue = `${valueText(values[":skStart"])} AND ${valueText(values[":skEnd"])}`;
  } else if (expr.includes("begins_with")) {
    out.skOperator = "begins_with";
    out.skValue = valueText(values[":sk"]);
  } else {
    const m = COMPARISON.exec(expr);
    out.skOperator = m ? m[1] : null;
    out.skValue = valueText(values[":sk"]);
  }
  return out;
}

export function relativeTimeAgo(timestamp: number, now = Date.now()): string {
  const seconds = Math.floor((now - timestamp) / 1000);
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
