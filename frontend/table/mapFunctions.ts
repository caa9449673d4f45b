// The user's map and filter functions: the record and the per-table library, the fingerprint a
// query's functions are filed under, reading the two function bodies out of the typed text,
// the program text sent to the sandbox, and the type declarations the editor completes from.
import { isLosslessNumber } from "../shared/json";
import type { Row } from "../shared/cellValues";

export interface MapFunction {
  id: string;
  name: string;
  /** The whole editor text, both functions with their type annotations. */
  source: string;
  scope: "table" | "query";
  updatedAt: string;
}

export interface MapFunctionLibrary {
  /** Functions filed under a query fingerprint. */
  queryFunctions: Record<string, MapFunction[]>;
  tableFunctions: MapFunction[];
}

export const emptyLibrary = (): MapFunctionLibrary => ({ queryFunctions: {}, tableFunctions: [] });

export const MAP_ROWS = "MapRows";
export const FILTER_ROWS = "FilterRows";
export const MAP_ROWS_NOT_FOUND = "MapRows function not found";
export const missingOpeningBrace = (name: string) => `${name}: missing opening brace`;
export const unclosedBraces = (name: string) => `${name}: unclosed braces`;

export const STARTING_TEXT = [
  "// For better type checking, run the query first, then create the mapping function.",
  "// Previous query results will be used to improve type checking.",
  "",
  "function MapRows(doc: DocumentResult, index: number, arr: DocumentResult[]) {",
  "  return doc;",
  "}",
  "",
  "function FilterRows(doc: DocumentResult, index: number, arr: DocumentResult[]) {",
  "  return true;",
  "}",
].join("\n");

const isFunction = (v: unknown): v is MapFunction => !!v && typeof v === "object" && typeof (v as MapFunction).id === "string" && typeof (v as MapFunction).source === "string";
const functionsOf = (v: unknown): MapFunction[] =>
  Array.isArray(v) ? v.filter(isFunction).map((f) => ({ ...f, name: typeof f.name === "string" ? f.name : "", scope: f.scope === "query" ? "query" : "table" })) : [];

/** The stored library as this view uses it; anything unreadable reads as empty. */
export function readLibrary(stored: unknown): MapFunctionLibrary {
  if (!stored || typeof stored !== "object") return emptyLibrary();
  const s = stored as { tableFunctions?: unknown; queryFunctions?: unknown };
  const queryFunctions: Record<string, MapFunction[]> = {};
  if (s.queryFunctions && typeof s.queryFunctions === "object" && !Array.isArray(s.queryFunctions)) {
    for (const [k, list] of Object.entries(s.queryFunctions as Record<string, unknown>)) {
      const fns = functionsOf(list);
      if (fns.length > 0) queryFunctions[k] = fns;
    }
  }
  return { queryFunctions, tableFunctions: functionsOf(s.tableFunctions) };
}

function withoutInQueries(queries: Record<string, MapFunction[]>, id: string): Record<string, MapFunction[]> {
  const out: Record<string, MapFunction[]> = {};
  for (const [k, list] of Object.entries(queries)) {
    const kept = list.filter((f) => f.id !== id);
    if (kept.length > 0) out[k] = kept;
  }
  return out;
}

const replaceOrAppend = (list: MapFunction[], fn: MapFunction) => (list.some((f) => f.id === fn.id) ? list.map((f) => (f.id === fn.id ? fn : f)) : [...list, fn]);

/** The library with `fn` saved in its scope (a query function under `fingerprint`) and nowhere else. */
export function withSavedFunction(lib: MapFunctionLibrary, fn: MapFunction, fingerprint: string): MapFunctionLibrary {
  if (fn.scope === "query") {
    const tableFunctions = lib.tableFunctions.filter((f) => f.id !== fn.id);
    return { tableFunctions, queryFunctions: { ...lib.queryFunctions, [fingerprint]: replaceOrAppend(lib.queryFunctions[fingerprint] ?? [], fn) } };
  }
  return { queryFunctions: withoutInQueries(lib.queryFunctions, fn.id), tableFunctions: replaceOrAppend(lib.tableFunctions, fn) };
}

/** The library without the function `id` in any list. */
export function withoutFunction(lib: MapFunctionLibrary, id: string): MapFunctionLibrary {
  return { queryFunctions: withoutInQueries(lib.queryFunctions, id), tableFunctions: lib.tableFunctions.filter((f) => f.id !== id) };
}

/** Every function of the library: the table functions, then those of every query. */
export const allFunctions = (lib: MapFunctionLibrary): MapFunction[] => [...lib.tableFunctions, ...Object.values(lib.queryFunctions).flat()];

/** The 32-bit string hash h = h × 31 + c over UTF-16 code units, read as unsigned. */
export function stringHash(text: string): number {
  let h = 0;
  // h stays below 2^32, so h × 31 + c is exact in a double before it is cut back to 32 bits.
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) % 4294967296;
  return h;
}

/** The key a query's own functions are filed under; every scan shares one. */
export function queryFingerprint(mode: "scan" | "query", indexName: string | null | undefined, partitionKey: string, sortKeyOperator: string, sortKey: string): string {
  if (mode === "scan") return "scan";
  return "q_" + stringHash([mode, indexName || "primary", partitionKey, sortKeyOperator, sortKey].join("|")).toString(16);
}

export type Extracted = { body: string } | { error: string } | null;

const escapeName = (name: string) => name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const declaration = (name: string) => new RegExp(`\\bfunction\\s+${escapeName(name)}\\s*\\(`);

/**
 * The body of the first declaration of function `name`, trimmed: none without a declaration,
 * an error when it has no opening brace or its braces never close. Braces inside strings,
 * after a backslash and inside comments do not count.
 */
export function extractFunctionBody(text: string, name: string): Extracted {
  const m = declaration(name).exec(text);
  if (!m) return null;
  const open = text.indexOf("{", m.index + m[0].length);
  if (open < 0) return { error: missingOpeningBrace(name) };
  let depth = 0;
  let start = -1;
  let quote: string | null = null;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === "\\") {
      i++;
      continue;
    }
    if (quote !== null) {
      if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      quote = c;
      continue;
    }
    // A comment may hold an apostrophe or a brace ("// the user's {name}"); neither counts.
    if (c === "/" && text[i + 1] === "/") {
      const nl = text.indexOf("\n", i);
      i = nl < 0 ? text.length : nl;
      continue;
    }
    if (c === "/" && text[i + 1] === "*") {
      const end = text.indexOf("*/", i + 2);
      i = end < 0 ? text.length : end + 1;
      continue;
    }
    if (c === "{") {
      depth++;
      if (depth === 1) start = i + 1;
    } else if (c === "}") {
      depth--;
      if (depth === 0) return { body: text.slice(start, i).trim() };
    }
  }
  return { error: unclosedBraces(name) };
}

/** The parameter names of the first declaration of `name`, type annotations removed. */
export function extractParameterNames(text: string, name: string): string[] {
  const m = declaration(name).exec(text);
  if (!m) return [];
  const from = m.index + m[0].length;
  const close = text.indexOf(")", from);
  const inside = text.slice(from, close < 0 ? text.length : close);
  return inside
    .split(",")
    .map((p) => {
      const colon = p.indexOf(":");
      return (colon < 0 ? p : p.slice(0, colon)).trim();
    })
    .filter((p) => p.length > 0);
}

const DEFAULT_PARAMETERS = ["doc", "index", "arr"];
const parametersOf = (text: string, name: string) => {
  const given = extractParameterNames(text, name);
  return DEFAULT_PARAMETERS.map((d, i) => given[i] ?? d).join(", ");
};

/** The program text apply_mapping runs: MapRows, and FilterRows when the text has one. */
export function compileMappingSource(text: string): { source: string } | { error: string } {
  const map = extractFunctionBody(text, MAP_ROWS);
  if (map === null) return { error: MAP_ROWS_NOT_FOUND };
  if ("error" in map) return map;
  let source = `function MapRows(${parametersOf(text, MAP_ROWS)}) { ${map.body} }`;
  const filter = extractFunctionBody(text, FILTER_ROWS);
  if (filter !== null) {
    if ("error" in filter) return filter;
    source += `\nfunction FilterRows(${parametersOf(text, FILTER_ROWS)}) { "use strict"; ${filter.body} }`;
  }
  return { source };
}

export const MAPPING_ACTIVE = "Mapping active";
export const FILTERING_ACTIVE = "Filtering active";
export const MAP_AND_FILTER_ACTIVE = "Map and Filter active";

/** What the banner says a function does: a body that only hands the row back maps nothing. */
export function mappingLabel(source: string): string {
  const map = extractFunctionBody(source, MAP_ROWS);
  const filter = extractFunctionBody(source, FILTER_ROWS);
  const maps = !!map && "body" in map && !/^return\s+(doc|row)\s*;?$/.test(map.body);
  const filters = !!filter && "body" in filter && !/^return\s+true\s*;?$/.test(filter.body);
  if (maps && filters) return MAP_AND_FILTER_ACTIVE;
  if (filters) return FILTERING_ACTIVE;
  return MAPPING_ACTIVE;
}

// ---- type declarations for the editor ----

const SAMPLE_COUNT = 10;
const MAX_DEPTH = 5;
const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/** A member name as a declaration writes it: quoted as a JSON text unless it is an identifier. */
export const memberName = (name: string) => (IDENTIFIER.test(name) ? name : JSON.stringify(name));
const sanitize = (name: string) => name.replace(/[^A-Za-z0-9_$]/g, "_");

/** At most ten rows, spread evenly over the list. */
export function sampleRows(rows: Row[]): Row[] {
  const n = rows.length;
  if (n <= SAMPLE_COUNT) return rows;
  return Array.from({ length: SAMPLE_COUNT }, (_, h) => rows[Math.floor((h * n) / SAMPLE_COUNT)]);
}

/** Whether a type text is a union at its top level ("(a | b)[]" is not). */
function isUnion(t: string): boolean {
  let depth = 0;
  for (let i = 0; i < t.length; i++) {
    if (t[i] === "(") depth++;
    else if (t[i] === ")") depth--;
    else if (t[i] === "|" && depth === 0) return true;
  }
  return false;
}

function inferType(values: unknown[], prefix: string, depth: number, nested: Map<string, string>): string {
  // Each kind once, in the order its first value appears; objects and arrays are resolved
  // over all their values once every value has been seen.
  const kinds: string[] = [];
  const objects: Record<string, unknown>[] = [];
  const arrays: unknown[][] = [];
  const note = (k: string) => !kinds.includes(k) && kinds.push(k);
  for (const v of values) {
    if (v === null || v === undefined) continue;
    if (typeof v === "string") note("string");
    else if (typeof v === "number" || typeof v === "bigint" || isLosslessNumber(v)) note("number");
    else if (typeof v === "boolean") note("boolean");
    else if (Array.isArray(v)) {
      note("\0array");
      arrays.push(v);
    } else if (typeof v === "object") {
      note("\0object");
      objects.push(v as Record<string, unknown>);
    }
  }
  if (kinds.length === 0) return "any";
  return kinds
    .map((k) => {
      if (k === "\0object") return depth >= MAX_DEPTH ? "any" : objectType(objects, prefix, depth, nested);
      if (k !== "\0array") return k;
      const elements = arrays.flat();
      if (elements.length === 0) return "any[]";
      const t = inferType(elements, prefix + "_element", depth, nested);
      return (isUnion(t) ? `(${t})` : t) + "[]";
    })
    .join(" | ");
}

function objectType(objects: Record<string, unknown>[], prefix: string, depth: number, nested: Map<string, string>): string {
  const names: string[] = [];
  const seen = new Set<string>();
  for (const o of objects) for (const k of Object.keys(o)) if (!seen.has(k)) {
    seen.add(k);
    names.push(k);
  }
  const lines = names.map((k) => `  ${memberName(k)}?: ${inferType(objects.map((o) => o[k]), `${prefix}_${sanitize(k)}`, depth + 1, nested)};`);
  nested.set(prefix, [`interface ${prefix} {`, ...lines, "  [key: string]: any;", "}"].join("\n"));
  return prefix;
}

/** The declarations of `DocumentResult` and its nested types, inferred from a sample of the rows. */
export function buildDocumentResultTypes(knownColumns: string[], keyColumns: string[], rows: Row[]): string {
  const samples = sampleRows(rows);
  const nested = new Map<string, string>();
  const lines: string[] = [];
  for (const c of new Set(knownColumns)) {
    const type = samples.length === 0 ? "any" : inferType(samples.map((r) => r[c]), "DocumentResult_" + sanitize(c), 1, nested);
    lines.push(`  ${memberName(c)}${keyColumns.includes(c) ? "" : "?"}: ${type};`);
  }
  const main = ["interface DocumentResult {", ...lines, "  [key: string]: any;", "}"].join("\n");
  return [...nested.values(), main].join("\n\n");
}
