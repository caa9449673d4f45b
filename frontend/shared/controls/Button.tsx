// Buttons of every view: colour role, size, style variant and state, one look in light and dark.
import { Loader2 } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";

export type ColorRole = "none" | "green" | "red" | "yellow" | "orange" | "blue";
export type Size = "xs" | "sm" | "md" | "lg" | "xl";
export type Variant = "bordered" | "borderless";
export type ButtonState = "default" | "active" | "inactive" | "error" | "loading";

export const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

const SIZE: Record<Size, { text: string; pad: string; icon: number; minW: string; iconPad: string }> = {
  xs: { text: "text-xs", pad: "px-1.5 py-0.5 gap-1", icon: 12, minW: "min-w-[5em]", iconPad: "p-0.5" },
  sm: { text: "text-sm", pad: "px-2 py-1 gap-1.5", icon: 14, minW: "min-w-[6em]", iconPad: "p-1" },
  md: { text: "text-sm", pad: "px-3 py-1.5 gap-2", icon: 16, minW: "min-w-[8em]", iconPad: "p-1.5" },
  lg: { text: "text-base", pad: "px-4 py-2 gap-2", icon: 18, minW: "min-w-[9em]", iconPad: "p-2" },
  xl: { text: "text-lg", pad: "px-5 py-2.5 gap-2.5", icon: 20, minW: "min-w-[10em]", iconPad: "p-2.5" },
};

export const iconSize = (size: Size = "md") => SIZE[size].icon;

const COLOR: Record<ColorRole, { base: string; active: string }> = {
  none: {
    base: "border-slate-300 bg-white text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700",
    active: "bg-slate-200 dark:bg-slate-600",
  },
  green: {
    base: "border-teal-600 bg-teal-600 text-white hover:bg-teal-700 dark:border-teal-500 dark:bg-teal-600 dark:hover:bg-teal-500",
    active: "bg-teal-800 dark:bg-teal-700",
  },
  red: {
    base: "border-red-600 bg-red-600 text-white hover:bg-red-700 dark:border-red-500 dark:bg-red-600 dark:hover:bg-red-500",
    active: "bg-red-800",
  },
  yellow: {
    base: "border-amber-500 bg-amber-400 text-amber-950 hover:bg-amber-500 dark:border-amber-400 dark:bg-amber-500",
    active: "bg-amber-600",
  },
  orange: {
    base: "border-orange-500 bg-orange-500 text-white hover:bg-orange-600 dark:border-orange-400",
    active: "bg-orange-700",
  },
  blue: {
    base: "border-blue-600 bg-blue-600 text-white hover:bg-blue-700 dark:border-blue-500 dark:hover:bg-blue-500",
    active: "bg-blue-800",
  },
};

export function Spinner({ size = "md", className }: { size?: Size; className?: string }) {
  return <Loader2 aria-hidden size={iconSize(size)} className={cx("shrink-0 animate-spin", className)} />;
}

interface CommonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  color?: ColorRole;
  size?: Size;
  variant?: Variant;
  state?: ButtonState;
  /** An icon per state, in place of `icon` while that state holds. */
  stateIcons?: Partial<Record<ButtonState, ReactNode>>;
}

function classes({ color = "none", size = "md", variant = "bordered", state = "default", disabled }: CommonProps) {
  const c = COLOR[state === "error" ? "red" : color];
  return cx(
    "inline-flex items-center justify-center rounded-md border font-medium transition-colors",
    "focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500 focus-visible:ring-offset-1 dark:focus-visible:ring-offset-slate-900",
    c.base,
    variant === "borderless" && "border-transparent bg-transparent dark:border-transparent dark:bg-transparent shadow-none",
    variant === "borderless" && color === "none" && "hover:bg-slate-200/70 dark:hover:bg-slate-700/70",
    state === "active" && c.active,
    state === "inactive" && "opacity-50",
    // On a dark ground 60 % still reads as a live button.
    (state === "loading" || disabled) && "opacity-60 dark:opacity-40",
    disabled ? "cursor-not-allowed" : state === "loading" ? "cursor-wait" : "cursor-pointer",
    SIZE[size].text,
  );
}

function shownIcon(icon: ReactNode, state: ButtonState, size: Size, stateIcons?: CommonProps["stateIcons"]) {
  if (stateIcons?.[state]) return stateIcons[state];
  if (state === "loading") return <Spinner size={size} />;
  return icon;
}

export interface ButtonProps extends CommonProps {
  icon?: ReactNode;
  iconPosition?: "left" | "right";
  inline?: boolean;
  children?: ReactNode;
}

export function Button({ color, size = "md", variant, state = "default", stateIcons, icon, iconPosition = "left", inline, disabled, className, children, onClick, ...rest }: ButtonProps) {
  const shown = shownIcon(icon, state, size, stateIcons);
  return (
    <button
      type="button"
      disabled={disabled}
      aria-busy={state === "loading" || undefined}
      className={cx(classes({ color, size, variant, state, disabled }), SIZE[size].pad, SIZE[size].minW, inline ? "inline-flex" : "flex w-full", className)}
      onClick={state === "loading" ? undefined : onClick}
      {...rest}
    >
      {iconPosition === "left" && shown}
      {children !== undefined && <span className="truncate">{children}</span>}
      {iconPosition === "right" && shown}
    </button>
  );
}

export interface IconButtonProps extends CommonProps {
  icon: ReactNode;
  title?: string;
  "aria-label": string;
  children?: ReactNode;
}

export function IconButton({ color, size = "md", variant, state = "default", stateIcons, icon, title, disabled, className, children, onClick, ...rest }: IconButtonProps) {
  return (
    <button
      type="button"
      disabled={disabled}
      title={title ?? rest["aria-label"]}
      className={cx(classes({ color, size, variant, state, disabled }), SIZE[size].iconPad, "relative", className)}
      onClick={state === "loading" ? undefined : onClick}
      {...rest}
    >
      {shownIcon(icon, state, size, stateIcons)}
      {children}
    </button>
  );
}

export interface SplitButtonProps {
  label: ReactNode;
  icon?: ReactNode;
  splitIcon: ReactNode;
  onClick?: () => void;
  onSplitClick?: () => void;
  state?: ButtonState;
  splitState?: ButtonState;
  color?: ColorRole;
  splitColor?: ColorRole;
  splitLabel: string;
  size?: Size;
  variant?: Variant;
  divider?: boolean;
  splitSide?: "right" | "left";
  disabled?: boolean;
  inline?: boolean;
  cursor?: string;
  splitCursor?: string;
}

export function SplitButton(p: SplitButtonProps) {
  const size = p.size ?? "md";
  const main = (
    <button
      type="button"
      disabled={p.disabled}
      style={p.cursor ? { cursor: p.cursor } : undefined}
      className={cx(classes({ color: p.color, size, variant: p.variant, state: p.state, disabled: p.disabled }), SIZE[size].pad, "min-w-[8em] flex-1", p.splitSide === "left" ? "rounded-l-none" : "rounded-r-none")}
      onClick={p.state === "loading" ? undefined : p.onClick}
    >
      {shownIcon(p.icon, p.state ?? "default", size)}
      <span className="truncate">{p.label}</span>
    </button>
  );
  const split = (
    <button
      type="button"
      disabled={p.disabled}
      aria-label={p.splitLabel}
      title={p.splitLabel}
      style={p.splitCursor ? { cursor: p.splitCursor } : undefined}
      className={cx(
        classes({ color: p.splitColor ?? p.color, size, variant: p.variant, state: p.splitState, disabled: p.disabled }),
        SIZE[size].iconPad,
        p.splitSide === "left" ? "rounded-r-none" : "rounded-l-none",
        p.divider !== false && (p.splitSide === "left" ? "border-r-slate-400/60" : "border-l-slate-400/60"),
      )}
      onClick={p.splitState === "loading" ? undefined : p.onSplitClick}
    >
      {shownIcon(p.splitIcon, p.splitState ?? "default", size)}
    </button>
  );
  return <div className={cx(p.inline ? "inline-flex" : "flex w-full", "items-stretch")}>{p.splitSide === "left" ? [split, main].map((e, i) => <span key={i} className={i ? "flex flex-1" : "flex"}>{e}</span>) : [main, split].map((e, i) => <span key={i} className={i ? "flex" : "flex flex-1"}>{e}</span>)}</div>;
}

export function ToggleIconButton({ icon, active, color = "green", onClick, "aria-label": label }: { icon: ReactNode; active?: boolean; color?: ColorRole; onClick?: () => void; "aria-label": string }) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={!!active}
      title={label}
      onClick={onClick}
      className={cx(
        "-ml-px inline-flex items-center rounded-r-md border px-1.5 focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500",
        active ? COLOR[color].base : "border-slate-300 bg-slate-50 text-slate-500 hover:text-slate-800 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-400 dark:hover:text-slate-100",
      )}
    >
      {icon}
    </button>
  );
}
