// The mapped columns of an active map function: attributes it adds, and attributes whose value
// it changes, found by comparing each mapped row with the row it came from.
import { isLosslessNumber, stringifyJson } from "../shared/json";
import type { Row } from "../shared/cellValues";

/** What apply_mapping answers (its one snake_case reply). */
export interface MappingResult {
  mapped_rows: Row[];
  errors: string[];
  filter_count: number;
  fatal: boolean;
}

// A key value's JSON text; texts and plain numbers take the engine's own writer.
const keyText = (v: unknown) => (v === undefined ? "null" : typeof v === "string" || typeof v === "number" ? JSON.stringify(v) : stringifyJson(v));

/** A row's partner key: the key attributes as JSON text (null when absent), joined by "|". */
export function partnerKey(row: Row, keyColumns: string[]): string {
  if (keyColumns.length === 1) return keyText(row[keyColumns[0]]);
  let out = "";
  for (let i = 0; i < keyColumns.length; i++) {
    if (i > 0) out += "|";
    out += keyText(row[keyColumns[i]]);
  }
  return out;
}

/**
 * Whether two JSON values have the same compact JSON text, without writing it: members in the
 * same order with equal values, arrays element by element, exact numbers by their digits.
 */
export function sameJsonText(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  const an = typeof a === "number" || isLosslessNumber(a);
  const bn = typeof b === "number" || isLosslessNumber(b);
  if (an || bn) return an && bn && String(a) === String(b);
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const y = b as unknown[];
    if (a.length !== y.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJsonText(a[i] === undefined ? null : a[i], y[i] === undefined ? null : y[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const xk = Object.keys(x).filter((k) => x[k] !== undefined);
  const yk = Object.keys(y).filter((k) => y[k] !== undefined);
  if (xk.length !== yk.length) return false;
  for (let i = 0; i < xk.length; i++) if (xk[i] !== yk[i] || !sameJsonText(x[xk[i]], y[yk[i]])) return false;
  return true;
}

const isComposite = (v: unknown) => v === undefined || v === null || typeof v === "object";

/** Whether a mapped value differs from the value it came from. */
export function valueDiffers(before: unknown, after: unknown): boolean {
  if (before === after) return false;
  if (isComposite(before) || isComposite(after)) {
    if (before === undefined || after === undefined) return true;
    return !sameJsonText(before, after);
  }
  return true;
}

/**
 * The mapped columns, ascending without repeats: every name of a mapped row that is not a
 * source column (the key columns and every name of the unmapped rows), and every non-key
 * source column whose value differs between a mapped row and its partner. Partners pair by
 * key; with no key columns, by position over the shorter list. A mapped row without a partner
 * marks nothing changed.
 */
export function detectMappedColumns(mapped: Row[], unmapped: Row[], keyColumns: string[], sourceNames: string[]): string[] {
  const source = new Set<string>(keyColumns);
  for (const n of sourceNames) source.add(n);
  const found = new Set<string>();
  for (const r of mapped) for (const k in r) if (!source.has(k)) found.add(k);

  // Source columns not known to be changed yet; a pair stops once none is left.
  const left = [...source].filter((c) => !keyColumns.includes(c));
  const compare = (before: Row, after: Row) => {
    let kept = 0;
    for (let i = 0; i < left.length; i++) {
      const c = left[i];
      if (valueDiffers(before[c], after[c])) found.add(c);
      else left[kept++] = c;
    }
    left.length = kept;
  };
  if (keyColumns.length === 0) {
    const n = Math.min(mapped.length, unmapped.length);
    for (let i = 0; i < n && left.length > 0; i++) compare(unmapped[i], mapped[i]);
  } else if (left.length > 0) {
    const byKey = new Map<string, Row>();
    for (const r of unmapped) {
      const k = partnerKey(r, keyColumns);
      if (!byKey.has(k)) byKey.set(k, r);
    }
    for (let i = 0; i < mapped.length && left.length > 0; i++) {
      const partner = byKey.get(partnerKey(mapped[i], keyColumns));
      if (partner) compare(partner, mapped[i]);
    }
  }
  return [...found].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const sameNames = (a: string[], b: string[]) => a.length === b.length && a.every((x) => b.includes(x));
const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The next mapped columns and visible mapped columns after a new detection: the previous lists
 * stay when nothing changed; a new mapped column starts visible, one the user hid stays hidden.
 */
export function nextMappedState(prev: { mapped: string[]; visible: string[] }, detected: string[]): { mapped: string[]; visible: string[] } {
  const mapped = sameNames(prev.mapped, detected) ? prev.mapped : detected;
  const visible = mapped.filter((c) => prev.visible.includes(c) || !prev.mapped.includes(c));
  return { mapped, visible: sameList(visible, prev.visible) ? prev.visible : visible };
}

/**
 * The list the grid gets: only the visible mapped columns when "Only mapped fields" is on and
 * mapped columns exist; else every column when the chosen list is empty; else the chosen list
 * followed by the visible mapped columns.
 */
export function gridVisibleList(visible: string[], mapped: string[], visibleMapped: string[], onlyMapped: boolean): string[] {
  if (onlyMapped && mapped.length > 0) return visibleMapped;
  if (visible.length === 0) return visible;
  return visibleMapped.length === 0 ? visible : [...visible, ...visibleMapped.filter((c) => !visible.includes(c))];
}

/** Every name of the unmapped rows followed by the mapped columns not among them. */
export function allColumnsWithMapped(allColumns: string[], mapped: string[]): string[] {
  const seen = new Set(allColumns);
  const out = [...allColumns];
  for (const c of mapped) if (!seen.has(c)) out.push(c);
  return out;
}
