// Groups of exclusive choices: segmented buttons, tabs and radio groups.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "./Button";
import { InfoHint } from "./display";

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
}

/** The next enabled index from `from` in direction `step`, wrapping; `from` itself when none other. */
export function nextEnabled(count: number, isDisabled: (i: number) => boolean, from: number, step: 1 | -1): number {
  for (let k = 1; k <= count; k++) {
    const i = (((from + k * step) % count) + count) % count;
    if (!isDisabled(i)) return i;
  }
  return from;
}

const nextFrame = (fn: () => void) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : setTimeout(fn, 0));

export function SegmentedControl<V extends string>({ value, onChange, options, "aria-label": label, size = "md", disabled }: { value: V; onChange: (v: V) => void; options: SegmentOption<V>[]; "aria-label"?: string; size?: "sm" | "md"; disabled?: boolean }) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = options.findIndex((o) => o.value === value);
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (!step || disabled) return;
    e.preventDefault();
    const i = nextEnabled(options.length, (k) => !!options[k].disabled, chosen < 0 ? 0 : chosen, step);
    if (i === chosen) return;
    onChange(options[i].value);
    nextFrame(() => buttons.current[i]?.focus());
  };
  return (
    <div role="radiogroup" aria-label={label} onKeyDown={onKeyDown} className="inline-flex overflow-hidden rounded-md border border-slate-300 dark:border-slate-600">
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={i === chosen}
          tabIndex={i === chosen ? 0 : -1}
          disabled={disabled || o.disabled}
          onClick={() => onChange(o.value)}
          className={cx(
            "inline-flex items-center gap-1.5 border-slate-300 focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-teal-500 dark:border-slate-600",
            i > 0 && "border-l",
            size === "sm" ? "px-2 py-0.5 text-xs" : "px-3 py-1 text-sm",
            i === chosen ? "bg-teal-600 text-white" : "bg-white text-slate-700 hover:bg-slate-50 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700",
            (disabled || o.disabled) && "cursor-not-allowed opacity-50",
          )}
        >
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function TabList<V extends string>({ value, onChange, tabs, "aria-label": label }: { value: V; onChange: (v: V) => void; tabs: { value: V; label: ReactNode }[]; "aria-label"?: string }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = tabs.findIndex((t) => t.value === value);
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step || tabs.length === 0) return;
    e.preventDefault();
    const i = (((chosen < 0 ? 0 : chosen) + step) % tabs.length + tabs.length) % tabs.length;
    onChange(tabs[i].value);
    nextFrame(() => refs.current[i]?.focus());
  };
  return (
    <div role="tablist" aria-label={label} onKeyDown={onKeyDown} className="flex gap-4 border-b border-slate-200 dark:border-slate-700">
      {tabs.map((t, i) => (
        <button
          key={t.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          aria-selected={i === chosen}
          tabIndex={i === chosen ? 0 : -1}
          onClick={() => onChange(t.value)}
          className={cx(
            "-mb-px border-b-2 px-1 py-2 text-sm font-medium focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500",
            i === chosen ? "border-teal-600 text-teal-700 dark:text-teal-300" : "border-transparent text-slate-500 hover:text-slate-800 dark:text-slate-400 dark:hover:text-slate-100",
          )}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// The light theme keeps the native radio in the accent colour. In the dark theme the web view
// still paints native radios for a light page (a white disc), so there the radio is drawn
// like the dark check box: a dark disc with a grey ring, and when chosen a teal ring around a
// teal dot.
const RADIO = cx(
  "mt-0.5 accent-teal-600",
  "dark:mt-[3px] dark:h-3.5 dark:w-3.5 dark:shrink-0 dark:appearance-none dark:rounded-full dark:border dark:border-slate-500 dark:bg-slate-800",
  "dark:checked:border-teal-400 dark:checked:bg-teal-400 dark:checked:shadow-[inset_0_0_0_3px_var(--color-slate-800)]",
);

export function RadioGroup<V extends string>({ value, onChange, options, name, title, titleHint, orientation = "horizontal", disabled, size = "md" }: { value: V; onChange: (v: V) => void; options: { value: V; label: ReactNode; description?: ReactNode; disabled?: boolean }[]; name: string; title?: ReactNode; titleHint?: string; orientation?: "horizontal" | "vertical"; disabled?: boolean; size?: "sm" | "md"; color?: string }) {
  return (
    <fieldset disabled={disabled} className="min-w-0">
      {title && (
        <legend className="mb-1 inline-flex items-center gap-1 text-sm font-medium">
          {title}
          {titleHint && <InfoHint text={titleHint} />}
        </legend>
      )}
      <div className={cx("flex gap-3", orientation === "vertical" ? "flex-col" : "flex-wrap")}>
        {options.map((o) => (
          <label key={o.value} className={cx("inline-flex items-start gap-2", o.disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer", size === "sm" ? "text-xs" : "text-sm")}>
            <input type="radio" name={name} value={o.value} checked={o.value === value} disabled={o.disabled} onChange={() => onChange(o.value)} className={cx(RADIO, !o.disabled && "dark:disabled:opacity-50")} />
            <span className="flex flex-col">
              <span>{o.label}</span>
              {o.description && <span className="text-xs text-slate-500 dark:text-slate-400">{o.description}</span>}
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}
