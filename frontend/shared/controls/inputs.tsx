// Text fields, the whole-number field, switches, check boxes and field labels.
import { forwardRef, type InputHTMLAttributes, type KeyboardEvent, type ReactNode, type TextareaHTMLAttributes } from "react";
import { Check, Minus } from "lucide-react";
import { cx, type ColorRole } from "./Button";
import { InfoHint } from "./display";
import { useFollowedState } from "../useFollowedState";

const FIELD = cx(
  "rounded-md border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 placeholder:text-slate-400",
  "focus:border-teal-500 focus:outline-none focus:ring-1 focus:ring-teal-500",
  "disabled:cursor-not-allowed disabled:opacity-50",
  "dark:border-slate-600 dark:bg-slate-800 dark:text-slate-100 dark:placeholder:text-slate-500",
);

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput({ className, ...rest }, ref) {
  return <input ref={ref} type="text" className={cx(FIELD, className)} {...rest} />;
});

export const TextArea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function TextArea({ className, rows = 3, ...rest }, ref) {
  return <textarea ref={ref} rows={rows} className={cx(FIELD, "resize-y", className)} {...rest} />;
});

/** The whole number a field's text stands for, or null when it is not one. */
export function parseWholeNumber(text: string): number | null {
  if (text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) && Number.isInteger(n) ? n : null;
}

export interface NumberInputProps {
  value: number | null;
  onCommit: (value: number | null) => void;
  min?: number;
  max?: number;
  allowEmpty?: boolean;
  suffix?: string;
  placeholder?: string;
  width?: string;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
}

export function NumberInput({ value, onCommit, min, max, allowEmpty, suffix, placeholder, width = "6rem", disabled, id, "aria-label": label }: NumberInputProps) {
  const textOf = (v: number | null) => (v === null ? "" : String(v));
  const [text, setText] = useFollowedState(value, textOf);

  const commit = () => {
    const trimmed = text.trim();
    if (trimmed === "") {
      if (allowEmpty && value !== null) onCommit(null);
      else setText(textOf(value));
      return;
    }
    const n = parseWholeNumber(trimmed);
    if (n === null || (min !== undefined && n < min) || (max !== undefined && n > max)) {
      setText(textOf(value));
      return;
    }
    setText(String(n));
    if (n !== value) onCommit(n);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commit();
    else if (e.key === "Escape") setText(textOf(value));
  };

  return (
    <span className="inline-flex items-center gap-1.5">
      <input
        id={id}
        type="text"
        inputMode="numeric"
        aria-label={label}
        placeholder={placeholder}
        disabled={disabled}
        value={text}
        style={{ width }}
        className={FIELD}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={commit}
      />
      {suffix && <span className="text-sm text-slate-500 dark:text-slate-400">{suffix}</span>}
    </span>
  );
}

const ON: Record<"green" | "red" | "none", string> = {
  green: "bg-teal-600",
  red: "bg-red-600",
  none: "bg-slate-600 dark:bg-slate-400",
};

export function Switch({ checked, onChange, disabled, size = "md", color = "green", id, "aria-label": label, "aria-labelledby": labelledBy }: { checked: boolean; onChange: (on: boolean) => void; disabled?: boolean; size?: "sm" | "md"; color?: "green" | "red" | "none"; id?: string; "aria-label"?: string; "aria-labelledby"?: string }) {
  const track = size === "sm" ? "h-4 w-7" : "h-5 w-9";
  const knob = size === "sm" ? "h-3 w-3" : "h-4 w-4";
  const shift = size === "sm" ? "translate-x-3" : "translate-x-4";
  return (
    <button
      type="button"
      role="switch"
      id={id}
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={labelledBy}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cx(
        "relative inline-flex shrink-0 items-center rounded-full transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500",
        track,
        checked ? ON[color] : "bg-slate-300 dark:bg-slate-600",
        disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer",
      )}
    >
      <span className={cx("ml-0.5 inline-block rounded-full bg-white shadow transition-transform", knob, checked && shift)} />
    </button>
  );
}

export function Checkbox({ checked, onChange, label, description, disabled, indeterminate, size = "md", color = "green", id, "aria-label": ariaLabel, title }: { checked: boolean; onChange: (checked: boolean) => void; label?: ReactNode; description?: ReactNode; disabled?: boolean; indeterminate?: boolean; size?: "sm" | "md"; color?: Exclude<ColorRole, "yellow" | "orange" | "blue">; id?: string; "aria-label"?: string; title?: string }) {
  const box = size === "sm" ? "h-3.5 w-3.5" : "h-4 w-4";
  const filled = checked || indeterminate;
  const on = color === "red" ? "border-red-600 bg-red-600" : color === "none" ? "border-slate-600 bg-slate-600" : "border-teal-600 bg-teal-600";
  return (
    <label title={title} className={cx("inline-flex items-start gap-2", disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer")}>
      <button
        type="button"
        role="checkbox"
        id={id}
        aria-checked={indeterminate ? "mixed" : checked}
        aria-label={ariaLabel}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={cx("mt-0.5 inline-flex shrink-0 items-center justify-center rounded border text-white focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500", box, filled ? on : "border-slate-400 bg-white dark:border-slate-500 dark:bg-slate-800")}
      >
        {indeterminate ? <Minus size={12} /> : checked ? <Check size={12} /> : null}
      </button>
      {(label || description) && (
        <span className="flex flex-col">
          {label && <span className="text-sm">{label}</span>}
          {description && <span className="text-xs text-slate-500 dark:text-slate-400">{description}</span>}
        </span>
      )}
    </label>
  );
}

export function FieldLabel({ htmlFor, required, hint, hintAlign, children }: { htmlFor?: string; required?: boolean; hint?: string; hintAlign?: "start" | "center" | "end"; children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1">
      <label htmlFor={htmlFor} className="text-sm font-medium text-slate-700 dark:text-slate-200">
        {children}
        {required && <span className="ml-0.5 text-red-600">*</span>}
      </label>
      {hint && <InfoHint text={hint} align={hintAlign} />}
    </span>
  );
}

export function LabelledField({ label, subLabel, action, hidden, labelWidth, children }: { label: ReactNode; subLabel?: ReactNode; action?: ReactNode; hidden?: boolean; labelWidth?: "proportional"; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <div className={cx("flex min-w-0 shrink-0 flex-col", labelWidth === "proportional" ? "w-1/5 max-w-[20%]" : "w-32", hidden && "invisible")}>
        <span className="truncate text-sm font-semibold">{label}</span>
        {subLabel && <span className="truncate text-xs text-slate-500 dark:text-slate-400">{subLabel}</span>}
      </div>
      {!hidden && action}
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}
