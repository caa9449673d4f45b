// What the "MCP Server" tab works with, apart from its views: the records of the server, the
// connection policies and contexts, the client set-up text, the assistant settings file with
// its checks and merge, and the rules of which tables are shared.
import type { SavedQuery } from "../table/keyQuery";

export interface McpStatus {
  running: boolean;
  port: number | null;
  url: string | null;
  token: string | null;
  configuredPort: number;
  maxItems: number;
  maxBytes: number;
  startMcpAtBoot: boolean;
}

export type Access = "readOnly" | "readWrite";

export interface ConnectionPolicy {
  kind: "aws" | "local";
  mcpExposed: boolean;
  access: Access;
  exposeAllTables: boolean;
}

export const DEFAULT_POLICY: ConnectionPolicy = { kind: "aws", mcpExposed: false, access: "readOnly", exposeAllTables: false };

export interface TableAnnotation {
  description: string;
  indexes: Record<string, string>;
  /** Absent in a stored record means shared: the server reads it that way. */
  exposed?: boolean;
}

export interface OneTableModel {
  format: string;
  version: string;
  indexes: { name: string; hash?: string | null; sort?: string | null }[];
  entities: { name: string; keyTemplates: { field: string; value: string }[] }[];
}

export interface ConnectionContext {
  annotations: Record<string, TableAnnotation>;
  onetable: OneTableModel | null;
  instructions: string;
  legacyAccessPatterns?: unknown[];
}

export const EMPTY_CONTEXT: ConnectionContext = { annotations: {}, onetable: null, instructions: "" };

/** Table name to that table's saved queries; a table without queries is absent. */
export type SavedQueryMap = Record<string, SavedQuery[]>;

export interface ContextSummary {
  exposedTableCount: number;
  notedTableCount: number;
  savedQueryCount: number;
  hasInstructions: boolean;
  hasOneTable: boolean;
}

export type ConnectionKind = "aws" | "endpoint" | "sandbox";

export const LOCAL_ID_PREFIXES = ["local:", "localdb:"] as const;
export const policyKindOf = (id: string): ConnectionPolicy["kind"] => (LOCAL_ID_PREFIXES.some((p) => id.startsWith(p)) ? "local" : "aws");

const blank = (t: string | undefined | null) => !t || t.trim() === "";

/** Stored annotations count as shared unless they say `exposed` false, as the server reads them. */
export const annotationExposed = (a: TableAnnotation | undefined) => !!a && a.exposed !== false;

export const hasNotes = (a: TableAnnotation | undefined) => !!a && (!blank(a.description) || Object.values(a.indexes ?? {}).some((v) => !blank(v)));

export const isEmptyAnnotation = (a: TableAnnotation) => blank(a.description) && Object.keys(a.indexes ?? {}).length === 0 && a.exposed !== true && a.exposed !== undefined;

export const isTableShared = (table: string, policy: ConnectionPolicy, context: ConnectionContext | undefined) =>
  policy.exposeAllTables || annotationExposed(context?.annotations[table]);

export function summarize(context: ConnectionContext | undefined, queries: SavedQueryMap | undefined): ContextSummary {
  const savedQueryCount = Object.values(queries ?? {}).reduce((n, list) => n + list.length, 0);
  if (!context) return { exposedTableCount: 0, notedTableCount: 0, savedQueryCount, hasInstructions: false, hasOneTable: false };
  const anns = Object.values(context.annotations);
  return {
    exposedTableCount: anns.filter(annotationExposed).length,
    notedTableCount: anns.filter(hasNotes).length,
    savedQueryCount,
    hasInstructions: !blank(context.instructions),
    hasOneTable: context.onetable !== null && context.onetable !== undefined,
  };
}

/** A context read from the native side, with the members the pane relies on made whole. */
export function normalizeContext(raw: unknown): ConnectionContext {
  if (!raw || typeof raw !== "object") return { ...EMPTY_CONTEXT };
  const r = raw as Record<string, unknown>;
  const out: ConnectionContext = {
    annotations: cleanAnnotations(r.annotations, true),
    onetable: (r.onetable as OneTableModel | null | undefined) ?? null,
    instructions: typeof r.instructions === "string" ? r.instructions : "",
  };
  if (Array.isArray(r.legacyAccessPatterns) && r.legacyAccessPatterns.length) out.legacyAccessPatterns = r.legacyAccessPatterns;
  return out;
}

/**
 * Annotations made safe to show and store: a text description, a map of texts. `exposed` is
 * kept as stored when `storedRecord` (absent means shared); from a file only a boolean true shares.
 */
export function cleanAnnotations(raw: unknown, storedRecord: boolean): Record<string, TableAnnotation> {
  const out: Record<string, TableAnnotation> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [table, value] of Object.entries(raw as Record<string, unknown>)) {
    if (!value || typeof value !== "object" || Array.isArray(value)) continue;
    const v = value as Record<string, unknown>;
    const indexes: Record<string, string> = {};
    if (v.indexes && typeof v.indexes === "object" && !Array.isArray(v.indexes)) {
      for (const [k, purpose] of Object.entries(v.indexes as Record<string, unknown>)) if (typeof purpose === "string") indexes[k] = purpose;
    }
    const a: TableAnnotation = { description: typeof v.description === "string" ? v.description : "", indexes };
    if (storedRecord) {
      if (typeof v.exposed === "boolean") a.exposed = v.exposed;
    } else a.exposed = v.exposed === true;
    out[table] = a;
  }
  return out;
}

/** Replaces one table's annotation, dropping it when it has become empty. */
export function withAnnotation(annotations: Record<string, TableAnnotation>, table: string, next: TableAnnotation | null): Record<string, TableAnnotation> {
  const out = { ...annotations };
  if (next === null || isEmptyAnnotation(next)) delete out[table];
  else out[table] = next;
  return out;
}

/** Ticking a table: `exposed` becomes true unless it was shared, then false. */
export function flipExposed(annotations: Record<string, TableAnnotation>, table: string): Record<string, TableAnnotation> {
  const current = annotations[table];
  const next: TableAnnotation = current ? { ...current, exposed: !annotationExposed(current) } : { description: "", indexes: {}, exposed: true };
  return withAnnotation(annotations, table, next);
}

/** A new annotation for notes starts shared: writing notes on a table shares it. */
const baseAnnotation = (a: TableAnnotation | undefined): TableAnnotation => a ?? { description: "", indexes: {}, exposed: true };

export function setDescription(annotations: Record<string, TableAnnotation>, table: string, description: string) {
  return withAnnotation(annotations, table, { ...baseAnnotation(annotations[table]), description });
}

/** `known` is true for an index the table has; its blank purpose removes the key. */
export function setIndexPurpose(annotations: Record<string, TableAnnotation>, table: string, index: string, purpose: string, known: boolean) {
  const a = baseAnnotation(annotations[table]);
  const indexes = { ...a.indexes };
  if (known && blank(purpose)) delete indexes[index];
  else indexes[index] = purpose;
  return withAnnotation(annotations, table, { ...a, indexes });
}

export function addIndexNote(annotations: Record<string, TableAnnotation>, table: string) {
  const a = baseAnnotation(annotations[table]);
  if ("" in a.indexes) return annotations;
  return withAnnotation(annotations, table, { ...a, indexes: { ...a.indexes, "": "" } });
}

/** Renames a note's key in place, keeping its position in the map. */
export function renameIndexNote(annotations: Record<string, TableAnnotation>, table: string, from: string, to: string) {
  const a = annotations[table];
  if (!a || from === to || to in a.indexes) return annotations;
  const indexes: Record<string, string> = {};
  for (const [k, v] of Object.entries(a.indexes)) indexes[k === from ? to : k] = v;
  return withAnnotation(annotations, table, { ...a, indexes });
}

export function removeIndexNote(annotations: Record<string, TableAnnotation>, table: string, index: string) {
  const a = annotations[table];
  if (!a) return annotations;
  const indexes = { ...a.indexes };
  delete indexes[index];
  return withAnnotation(annotations, table, { ...a, indexes });
}

/** Shared tables first, then the rest, each by name in locale order; listed and annotated names once. */
export function sharedTableRows(listed: string[], policy: ConnectionPolicy, context: ConnectionContext | undefined) {
  const names = [...new Set([...listed, ...Object.keys(context?.annotations ?? {})])];
  const rows = names.map((name) => ({ name, shared: isTableShared(name, policy, context), noted: hasNotes(context?.annotations[name]) }));
  rows.sort((a, b) => (a.shared === b.shared ? a.name.localeCompare(b.name) : a.shared ? -1 : 1));
  return rows;
}

export const sharedHeaderText = (shared: number, total: number, all: boolean) => (all ? "All tables are shared" : `${shared} of ${total} tables shared`);

// ---- client set-up ----

export function buildClientConfig(status: Pick<McpStatus, "url" | "token"> | null): string {
  const headers: Record<string, string> = status?.token ? { Authorization: `Bearer ${status.token}` } : {};
  return JSON.stringify({ mcpServers: { quorvane: { type: "streamable-http", url: status?.url ?? "", headers } } }, null, 2);
}

// ---- the assistant settings file ----

export const SETTINGS_FORMAT = "quorvane-connection-config";
export const SETTINGS_VERSION = 1;

export interface AssistantSettingsFile {
  format: typeof SETTINGS_FORMAT;
  version: typeof SETTINGS_VERSION;
  policy: { access: Access; exposeAllTables: boolean };
  context: { annotations: Record<string, TableAnnotation>; onetable: OneTableModel | null; instructions: string };
  savedQueries: SavedQueryMap;
}

export const settingsFileName = (name: string) => `${name.replace(/[^A-Za-z0-9_.-]+/g, "-")}-ai-config.json`;

export function buildSettingsFile(policy: ConnectionPolicy, context: ConnectionContext | undefined, queries: SavedQueryMap | undefined): string {
  const c = context ?? EMPTY_CONTEXT;
  const file: AssistantSettingsFile = {
    format: SETTINGS_FORMAT,
    version: SETTINGS_VERSION,
    policy: { access: policy.access, exposeAllTables: policy.exposeAllTables },
    context: { annotations: c.annotations, onetable: c.onetable, instructions: c.instructions },
    savedQueries: queries ?? {},
  };
  return JSON.stringify(file, null, 2);
}

export const NOT_JSON_TEXT = "Not a valid JSON file.";
export const NOT_CONFIG_TEXT = "Not a Quorvane connection config file.";
export const unsupportedVersionText = (v: unknown) => `Unsupported config version (${String(v)}).`;
export const BAD_POLICY_TEXT = "Config file has an invalid policy section.";
export const BAD_CONTEXT_TEXT = "Config file has an invalid context section.";
export const BAD_QUERIES_TEXT = "Config file has an invalid saved queries section.";

export interface ValidatedSettings {
  access: Access;
  exposeAllTables: boolean;
  annotations: Record<string, TableAnnotation>;
  instructions: string;
  onetable: OneTableModel | null | undefined;
  savedQueries: SavedQueryMap;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The checks of an imported file, in order; the first failure is its message. */
export function validateSettingsFile(doc: unknown): { ok: true; file: ValidatedSettings } | { ok: false; error: string } {
  if (!doc || typeof doc !== "object" || (doc as Record<string, unknown>).format !== SETTINGS_FORMAT) return { ok: false, error: NOT_CONFIG_TEXT };
  const d = doc as Record<string, unknown>;
  if (d.version !== SETTINGS_VERSION) return { ok: false, error: unsupportedVersionText(d.version) };
  const policy = d.policy as Record<string, unknown> | undefined;
  if (!isObject(policy) || (policy.access !== "readOnly" && policy.access !== "readWrite")) return { ok: false, error: BAD_POLICY_TEXT };
  const context = d.context as Record<string, unknown> | undefined;
  if (!isObject(context) || !context.annotations || typeof context.annotations !== "object" || typeof context.instructions !== "string")
    return { ok: false, error: BAD_CONTEXT_TEXT };
  const sq = d.savedQueries === undefined ? {} : d.savedQueries;
  if (!isObject(sq)) return { ok: false, error: BAD_QUERIES_TEXT };
  for (const list of Object.values(sq)) {
    if (!Array.isArray(list)) return { ok: false, error: BAD_QUERIES_TEXT };
    for (const q of list) if (!isObject(q) || typeof q.id !== "string" || typeof q.name !== "string" || typeof q.partitionKeyValue !== "string") return { ok: false, error: BAD_QUERIES_TEXT };
  }
  return {
    ok: true,
    file: {
      access: policy.access,
      exposeAllTables: policy.exposeAllTables === true,
      annotations: cleanAnnotations(context.annotations, false),
      instructions: context.instructions,
      onetable: context.onetable === undefined ? undefined : (context.onetable as OneTableModel | null),
      savedQueries: sq as SavedQueryMap,
    },
  };
}

/** What an import would store, what it would widen, and its counts. */
export interface ImportPlan {
  context: ConnectionContext;
  policy: ConnectionPolicy;
  queries: SavedQueryMap;
  /** The same import that keeps today's policy and sharing. */
  keepAccess: { context: ConnectionContext; policy: ConnectionPolicy };
  widening: string[];
  tableConfigs: number;
  savedQueries: number;
  skipped: number;
}

export const widenEditText = "AI apps could add, change and delete items (access becomes \u201cView and edit data\u201d)";
export const widenAllTablesText = "Every table would be shared, including tables created later";
export const widenTablesText = (tables: string[]) => `${tables.length === 1 ? "This table would be shared" : "These tables would be shared"}: ${tables.join(", ")}`;
export const importQuestionText = (changes: string[]) =>
  `This file would give AI apps more access to this connection:\n\n${changes.map((c) => `\u2022 ${c}`).join("\n")}\n\nAllow these changes? Choose No to import only the notes, saved queries and instructions, and keep today's access and shared tables.`;

export function planImport(file: ValidatedSettings, here: string[], policy: ConnectionPolicy, context: ConnectionContext | undefined, queries: SavedQueryMap | undefined): ImportPlan {
  const current = context ?? EMPTY_CONTEXT;
  const inConnection = new Set([...here, ...Object.keys(current.annotations)]);
  const annotations = { ...current.annotations };
  const kept = { ...current.annotations };
  let tableConfigs = 0;
  let skipped = 0;
  const newlyShared: string[] = [];
  for (const [table, a] of Object.entries(file.annotations)) {
    if (!inConnection.has(table)) {
      skipped++;
      continue;
    }
    tableConfigs++;
    annotations[table] = a;
    const sharedNow = isTableShared(table, policy, current);
    if (a.exposed && !sharedNow) newlyShared.push(table);
    // Without the user's yes, the table's sharing stays what it is now.
    kept[table] = { ...a, exposed: annotationExposed(current.annotations[table]) };
  }
  const merged: SavedQueryMap = {};
  let savedQueries = 0;
  for (const [table, list] of Object.entries(file.savedQueries)) {
    if (!inConnection.has(table)) {
      skipped += list.length;
      continue;
    }
    const existing = queries?.[table] ?? [];
    merged[table] = list.map((q) => {
      if (existing.some((e) => e.id === q.id)) return q;
      const same = existing.filter((e) => e.name === q.name);
      return same.length === 1 ? { ...q, id: same[0].id } : q;
    });
    savedQueries += list.length;
  }
  const mergeContext = (anns: Record<string, TableAnnotation>): ConnectionContext => ({
    ...current,
    annotations: Object.fromEntries(Object.entries(anns).filter(([, a]) => !isEmptyAnnotation(a))),
    instructions: blank(file.instructions) ? current.instructions : file.instructions,
    onetable: file.onetable === undefined ? current.onetable : file.onetable,
  });
  const nextPolicy: ConnectionPolicy = { ...policy, access: file.access, exposeAllTables: file.exposeAllTables };
  const widening: string[] = [];
  if (file.access === "readWrite" && policy.access !== "readWrite") widening.push(widenEditText);
  if (file.exposeAllTables && !policy.exposeAllTables) widening.push(widenAllTablesText);
  else if (!file.exposeAllTables && newlyShared.length) widening.push(widenTablesText(newlyShared.sort((a, b) => a.localeCompare(b))));
  return {
    context: mergeContext(annotations),
    policy: nextPolicy,
    queries: merged,
    keepAccess: { context: mergeContext(kept), policy },
    widening,
    tableConfigs,
    savedQueries,
    skipped,
  };
}

export function importSummary(n: number, m: number, k: number): string {
  let s = `${n} table ${n === 1 ? "config" : "configs"}, ${m} ${m === 1 ? "saved query" : "saved queries"} imported`;
  if (k > 0) s += `; ${k} skipped (not in this connection)`;
  return `${s}.`;
}
