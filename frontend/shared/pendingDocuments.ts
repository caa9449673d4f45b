// Staged changes of one connection, as the state store keeps them: a list of records stored
// whole under the profile. Several windows stage into the same list, so no window may write
// back a copy it read earlier: every change reads the stored list, applies itself by
// identity and stores the result, one change at a time per window.
import { getPendingDocuments, setPendingDocuments } from "./commands";
import { isJsonNumber, isLosslessNumber, stringifyJson } from "./json";

/** One staged change; member names are stored exactly so. */
export interface PendingDocument {
  table_name: string;
  partition_key: string;
  sort_key: string | null;
  document: Record<string, unknown>;
  original_document?: Record<string, unknown>;
  operation?: "put" | "delete";
  [member: string]: unknown;
}

/**
 * Broadcast after records were written: each open document of that connection, table and key
 * takes the written document as its new stored version.
 */
export const DOCUMENTS_WRITTEN_EVENT = "documents-written";
export interface DocumentsWrittenPayload {
  profile: string | null;
  records: Pick<PendingDocument, "table_name" | "partition_key" | "sort_key" | "document" | "operation">[];
}

/** Identity of a record: its table and key texts, compared exactly (null equals only null). */
export function sameIdentity(
  a: Pick<PendingDocument, "table_name" | "partition_key" | "sort_key">,
  b: Pick<PendingDocument, "table_name" | "partition_key" | "sort_key">,
): boolean {
  return a.table_name === b.table_name && a.partition_key === b.partition_key && (a.sort_key ?? null) === (b.sort_key ?? null);
}

/** Replace-or-append by identity: the new record goes to the end of the list. */
export function withRecord(list: PendingDocument[], record: PendingDocument): PendingDocument[] {
  return [...list.filter((r) => !sameIdentity(r, record)), record];
}

function isRecord(value: unknown): value is PendingDocument {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const r = value as Record<string, unknown>;
  return typeof r.table_name === "string" && typeof r.partition_key === "string";
}

/** The stored list of a profile; a missing or unreadable list reads as empty. */
export async function readPendingDocuments(profile: string): Promise<PendingDocument[]> {
  const stored = await getPendingDocuments(profile);
  return Array.isArray(stored) ? stored.filter(isRecord) : [];
}

// One queue per window: a change starts only after the previous one has been stored.
let queue: Promise<unknown> = Promise.resolve();

/**
 * Reads the stored list of `profile`, applies `change` to it and stores the result; resolves
 * with the stored list. Changes made from this window run one after another.
 */
export function changePendingDocuments(
  profile: string,
  change: (stored: PendingDocument[]) => PendingDocument[],
): Promise<PendingDocument[]> {
  const run = queue.then(async () => {
    const next = change(await readPendingDocuments(profile));
    await setPendingDocuments(profile, next);
    return next;
  });
  queue = run.catch(() => undefined);
  return run;
}

// ---- keys, equality and the overlay of staged changes on results ----

/** The key description the functions below need of a table. */
export interface KeyedTable {
  keySchema: { attributeName: string; keyType: string }[];
}

export interface KeyValues {
  partitionKey: string;
  sortKey: string | null;
}

export const NO_KEY_SCHEMA = "Table schema has no key schema defined";
export const NO_PARTITION_KEY = "Partition key value not found in item";

/** A key attribute's value as text: a text as it is, a number (of either kind) by its digits. */
function keyText(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === "string") return value;
  // A finite number's text is its JSON text; an exact number keeps its digits.
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (isLosslessNumber(value)) return value.value;
  return stringifyJson(value);
}

/** The key attribute names of a schema, read once for a pass over many items. */
function keyNamesOf(table: KeyedTable): { hash: string | null; range: string | null } {
  let hash: string | null = null;
  let range: string | null = null;
  for (const k of table.keySchema) {
    const type = k.keyType.toUpperCase();
    if (type === "HASH") hash = k.attributeName;
    else if (type === "RANGE") range = k.attributeName;
  }
  return { hash, range };
}

/**
 * The key texts of an item under a table's key schema; absent or null attributes are passed
 * over. An error text when the table has no key schema or the item no partition key value.
 */
export function extractKeyValues(item: Record<string, unknown>, table: KeyedTable | null | undefined): KeyValues | { error: string } {
  const schema = table?.keySchema;
  if (!schema || schema.length === 0) return { error: NO_KEY_SCHEMA };
  let partitionKey: string | null = null;
  let sortKey: string | null = null;
  for (const k of schema) {
    const text = keyText(item[k.attributeName]);
    if (text === null) continue;
    const type = k.keyType.toUpperCase();
    if (type === "HASH") partitionKey = text;
    else if (type === "RANGE") sortKey = text;
  }
  if (partitionKey === null) return { error: NO_PARTITION_KEY };
  return { partitionKey, sortKey };
}

/** The key texts, or null when they cannot be extracted. */
export function keyValuesOrNull(item: Record<string, unknown>, table: KeyedTable | null | undefined): KeyValues | null {
  const k = extractKeyValues(item, table);
  return "error" in k ? null : k;
}

/** The overlay's lookup key: the partition key text, then "::" and the sort key text if any. */
export function pendingMapKey(partitionKey: string, sortKey: string | null): string {
  return sortKey === null ? partitionKey : `${partitionKey}::${sortKey}`;
}

/**
 * Whether two JSON values are the same, member order aside: the state store may hand a
 * record back with its members in another order than it was written.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (isLosslessNumber(a) || isLosslessNumber(b) || typeof a === "number" || typeof b === "number") {
    return isJsonNumber(a) && isJsonNumber(b) && String(a) === String(b);
  }
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bl = b as unknown[];
    return a.length === bl.length && a.every((v, i) => sameJson(v, bl[i]));
  }
  const ao = a as Record<string, unknown>;
  const bo = b as Record<string, unknown>;
  const ak = Object.keys(ao).filter((k) => ao[k] !== undefined);
  const bk = Object.keys(bo).filter((k) => bo[k] !== undefined);
  return ak.length === bk.length && ak.every((k) => k in bo && sameJson(ao[k], bo[k]));
}

/** A record is "still the one shown" when it has the same identity and the same members. */
export const sameRecord = (a: PendingDocument, b: PendingDocument) => sameIdentity(a, b) && sameJson(a, b);

export const isDelete = (record: PendingDocument) => record.operation === "delete";

/**
 * The results with every item that has a staged put of this table replaced by the staged
 * document. Deletes, items without an extractable key and other tables' records change
 * nothing; positions never change. One map per call.
 */
export function applyPendingToResults<R extends Record<string, unknown>>(
  results: R[] | null | undefined,
  list: readonly PendingDocument[],
  tableName: string,
  table: KeyedTable | null | undefined,
): R[] | null | undefined {
  if (!results || results.length === 0 || !table) return results;
  const staged = new Map<string, PendingDocument>();
  for (const r of list) if (r.table_name === tableName && !isDelete(r)) staged.set(pendingMapKey(r.partition_key, r.sort_key ?? null), r);
  if (staged.size === 0) return results;
  const { hash, range } = keyNamesOf(table);
  if (hash === null) return results;
  let changed = false;
  const out = results.map((item) => {
    const pk = keyText(item[hash]);
    if (pk === null) return item;
    const r = staged.get(pendingMapKey(pk, range === null ? null : keyText(item[range])));
    if (!r) return item;
    changed = true;
    return r.document as R;
  });
  return changed ? out : results;
}

/** Whether the item's key matches the record's key texts. */
export function itemMatchesPending(item: Record<string, unknown>, record: PendingDocument, table: KeyedTable | null | undefined): boolean {
  const k = keyValuesOrNull(item, table);
  return !!k && k.partitionKey === record.partition_key && k.sortKey === (record.sort_key ?? null);
}

function findFor(list: readonly PendingDocument[], tableName: string, table: KeyedTable | null | undefined, item: Record<string, unknown>): PendingDocument | undefined {
  if (!table || list.length === 0) return undefined;
  const k = keyValuesOrNull(item, table);
  if (!k) return undefined;
  return list.find((r) => r.table_name === tableName && r.partition_key === k.partitionKey && (r.sort_key ?? null) === k.sortKey);
}

/** True when a record of this table with the item's key stages its deletion. */
export function isStagedForDeletion(list: readonly PendingDocument[], tableName: string, table: KeyedTable | null | undefined, item: Record<string, unknown>): boolean {
  const r = findFor(list, tableName, table, item);
  return !!r && isDelete(r);
}

/** True when some record of this table has the item's key. */
export function hasPendingChangeIn(list: readonly PendingDocument[], tableName: string, table: KeyedTable | null | undefined, item: Record<string, unknown>): boolean {
  return !!findFor(list, tableName, table, item);
}
