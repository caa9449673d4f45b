// A drop-down list of choices with full keyboard handling. The open list is placed against the
// window (fixed), beside its button where it fits, so no scrolling box or dialog edge cuts it.
import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { ChevronDown } from "lucide-react";
import { cx } from "./Button";
import { LIST_OPEN_ATTR, useOutsideDismiss, useScrollFade } from "./popover";

export const LIST_MAX_HEIGHT = 240;
export const LIST_MIN_WIDTH = 120;
const LIST_GAP = 4;
const EDGE_MARGIN = 8;

export interface ListPlacement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
  above: boolean;
}

/**
 * Where the open list goes for a button at `anchor` in a viewport of `view`: below the button
 * when the list fits there or there is more room below than above, else above it; never taller
 * than the room on its side, never past the left or right edge.
 */
export function placeList(anchor: { top: number; bottom: number; left: number; width: number }, view: { width: number; height: number }, contentHeight: number): ListPlacement {
  const wanted = Math.min(LIST_MAX_HEIGHT, Math.max(0, contentHeight));
  const below = view.height - anchor.bottom - LIST_GAP - EDGE_MARGIN;
  const aboveRoom = anchor.top - LIST_GAP - EDGE_MARGIN;
  const above = below < wanted && aboveRoom > below;
  const maxHeight = Math.max(0, Math.min(LIST_MAX_HEIGHT, above ? aboveRoom : below));
  const height = Math.min(wanted, maxHeight);
  const width = Math.min(Math.max(LIST_MIN_WIDTH, anchor.width), Math.max(0, view.width - 2 * EDGE_MARGIN));
  const left = Math.max(EDGE_MARGIN, Math.min(anchor.left, view.width - EDGE_MARGIN - width));
  const top = above ? anchor.top - LIST_GAP - height : anchor.bottom + LIST_GAP;
  return { top, left, width, maxHeight, above };
}

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  disabled?: boolean;
}

export interface SelectListProps<V extends string> {
  value: V | null;
  options: SelectOption<V>[];
  onChange: (value: V) => void;
  "aria-label"?: string;
  disabled?: boolean;
  placeholder?: string;
  roundedLeft?: boolean;
}

export function SelectList<V extends string>({ value, options, onChange, "aria-label": label, disabled, placeholder, roundedLeft = true }: SelectListProps<V>) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<ListPlacement | null>(null);
  const chosen = options.findIndex((o) => o.value === value);

  const enabledFrom = (start: number, step: 1 | -1): number => {
    for (let i = start; i >= 0 && i < options.length; i += step) if (!options[i].disabled) return i;
    return -1;
  };

  const openList = () => {
    const start = chosen >= 0 ? chosen : 0;
    setHighlight(options[start] && !options[start].disabled ? start : -1);
    setOpen(true);
  };

  const pick = (i: number) => {
    const o = options[i];
    if (!o || o.disabled) return;
    onChange(o.value);
    setOpen(false);
  };

  const close = useCallback(() => setOpen(false), []);
  useOutsideDismiss(open, root, close);
  const { list, fade, measure: measureFade } = useScrollFade<HTMLUListElement>(open);

  // Placed before the first paint and again whenever the page or a box around it moves.
  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const measure = () => {
      const b = button.current?.getBoundingClientRect();
      if (!b) return;
      const content = list.current ? list.current.scrollHeight : LIST_MAX_HEIGHT;
      setPlace(placeList(b, { width: window.innerWidth, height: window.innerHeight }, content));
    };
    measure();
    const onScroll = (e: Event) => {
      if (list.current && e.target instanceof Node && list.current.contains(e.target)) return;
      measure();
    };
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open, list, options.length]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(e.key)) {
        e.preventDefault();
        openList();
      }
      return;
    }
    switch (e.key) {
      case "Escape":
        // Only the list closes: the dialog around it stays.
        e.preventDefault();
        e.stopPropagation();
        setOpen(false);
        break;
      case "Tab":
        setOpen(false);
        break;
      case "ArrowDown": {
        e.preventDefault();
        const n = enabledFrom(highlight + 1, 1);
        if (n >= 0) setHighlight(n);
        break;
      }
      case "ArrowUp": {
        e.preventDefault();
        const n = enabledFrom(highlight < 0 ? options.length - 1 : highlight - 1, -1);
        if (n >= 0) setHighlight(n);
        break;
      }
      case "Home": {
        e.preventDefault();
        const n = enabledFrom(0, 1);
        if (n >= 0) setHighlight(n);
        break;
      }
      case "End": {
        e.preventDefault();
        const n = enabledFrom(options.length - 1, -1);
        if (n >= 0) setHighlight(n);
        break;
      }
      case "Enter":
      case " ":
        e.preventDefault();
        if (highlight >= 0) pick(highlight);
        break;
    }
  };

  const shown = chosen >= 0 ? options[chosen].label : value ?? null;
  return (
    <div ref={root} className="relative inline-block min-w-0" onKeyDown={onKeyDown} {...(open ? { [LIST_OPEN_ATTR]: "" } : {})}>
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        disabled={disabled}
        onClick={() => (open ? setOpen(false) : openList())}
        className={cx(
          "flex w-full min-w-0 items-center justify-between gap-2 border border-slate-300 bg-white px-2 py-1 text-sm focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500 dark:border-slate-600 dark:bg-slate-800",
          roundedLeft ? "rounded-md" : "rounded-r-md",
          disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer",
        )}
      >
        <span className={cx("truncate", shown === null && "text-slate-400")}>{shown ?? placeholder ?? ""}</span>
        <ChevronDown size={14} className={cx("shrink-0 transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <div data-list-placement={place ? (place.above ? "above" : "below") : undefined} className="fixed z-[1000]" style={popupStyle(place)} onMouseDown={(e) => e.preventDefault()}>
          <ul ref={list} role="listbox" aria-label={label} onScroll={measureFade} style={{ maxHeight: place?.maxHeight ?? LIST_MAX_HEIGHT }} className="overflow-y-auto rounded-md border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-600 dark:bg-slate-800">
            {options.map((o, i) => (
              <li
                key={o.value}
                role="option"
                aria-selected={i === chosen}
                aria-disabled={o.disabled || undefined}
                data-highlighted={i === highlight || undefined}
                onMouseEnter={() => !o.disabled && setHighlight(i)}
                onClick={() => pick(i)}
                className={cx(
                  "truncate px-2 py-1 text-sm",
                  o.disabled ? "cursor-not-allowed text-slate-400 dark:text-slate-500" : "cursor-pointer",
                  i === chosen ? "bg-teal-600 text-white" : i === highlight && "bg-slate-100 dark:bg-slate-700",
                )}
              >
                {o.label}
              </li>
            ))}
          </ul>
          {fade && <div aria-hidden className="pointer-events-none absolute inset-x-0 bottom-0 h-6 rounded-b-md bg-gradient-to-t from-white dark:from-slate-800" />}
        </div>
      )}
    </div>
  );
}

// Hidden until placed, so a list is never seen at the wrong spot for a frame.
function popupStyle(place: ListPlacement | null): CSSProperties {
  if (!place) return { top: 0, left: 0, minWidth: LIST_MIN_WIDTH, visibility: "hidden" };
  return { top: place.top, left: place.left, width: place.width };
}
