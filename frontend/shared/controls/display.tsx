// Small display controls: hints, dots, badges, headings, setting rows and cut text.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { cx } from "./Button";

export function InfoHint({ text, align = "center" }: { text: string; align?: "start" | "center" | "end" }) {
  const [open, setOpen] = useState(false);
  const place = align === "start" ? "left-0" : align === "end" ? "right-0" : "left-1/2 -translate-x-1/2";
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        aria-label={text}
        className="inline-flex h-4 w-4 cursor-help items-center justify-center rounded-full border border-slate-400 text-[10px] font-semibold text-slate-500 focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500 dark:border-slate-500 dark:text-slate-400"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
      >
        i
      </button>
      {open && (
        <span role="tooltip" className={cx("absolute top-full z-50 mt-1 w-64 rounded-md bg-slate-900 px-2 py-1.5 text-xs text-white shadow-lg dark:bg-slate-700", place)}>
          {text}
        </span>
      )}
    </span>
  );
}

const DOT: Record<"ok" | "off" | "warn" | "error", string> = {
  ok: "bg-green-500",
  off: "bg-slate-400",
  warn: "bg-amber-500",
  error: "bg-red-500",
};

export function StatusDot({ status, pulse, label }: { status: "ok" | "off" | "warn" | "error"; pulse?: boolean; label?: string }) {
  return <span role="img" aria-label={label} title={label} className={cx("inline-block h-2 w-2 shrink-0 rounded-full", DOT[status], pulse && "animate-pulse")} />;
}

const BADGE: Record<"slate" | "green" | "violet" | "amber" | "teal" | "red", string> = {
  slate: "bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200",
  green: "bg-green-100 text-green-800 dark:bg-green-900/60 dark:text-green-200",
  violet: "bg-violet-100 text-violet-800 dark:bg-violet-900/60 dark:text-violet-200",
  amber: "bg-amber-100 text-amber-800 dark:bg-amber-900/60 dark:text-amber-200",
  teal: "bg-teal-100 text-teal-800 dark:bg-teal-900/60 dark:text-teal-200",
  red: "bg-red-100 text-red-800 dark:bg-red-900/60 dark:text-red-200",
};

export function Badge({ color = "slate", title, children }: { color?: keyof typeof BADGE; title?: string; children: ReactNode }) {
  return <span title={title} className={cx("inline-flex shrink-0 items-center rounded px-1 py-px text-[10px] font-semibold uppercase leading-4 tracking-wide", BADGE[color])}>{children}</span>;
}

export function SectionHeader({ label, first, action }: { label: ReactNode; first?: boolean; action?: ReactNode }) {
  return (
    <div className={cx("flex items-center justify-between", !first && "mt-4 border-t border-slate-200 pt-4 dark:border-slate-700")}>
      <h3 className="text-xs font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">{label}</h3>
      {action}
    </div>
  );
}

export function SettingRow({ label, description, control, stacked }: { label: ReactNode; description?: ReactNode; control: ReactNode; stacked?: boolean }) {
  return (
    <div className={cx("flex gap-3 py-2", stacked ? "flex-col" : "items-center justify-between")}>
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        {description && <div className="text-xs text-slate-500 dark:text-slate-400">{description}</div>}
      </div>
      <div className={cx(!stacked && "shrink-0")}>{control}</div>
    </div>
  );
}

/** One line cut with an ellipsis; the whole text is its tooltip only while it is cut. */
export function TruncatedText({ text, className }: { text: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setCut(el.scrollWidth > el.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [text]);
  return (
    <span ref={ref} title={cut ? text : undefined} className={cx("block min-w-0 truncate", className)}>
      {text}
    </span>
  );
}
