// The grid's model without the page: the shown columns, sorting and the empty filter. Exact
// numbers (LosslessNumber) sort as numbers by their digits.
import { compareNumber } from "lossless-json";
import { isLosslessNumber, stringifyJson } from "../shared/json";
import type { Row } from "../shared/cellValues";

export const DOCUMENT_COLUMN = "Document";

/** The union of the rows' attribute names in first-seen order. */
export function discoveredColumns(rows: Row[]): string[] {
  const seen = new Set<string>();
  for (const r of rows) for (const k of Object.keys(r)) seen.add(k);
  return [...seen];
}

/**
 * The shown columns: key columns first, then from the visible list (empty: every column; one
 * empty name: key columns only), else the all-columns list, else the rows' names.
 */
export function gridColumns(keyColumns: string[], visible: string[], allColumns: string[] | null | undefined, rows: Row[]): string[] {
  return gridColumnsOf(keyColumns, visible, allColumns, () => discoveredColumns(rows));
}

/** The same with the rows' names already gathered (or gathered only when they are needed). */
export function gridColumnsOf(keyColumns: string[], visible: string[], allColumns: string[] | null | undefined, discovered: () => string[]): string[] {
  const out = [...keyColumns];
  const taken = new Set(out);
  const source = visible.length > 0 ? visible : allColumns && allColumns.length > 0 ? allColumns : discovered();
  for (const name of source) if (name !== "" && !taken.has(name)) {
    taken.add(name);
    out.push(name);
  }
  return out;
}

export interface SortState {
  column: string | null;
  direction: "asc" | "desc";
}

export const NO_SORT: SortState = { column: null, direction: "desc" };

export function defaultSort(current: SortState, discovered: string[]): SortState {
  if (current.column && discovered.includes(current.column)) return current;
  if (discovered.includes("updatedAt")) return { column: "updatedAt", direction: "desc" };
  if (discovered.includes("createdAt")) return { column: "createdAt", direction: "desc" };
  return NO_SORT;
}

export function nextSort(current: SortState, column: string): SortState {
  if (current.column === column && current.direction === "desc") return { column, direction: "asc" };
  if (current.column === column && current.direction === "asc") return NO_SORT;
  return { column, direction: "desc" };
}

type SortValue = string | number | boolean | null | { exact: string } | undefined;

export function sortValueOf(v: unknown): SortValue {
  if (v === undefined || v === null) return undefined;
  if (isLosslessNumber(v)) return { exact: v.toString() };
  if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") return v;
  if (Array.isArray(v)) return stringifyJson(v);
  const o = v as Record<string, unknown>;
  if ("S" in o) return o.S as SortValue;
  if ("N" in o) return Number(o.N);
  if ("BOOL" in o) return o.BOOL as SortValue;
  if ("NULL" in o) return null;
  return stringifyJson(o);
}

const isNum = (v: SortValue): v is number | { exact: string } => typeof v === "number" || (typeof v === "object" && v !== null && "exact" in v);
const numText = (v: number | { exact: string }) => (typeof v === "number" ? String(v) : v.exact);
const asText = (v: SortValue) => (v === null ? "" : typeof v === "object" ? (v as { exact: string }).exact : String(v));

const collator = new Intl.Collator();

/** Missing values last in both directions; numbers numerically; the rest as locale text. */
export function compareSortValues(a: SortValue, b: SortValue, direction: "asc" | "desc"): number {
  const am = a === undefined;
  const bm = b === undefined;
  if (am && bm) return 0;
  if (am) return 1;
  if (bm) return -1;
  let c: number;
  if (typeof a === "number" && typeof b === "number") c = a < b ? -1 : a > b ? 1 : 0;
  else if (isNum(a) && isNum(b)) c = compareNumber(numText(a), numText(b));
  else c = collator.compare(asText(a), asText(b));
  return direction === "desc" ? -c : c;
}

export function sortRows(rows: Row[], sort: SortState): Row[] {
  if (!sort.column) return rows;
  const col = sort.column;
  const keyed = rows.map((row, i) => ({ row, i, v: sortValueOf(row[col]) }));
  keyed.sort((x, y) => compareSortValues(x.v, y.v, sort.direction) || x.i - y.i);
  return keyed.map((k) => k.row);
}

/** Whether `next` is `prev` with rows appended (a new page of the same run). */
export function extendsRows(prev: Row[], next: Row[]): boolean {
  if (prev.length > next.length) return false;
  if (prev.length === 0) return true;
  return next[0] === prev[0] && next[prev.length - 1] === prev[prev.length - 1];
}

/**
 * The sorted rows after a page arrived: the earlier sorted rows merged with the new page
 * sorted, so a page costs its own size plus one pass, not a sort of everything. Equal rows
 * keep their loaded order because earlier rows win ties.
 */
export function sortAppended(prevSorted: Row[], tail: Row[], sort: SortState): Row[] {
  if (!sort.column) return prevSorted.concat(tail);
  const col = sort.column;
  const added = sortRows(tail, sort);
  // Each new row goes after every earlier row it does not sort before (binary search from
  // where the one before it went), so a page costs its rows times log n comparisons and one copy.
  const out: Row[] = [];
  let from = 0;
  for (const row of added) {
    const v = sortValueOf(row[col]);
    let lo = from;
    let hi = prevSorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (compareSortValues(v, sortValueOf(prevSorted[mid][col]), sort.direction) < 0) hi = mid;
      else lo = mid + 1;
    }
    for (let i = from; i < lo; i++) out.push(prevSorted[i]);
    out.push(row);
    from = lo;
  }
  for (let i = from; i < prevSorted.length; i++) out.push(prevSorted[i]);
  return out;
}

/** The union of attribute names, taking only the new rows when a page was appended. */
export function discoveredAppended(prevRows: Row[], prevColumns: string[], rows: Row[]): string[] {
  if (!extendsRows(prevRows, rows)) return discoveredColumns(rows);
  const seen = new Set(prevColumns);
  let grew = false;
  for (let i = prevRows.length; i < rows.length; i++) for (const k of Object.keys(rows[i])) if (!seen.has(k)) {
    seen.add(k);
    grew = true;
  }
  return grew ? [...seen] : prevColumns;
}

export function hasCellData(v: unknown): boolean {
  if (v === undefined || v === null) return false;
  if (typeof v === "string") return v !== "";
  if (typeof v !== "object" || isLosslessNumber(v) || Array.isArray(v)) return true;
  const o = v as Record<string, unknown>;
  if ("NULL" in o) return false;
  if ("S" in o) return o.S !== "";
  return true;
}
