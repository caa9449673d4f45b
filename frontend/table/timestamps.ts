// The timestamp picker's model: reading a start value, composing the output and checking a
// typed prefix. All times are UTC.
export type TimestampFormat = "iso-z" | "iso-no-z" | "iso-date-only" | "epoch-ms" | "epoch-s";

export const TIMESTAMP_FORMATS: { value: TimestampFormat; label: string; placeholder: string }[] = [
  { value: "iso-z", label: "ISO 8601 with Z", placeholder: "YYYY-MM-DDTHH:MM:SSZ" },
  { value: "iso-no-z", label: "ISO 8601 without Z", placeholder: "YYYY-MM-DDTHH:MM:SS" },
  { value: "iso-date-only", label: "ISO date only", placeholder: "YYYY-MM-DD" },
  { value: "epoch-ms", label: "Epoch milliseconds", placeholder: "Epoch milliseconds" },
  { value: "epoch-s", label: "Epoch seconds", placeholder: "Epoch seconds" },
];

/** The first second of the year 3000, in seconds: larger epoch values are milliseconds. */
const YEAR_3000_S = 32_503_680_000;

export interface PickerStart {
  date: string;
  hours: number;
  minutes: number;
  seconds: number;
  format: TimestampFormat;
  viewYear: number;
  viewMonth: number; // 0..11
  partial: boolean;
  override: string | null;
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

function defaults(now = new Date()): PickerStart {
  return { date: "", hours: 0, minutes: 0, seconds: 0, format: "iso-z", viewYear: now.getUTCFullYear(), viewMonth: now.getUTCMonth(), partial: false, override: null };
}

const TIME_PART = /T(\d{2})(?::(\d{2})(?::(\d{2}))?)?/;

/** Applies a time part ("T", hours, optional minutes and seconds) within range. */
export function readTimePart(text: string, into: { hours: number; minutes: number; seconds: number }): boolean {
  const t = TIME_PART.exec(text);
  if (!t) return false;
  const h = Number(t[1]);
  if (h <= 23) into.hours = h;
  if (t[2] !== undefined && Number(t[2]) <= 59) into.minutes = Number(t[2]);
  if (t[3] !== undefined && Number(t[3]) <= 59) into.seconds = Number(t[3]);
  return true;
}

export function parseTimestampInput(value: string, now = new Date()): PickerStart {
  const out = defaults(now);
  const trimmed = value.trim();
  if (trimmed === "") return out;
  if (/^\d+$/.test(trimmed)) {
    const n = Number(trimmed);
    const ms = n > YEAR_3000_S ? n : n * 1000;
    out.format = n > YEAR_3000_S ? "epoch-ms" : "epoch-s";
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) {
      out.partial = true;
      out.override = trimmed;
      return out;
    }
    out.date = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
    out.hours = d.getUTCHours();
    out.minutes = d.getUTCMinutes();
    out.seconds = d.getUTCSeconds();
    out.viewYear = d.getUTCFullYear();
    out.viewMonth = d.getUTCMonth();
    return out;
  }
  const m = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?/.exec(trimmed);
  if (!m) return out;
  out.viewYear = Number(m[1]);
  if (m[2] !== undefined && Number(m[2]) >= 1 && Number(m[2]) <= 12) out.viewMonth = Number(m[2]) - 1;
  out.date = m[0];
  const hasTime = /T\d{2}/.test(trimmed);
  const endsZ = trimmed.endsWith("Z");
  if (!hasTime && !endsZ) out.format = m[3] !== undefined ? "iso-date-only" : "iso-z";
  else if (endsZ) out.format = "iso-z";
  else out.format = "iso-no-z";
  const timeFound = readTimePart(trimmed, out);
  out.partial = m[3] === undefined || (out.format !== "iso-date-only" && !timeFound);
  if (out.partial) out.override = trimmed;
  return out;
}

export const daysInMonth = (year: number, month0: number) => new Date(Date.UTC(year, month0 + 1, 0)).getUTCDate();

/** The moment of a complete, valid date text at the given time, or null. */
export function momentOf(date: string, hours: number, minutes: number, seconds: number): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo - 1)) return null;
  const dt = new Date(Date.UTC(2000, mo - 1, d, hours, minutes, seconds));
  dt.setUTCFullYear(y);
  return dt.getTime();
}

export function composeTimestamp(format: TimestampFormat, date: string, hours: number, minutes: number, seconds: number): string {
  const ms = momentOf(date, hours, minutes, seconds);
  if (format === "epoch-ms") return ms === null ? "" : String(ms);
  if (format === "epoch-s") return ms === null ? "" : String(Math.trunc(ms / 1000));
  if (date === "") return "";
  if (ms === null) return date;
  if (format === "iso-date-only") return date;
  const time = `${date}T${pad(hours)}:${pad(minutes)}:${pad(seconds)}`;
  return format === "iso-z" ? `${time}Z` : time;
}

/** Whether a text is a valid value of the format or a beginning of one. */
export function isTimestampPrefixValid(text: string, format: TimestampFormat): boolean {
  if (text === "") return false;
  if (format === "epoch-ms" || format === "epoch-s") return /^\d+$/.test(text);
  let template = "DDDD-DD-DD";
  if (format !== "iso-date-only") template += "TDD:DD:DD";
  if (format === "iso-z") template += "Z";
  if (text.length > template.length) return false;
  for (let i = 0; i < text.length; i++) {
    if (template[i] === "D") {
      if (!/\d/.test(text[i])) return false;
    } else if (template[i] !== text[i]) return false;
  }
  const digit = (i: number) => (i < text.length ? Number(text[i]) : null);
  const two = (i: number) => (i + 1 < text.length ? Number(text.slice(i, i + 2)) : null);
  const firstAtMost = (i: number, max: number) => digit(i) === null || (digit(i) as number) <= max;
  const inRange = (i: number, lo: number, hi: number) => two(i) === null || ((two(i) as number) >= lo && (two(i) as number) <= hi);
  if (!firstAtMost(5, 1) || !inRange(5, 1, 12)) return false;
  if (!firstAtMost(8, 3) || !inRange(8, 1, 31)) return false;
  if (format !== "iso-date-only") {
    if (!firstAtMost(11, 2) || !inRange(11, 0, 23)) return false;
    if (!firstAtMost(14, 5) || !inRange(14, 0, 59)) return false;
    if (!firstAtMost(17, 5) || !inRange(17, 0, 59)) return false;
  }
  return true;
}
