// How attribute values read in the table view: cell texts, compact previews, item summaries,
// date-like texts and their explanation. Pure functions over plain JSON values; exact numbers
// (LosslessNumber) read with every digit.
import { isLosslessNumber } from "./json";

export type Row = Record<string, unknown>;

export const EMPTY_CELL = "—";
export const CELL_JSON_LIMIT = 300;

const isScalarText = (v: unknown) => typeof v === "string" || typeof v === "number" || typeof v === "boolean" || isLosslessNumber(v);

/** A value's text as a cell shows it. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return EMPTY_CELL;
  if (isScalarText(value)) return String(value);
  return compactJsonPreview(value, CELL_JSON_LIMIT);
}

export function formatCellValue(row: Row, column: string): string {
  return valueText(row[column]);
}

class Full extends Error {}

/** Compact JSON of at most `limit` characters, cut without an ellipsis; stops walking once full. */
export function compactJsonPreview(value: unknown, limit: number): string {
  let out = "";
  const put = (s: string) => {
    out += s;
    if (out.length >= limit) throw new Full();
  };
  const walk = (v: unknown) => {
    if (v === null) return put("null");
    if (v === undefined) return put("undefined");
    if (typeof v === "string") return put(JSON.stringify(v));
    if (typeof v === "number" || typeof v === "boolean" || isLosslessNumber(v)) return put(String(v));
    if (Array.isArray(v)) {
      put("[");
      for (let i = 0; i < v.length; i++) {
        if (i > 0) put(",");
        walk(v[i]);
      }
      return put("]");
    }
    if (typeof v === "object") {
      put("{");
      let first = true;
      for (const [k, m] of Object.entries(v as Row)) {
        if (!first) put(",");
        first = false;
        put(JSON.stringify(k) + ":");
        walk(m);
      }
      return put("}");
    }
    put(String(v));
  };
  try {
    walk(value);
  } catch (e) {
    if (!(e instanceof Full)) throw e;
  }
  return out.slice(0, limit);
}

export const EMPTY_DOCUMENT = "Empty document";

/** One line summing up an item: its first three attributes, then how many more. */
export function documentPreviewText(row: Row): string {
  const entries = Object.entries(row);
  if (entries.length === 0) return EMPTY_DOCUMENT;
  const parts = entries.slice(0, 3).map(([name, v]) => {
    if (typeof v === "string" || typeof v === "number" || isLosslessNumber(v)) return `${name}: ${String(v)}`;
    if (Array.isArray(v)) return `${name}: [${v.length} items]`;
    if (v !== null && typeof v === "object") return `${name}: {…}`;
    return `${name}: ${String(v)}`;
  });
  if (entries.length > 3) parts.push(`+${entries.length - 3} more`);
  return parts.join(" · ");
}

// ---- dates ----

export type DateTextKind = "iso-datetime" | "iso-date-only" | "us-slash" | "eu-dot" | "day-first-written" | "month-first-written";

const MONTH = "(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\\w*";
export const DATE_TEXT_KINDS: { kind: DateTextKind; label: string; pattern: RegExp }[] = [
  { kind: "iso-datetime", label: "ISO 8601 datetime", pattern: /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2})?(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?$/ },
  { kind: "iso-date-only", label: "ISO 8601 date only", pattern: /^\d{4}-\d{2}-\d{2}$/ },
  { kind: "us-slash", label: "US date (MM/DD/YYYY)", pattern: /^\d{1,2}\/\d{1,2}\/\d{2,4}$/ },
  { kind: "eu-dot", label: "EU date (DD.MM.YYYY)", pattern: /^\d{1,2}\.\d{1,2}\.\d{4}$/ },
  { kind: "day-first-written", label: "Written (day first)", pattern: new RegExp(`^\\d{1,2}\\s+${MONTH}\\s+\\d{2,4}$`, "i") },
  { kind: "month-first-written", label: "Written (month first)", pattern: new RegExp(`^${MONTH}\\s+\\d{1,2},?\\s+\\d{2,4}$`, "i") },
];

export function detectDateTextKind(text: string): DateTextKind | null {
  if (text.length < 6 || text.length > 40) return null;
  return DATE_TEXT_KINDS.find((k) => k.pattern.test(text))?.kind ?? null;
}

export const isDateLikeText = (text: string) => detectDateTextKind(text) !== null;

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

function zoneName(d: Date): string | null {
  try {
    const part = new Intl.DateTimeFormat(undefined, { timeZoneName: "short" }).formatToParts(d).find((p) => p.type === "timeZoneName");
    return part?.value ?? null;
  } catch {
    return null;
  }
}

/** Two lines, the moment in UTC and in local time; null when the platform cannot read the text. */
export function describeDateText(text: string): [string, string] | null {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return null;
  const fields: Intl.DateTimeFormatOptions = DATE_ONLY.test(text)
    ? { year: "numeric", month: "short", day: "numeric" }
    : { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" };
  const utc = new Intl.DateTimeFormat(undefined, { ...fields, timeZone: "UTC" }).format(d);
  const local = new Intl.DateTimeFormat(undefined, fields).format(d);
  const zone = zoneName(d);
  return [`UTC: ${utc}`, `Local${zone ? ` (${zone})` : ""}: ${local}`];
}

const CHEAP_DATE = new RegExp(`\\d{4}-\\d{2}-\\d{2}|\\d{1,2}\\/\\d{1,2}\\/\\d{2,4}|\\d{1,2}\\.\\d{1,2}\\.\\d{4}|${MONTH}\\s+\\d{1,2}`, "i");

export interface DateLikeValue {
  path: string;
  value: string;
}

/** Every date-like text of a document with its path (orders[2].shippedAt). */
export function collectDateLikeValues(doc: unknown): DateLikeValue[] {
  if (!CHEAP_DATE.test(compactJsonPreview(doc, Number.MAX_SAFE_INTEGER))) return [];
  const out: DateLikeValue[] = [];
  const walk = (v: unknown, path: string) => {
    if (typeof v === "string") {
      if (isDateLikeText(v)) out.push({ path, value: v });
    } else if (Array.isArray(v)) {
      v.forEach((e, i) => walk(e, `${path}[${i}]`));
    } else if (v !== null && typeof v === "object" && !isLosslessNumber(v)) {
      for (const [k, m] of Object.entries(v as Row)) walk(m, path ? `${path}.${k}` : k);
    }
  };
  walk(doc, "");
  return out;
}

// ---- search highlights ----

const SPECIAL = /[.*+?^${}()|[\]\\]/g;
export const escapePattern = (term: string) => term.replace(SPECIAL, "\\$&");

export interface SearchModifiers {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

export function buildHighlightPattern(term: string, caseSensitive: boolean, wholeWord: boolean, regex: boolean): RegExp | null {
  if (!term) return null;
  const flags = caseSensitive ? "g" : "gi";
  if (regex) {
    try {
      return new RegExp(term, flags);
    } catch {
      return null;
    }
  }
  const body = escapePattern(term);
  return new RegExp(wholeWord ? `\\b${body}\\b` : body, flags);
}

export interface TextPiece {
  text: string;
  match: boolean;
}

/** The text cut into plain and matched pieces; stops after the first empty match. */
export function splitMatches(text: string, pattern: RegExp | null): TextPiece[] {
  if (!pattern) return [{ text, match: false }];
  const re = new RegExp(pattern.source, pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g");
  const out: TextPiece[] = [];
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    if (m[0] === "") break;
    if (m.index > last) out.push({ text: text.slice(last, m.index), match: false });
    out.push({ text: m[0], match: true });
    last = m.index + m[0].length;
  }
  if (last < text.length || out.length === 0) out.push({ text: text.slice(last), match: false });
  return out;
}
