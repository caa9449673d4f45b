// The checks and comparisons of staging an edited document: strict parsing, key values, the
// changes against the stored item, date values whose written form changed, and the record
// that goes into the pending list.
import type { TableInfo } from "../commands";
import { isLosslessNumber, parseJson, stringifyJson } from "../json";
import type { PendingDocument } from "../pendingDocuments";
import { collectDateLikeValues, detectDateTextKind, type DateTextKind } from "../cellValues";
import type { Item } from "./editorModel";

export const NO_PROFILE = "No AWS profile selected";
export const INVALID_JSON = "Invalid JSON: ";
export const MISSING_KEY_FIELD = "Missing required key field: ";
export const VALIDATION_ERROR = "Validation error: ";
export const NO_KEY_SCHEMA = "Table schema has no key schema defined";
export const NO_PARTITION_KEY = "Partition key value not found in item";
export const REMOVED_MESSAGE = "Document matches database version, so it was removed from pending";
export const ADDED_MESSAGE = "Saved as pending change";
export const addedExcludingMessage = (excluded: number) =>
  excluded === 0 ? ADDED_MESSAGE : `${ADDED_MESSAGE} (${excluded} mapped ${excluded === 1 ? "field" : "fields"} excluded)`;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export type StagingResult<T> = { ok: true; value: T } | { ok: false; error: string };

/** Strict JSON (no comments, no trailing commas); exact numbers keep their digits. */
export function parseStrict(text: string): StagingResult<unknown> {
  try {
    return { ok: true, value: parseJson(text) };
  } catch (e) {
    return { ok: false, error: INVALID_JSON + messageOf(e) };
  }
}

/** The text parses strictly and every key attribute of the table has a value that is not null. */
export function validateDocumentKeys(text: string, info: Pick<TableInfo, "keySchema">): string | null {
  const parsed = parseStrict(text);
  if (!parsed.ok) return parsed.error;
  try {
    const value = parsed.value as Record<string, unknown>;
    for (const k of info.keySchema ?? []) {
      const v = value[k.attributeName];
      if (v === undefined || v === null) return MISSING_KEY_FIELD + k.attributeName;
    }
    return null;
  } catch (e) {
    return VALIDATION_ERROR + messageOf(e);
  }
}

export interface DocumentKeys {
  partitionKey: string;
  sortKey: string | null;
}

/** A key value as text: a text unchanged, anything else its JSON (the number 42 gives "42"). */
const keyText = (v: unknown) => (typeof v === "string" ? v : stringifyJson(v));

export function extractKeyValues(item: Item, info: Pick<TableInfo, "keySchema"> | null | undefined): StagingResult<DocumentKeys> {
  const schema = info?.keySchema;
  if (!schema || schema.length === 0) return { ok: false, error: NO_KEY_SCHEMA };
  let partitionKey: string | null = null;
  let sortKey: string | null = null;
  for (const k of schema) {
    const v = item[k.attributeName];
    if (v === undefined || v === null) continue;
    const type = k.keyType.toUpperCase();
    if (type === "HASH") partitionKey = keyText(v);
    else if (type === "RANGE") sortKey = keyText(v);
  }
  if (partitionKey === null) return { ok: false, error: NO_PARTITION_KEY };
  return { ok: true, value: { partitionKey, sortKey } };
}

// ---- changes against the stored item ----

export interface DiffEntry {
  path: string;
  type: "added" | "removed" | "modified";
  oldValue?: unknown;
  newValue?: unknown;
  isMapped: boolean;
}

export interface DocumentDiff {
  added: DiffEntry[];
  removed: DiffEntry[];
  modified: DiffEntry[];
  hasChanges: boolean;
}

const isPlainObject = (v: unknown): v is Item => v !== null && typeof v === "object" && !Array.isArray(v) && !isLosslessNumber(v);
const has = (o: Item, k: string) => Object.prototype.hasOwnProperty.call(o, k);

export function diffDocuments(oldDoc: Item, newDoc: Item, prefix = ""): DocumentDiff {
  const added: DiffEntry[] = [];
  const removed: DiffEntry[] = [];
  const modified: DiffEntry[] = [];
  const at = (k: string) => (prefix ? `${prefix}.${k}` : k);
  for (const k of Object.keys(newDoc)) if (!has(oldDoc, k)) added.push({ path: at(k), type: "added", newValue: newDoc[k], isMapped: false });
  for (const k of Object.keys(oldDoc)) if (!has(newDoc, k)) removed.push({ path: at(k), type: "removed", oldValue: oldDoc[k], isMapped: false });
  for (const k of Object.keys(oldDoc)) {
    if (!has(newDoc, k)) continue;
    const a = oldDoc[k];
    const b = newDoc[k];
    if (isPlainObject(a) && isPlainObject(b)) {
      const inner = diffDocuments(a, b, at(k));
      added.push(...inner.added);
      removed.push(...inner.removed);
      modified.push(...inner.modified);
    } else if (stringifyJson(a) !== stringifyJson(b)) {
      modified.push({ path: at(k), type: "modified", oldValue: a, newValue: b, isMapped: false });
    }
  }
  return { added, removed, modified, hasChanges: added.length + removed.length + modified.length > 0 };
}

export function markMappedChanges(diff: DocumentDiff, mappedFields: Set<string>): DocumentDiff {
  if (mappedFields.size === 0) return diff;
  const mark = (e: DiffEntry) => ({ ...e, isMapped: mappedFields.has(e.path.split(".")[0]) });
  return { ...diff, added: diff.added.map(mark), removed: diff.removed.map(mark), modified: diff.modified.map(mark) };
}

/** The entries a user may leave out: mapped additions and modifications. */
export const mappedEntries = (diff: DocumentDiff) => [...diff.added, ...diff.modified].filter((e) => e.isMapped);

const DIFF_VALUE_LIMIT = 80;
const cut = (s: string) => (s.length > DIFF_VALUE_LIMIT ? s.slice(0, DIFF_VALUE_LIMIT) + "..." : s);

export function formatDiffValue(v: unknown): string {
  if (v === undefined) return "undefined";
  if (v === null) return "null";
  if (typeof v === "string") return cut(`"${v}"`);
  if (typeof v === "number" || typeof v === "boolean" || isLosslessNumber(v)) return String(v);
  return cut(stringifyJson(v, 2));
}

// ---- dates ----

export interface DateFormatChange {
  path: string;
  originalValue: string;
  originalFormat: DateTextKind;
  newValue: string;
  newFormat: DateTextKind | null;
}

function valueAtPath(doc: unknown, path: string): unknown {
  let v: unknown = doc;
  for (const seg of path.split(/[.[\]]/)) {
    if (seg === "") continue;
    if (v === null || typeof v !== "object") return undefined;
    if (Array.isArray(v) && /^\d+$/.test(seg)) v = v[Number(seg)];
    else v = (v as Item)[seg];
  }
  return v;
}

/** Date texts of the baseline whose written kind is different (or gone) in the document. */
export function findDateFormatChanges(baseline: unknown, doc: unknown): DateFormatChange[] {
  const out: DateFormatChange[] = [];
  for (const { path, value } of collectDateLikeValues(baseline)) {
    const next = valueAtPath(doc, path);
    if (typeof next !== "string" || next === value) continue;
    const originalFormat = detectDateTextKind(value);
    if (!originalFormat) continue;
    const newFormat = detectDateTextKind(next);
    if (newFormat !== originalFormat) out.push({ path, originalValue: value, originalFormat, newValue: next, newFormat });
  }
  return out;
}

// ---- the staged record ----

export function buildPendingRecord(tableName: string, keys: DocumentKeys, document: Item, original?: Item): PendingDocument {
  const record: PendingDocument = { table_name: tableName, partition_key: keys.partitionKey, sort_key: keys.sortKey, document };
  if (original !== undefined) record.original_document = original;
  return record;
}

function copyAlong(doc: Item, segments: string[]): Item {
  const root: Item = { ...doc };
  let node = root;
  for (const seg of segments.slice(0, -1)) {
    const child = node[seg];
    if (!isPlainObject(child)) return root;
    node[seg] = { ...child };
    node = node[seg] as Item;
  }
  return root;
}

/** The document with every excluded path put back to the stored value (left out where it had none). */
export function withExclusions(doc: Item, original: Item | undefined, excluded: string[]): Item {
  let out: Item = { ...doc };
  for (const path of excluded) {
    const segments = path.split(".");
    out = copyAlong(out, segments);
    let parent: unknown = out;
    for (const seg of segments.slice(0, -1)) parent = isPlainObject(parent) ? parent[seg] : undefined;
    if (!isPlainObject(parent)) continue;
    const last = segments[segments.length - 1];
    let stored: unknown = original;
    let present = true;
    for (const seg of segments) {
      if (isPlainObject(stored) && has(stored, seg)) stored = stored[seg];
      else {
        present = false;
        break;
      }
    }
    if (present) parent[last] = stored;
    else delete parent[last];
  }
  return out;
}
