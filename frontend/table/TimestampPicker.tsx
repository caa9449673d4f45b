// A calendar and time popover that composes a timestamp for a sort-key field, in one of five
// written forms; all times UTC.
import { useRef, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { Button, cx, useOutsideDismiss } from "../shared/controls";
import { composeTimestamp, daysInMonth, isTimestampPrefixValid, parseTimestampInput, readTimePart, TIMESTAMP_FORMATS, type TimestampFormat } from "./timestamps";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const WEEKDAYS = ["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"];
const pad = (n: number, w = 2) => String(n).padStart(w, "0");
const clamp = (text: string, max: number) => {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : 0;
};

export function TimestampPicker({ startValue, onInsert, onClose }: { startValue: string; onInsert: (v: string) => void; onClose: () => void }) {
  const [start] = useState(() => parseTimestampInput(startValue));
  const [viewYear, setViewYear] = useState(start.viewYear);
  const [viewMonth, setViewMonth] = useState(start.viewMonth);
  const [date, setDate] = useState(start.date);
  const [hours, setHours] = useState(start.hours);
  const [minutes, setMinutes] = useState(start.minutes);
  const [seconds, setSeconds] = useState(start.seconds);
  const [format, setFormat] = useState<TimestampFormat>(start.format);
  const [override, setOverride] = useState<string | null>(start.override);
  const [listOpen, setListOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsideDismiss(true, box, onClose, true);
  const iso = format !== "epoch-ms" && format !== "epoch-s";
  const shown = override ?? composeTimestamp(format, date, hours, minutes, seconds);
  const valid = isTimestampPrefixValid(shown, format);
  const fmt = TIMESTAMP_FORMATS.find((f) => f.value === format)!;

  const step = (d: number) => {
    let m = viewMonth + d;
    let y = viewYear;
    if (m < 0) (m = 11), (y -= 1);
    if (m > 11) (m = 0), (y += 1);
    setViewMonth(m);
    setViewYear(y);
  };
  const first = new Date(Date.UTC(2000, viewMonth, 1));
  first.setUTCFullYear(viewYear);
  const lead = first.getUTCDay();
  const days: { y: number; m: number; d: number; outside: boolean }[] = [];
  const prevM = viewMonth === 0 ? 11 : viewMonth - 1;
  const prevY = viewMonth === 0 ? viewYear - 1 : viewYear;
  const prevDays = daysInMonth(prevY, prevM);
  for (let i = lead - 1; i >= 0; i--) days.push({ y: prevY, m: prevM, d: prevDays - i, outside: true });
  for (let d = 1; d <= daysInMonth(viewYear, viewMonth); d++) days.push({ y: viewYear, m: viewMonth, d, outside: false });
  const nextM = viewMonth === 11 ? 0 : viewMonth + 1;
  const nextY = viewMonth === 11 ? viewYear + 1 : viewYear;
  for (let d = 1; days.length < 42; d++) days.push({ y: nextY, m: nextM, d, outside: true });

  const typeTimestamp = (t: string) => {
    setOverride(t);
    if (!iso) return;
    const m = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?/.exec(t);
    if (m) {
      setDate(m[0]);
      setViewYear(Number(m[1]));
      if (m[2] && Number(m[2]) >= 1 && Number(m[2]) <= 12) setViewMonth(Number(m[2]) - 1);
    }
    if (format !== "iso-date-only") {
      const into = { hours, minutes, seconds };
      if (readTimePart(t, into)) {
        setHours(into.hours);
        setMinutes(into.minutes);
        setSeconds(into.seconds);
      }
    }
  };

  const field = "rounded border border-slate-300 bg-white px-1.5 py-0.5 font-mono text-xs dark:border-slate-600 dark:bg-slate-900";
  return (
    <div ref={box} data-testid="timestamp-picker" className="absolute left-0 top-full z-50 mt-1 w-[280px] rounded-md border border-slate-200 bg-white p-2 text-xs shadow-xl dark:border-slate-600 dark:bg-slate-800">
      <div className="mb-1 flex items-center justify-between">
        <button type="button" aria-label="Previous month" onClick={() => step(-1)} className="rounded p-0.5 hover:bg-slate-100 dark:hover:bg-slate-700">
          <ChevronLeft size={14} />
        </button>
        <span className="font-semibold">{`${MONTHS[viewMonth]} ${viewYear}`}</span>
        <button type="button" aria-label="Next month" onClick={() => step(1)} className="rounded p-0.5 hover:bg-slate-100 dark:hover:bg-slate-700">
          <ChevronRight size={14} />
        </button>
      </div>
      <div className="grid grid-cols-7 gap-0.5 text-center">
        {WEEKDAYS.map((w) => (
          <span key={w} className="text-[10px] text-slate-400">{w}</span>
        ))}
        {days.map((d, i) => {
          const text = `${pad(d.y, 4)}-${pad(d.m + 1)}-${pad(d.d)}`;
          return (
            <button
              key={i}
              type="button"
              aria-label={`${MONTHS[d.m]} ${d.d}, ${d.y}`}
              onClick={() => {
                setDate(text);
                setViewMonth(d.m);
                setViewYear(d.y);
                setOverride(null);
              }}
              className={cx("rounded py-0.5", text === date ? "bg-teal-600 text-white" : d.outside ? "text-slate-300 dark:text-slate-600" : "hover:bg-slate-100 dark:hover:bg-slate-700")}
            >
              {d.d}
            </button>
          );
        })}
      </div>
      <div className="mt-2 flex flex-col gap-1.5">
        <input aria-label="Timestamp value" placeholder={fmt.placeholder} className={cx(field, "w-full", shown !== "" && !valid && "border-red-500 text-red-600")} value={shown} onChange={(e) => typeTimestamp(e.target.value)} />
        {iso && <input aria-label="Date" placeholder="YYYY-MM-DD" className={cx(field, "w-full")} value={date} onChange={(e) => {
          setDate(e.target.value);
          setOverride(null);
          const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(e.target.value);
          if (m && Number(m[2]) >= 1 && Number(m[2]) <= 12) {
            setViewYear(Number(m[1]));
            setViewMonth(Number(m[2]) - 1);
          }
        }} />}
        {iso && format !== "iso-date-only" && (
          <div className="flex items-center gap-1">
            <input aria-label="Hours" className={cx(field, "w-10")} value={pad(hours)} onChange={(e) => (setHours(clamp(e.target.value, 23)), setOverride(null))} />:
            <input aria-label="Minutes" className={cx(field, "w-10")} value={pad(minutes)} onChange={(e) => (setMinutes(clamp(e.target.value, 59)), setOverride(null))} />:
            <input aria-label="Seconds" className={cx(field, "w-10")} value={pad(seconds)} onChange={(e) => (setSeconds(clamp(e.target.value, 59)), setOverride(null))} />
            <span className="text-slate-500">UTC</span>
          </div>
        )}
        <div className="relative flex items-center gap-2">
          <button type="button" aria-label="Output format" onClick={() => setListOpen((o) => !o)} className="flex-1 rounded border border-slate-300 px-2 py-1 text-left dark:border-slate-600">
            {fmt.label}
          </button>
          {listOpen && (
            <ul role="listbox" aria-label="Output format options" className="absolute bottom-full left-0 z-10 mb-1 w-48 rounded border border-slate-200 bg-white py-1 shadow dark:border-slate-600 dark:bg-slate-800">
              {TIMESTAMP_FORMATS.map((f) => (
                <li key={f.value}>
                  <button type="button" className="w-full px-2 py-0.5 text-left hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => (setFormat(f.value), setListOpen(false), setOverride(null))}>
                    {f.label}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <Button inline size="xs" color="green" disabled={!valid} onClick={() => onInsert(shown)}>Insert</Button>
        </div>
      </div>
    </div>
  );
}
