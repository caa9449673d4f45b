// The floating preview of the hovered cell: its whole value, the search marks and, for a
// date-like text, when it is in UTC and local time. Alt (Option on a Mac) freezes it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isLosslessNumber, stringifyJson } from "../shared/json";
import { isMacPlatform } from "../shared/platform";
import { cx } from "../shared/controls";
import { describeDateText, isDateLikeText, splitMatches, valueText } from "../shared/cellValues";

export const PREVIEW_WIDTH = 460;
export const PREVIEW_HEIGHT = 420;
export const INSPECTING = "Inspecting";
/** The freeze key as the platform names it. */
export const freezeKeyName = () => (isMacPlatform() ? "⌥" : "Alt");

export function Marked({ text, pattern }: { text: string; pattern: RegExp | null }) {
  return (
    <>
      {splitMatches(text, pattern).map((p, i) =>
        p.match ? (
          <mark key={i} className="bg-transparent text-inherit underline decoration-emerald-500 decoration-2 underline-offset-2">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([{}[\],:])/g;

/** JSON text line by line: tokens coloured, matching lines tinted, matches marked. */
export function highlightJsonLines(json: string, pattern: RegExp | null): ReactNode {
  return json.split("\n").map((line, li) => {
    const hit = pattern ? new RegExp(pattern.source, pattern.flags.replace("g", "")).test(line) : false;
    const parts: ReactNode[] = [];
    let last = 0;
    let m: RegExpExecArray | null;
    TOKEN.lastIndex = 0;
    while ((m = TOKEN.exec(line)) !== null) {
      if (m.index > last) parts.push(<Marked key={`t${last}`} text={line.slice(last, m.index)} pattern={pattern} />);
      const k = `k${m.index}`;
      if (m[1] !== undefined && m[2] !== undefined) {
        parts.push(
          <span key={k}>
            <span className="text-blue-600 dark:text-blue-400"><Marked text={m[1]} pattern={pattern} /></span>
            <span className="text-slate-400">{m[2]}</span>
          </span>,
        );
      } else if (m[1] !== undefined) parts.push(<span key={k} className="text-green-700 dark:text-green-400"><Marked text={m[1]} pattern={pattern} /></span>);
      else if (m[3] !== undefined) parts.push(<span key={k} className="text-purple-600 dark:text-purple-400"><Marked text={m[3]} pattern={pattern} /></span>);
      else if (m[4] !== undefined) parts.push(<span key={k} className="text-amber-600 dark:text-amber-400"><Marked text={m[4]} pattern={pattern} /></span>);
      else parts.push(<span key={k} className="text-slate-400">{m[5]}</span>);
      last = m.index + m[0].length;
    }
    if (last < line.length) parts.push(<Marked key={`t${last}`} text={line.slice(last)} pattern={pattern} />);
    return (
      <div key={li} className={cx(hit && "bg-emerald-100 dark:bg-emerald-900/40")}>
        {parts.length ? parts : " "}
      </div>
    );
  });
}

export function previewPlacement(x: number, y: number, winW: number, winH: number): { left?: number; right?: number; top: number } {
  const horizontal = x + PREVIEW_WIDTH > winW ? { right: Math.max(8, winW - x + 32) } : { left: x };
  const top = y + PREVIEW_HEIGHT > winH ? Math.max(8, winH - PREVIEW_HEIGHT - 8) : y;
  return { ...horizontal, top };
}

export interface CellPreviewProps {
  column: string;
  value: unknown;
  x: number;
  y: number;
  frozen: boolean;
  pattern: RegExp | null;
}

export function CellPreviewPopover({ column, value, x, y, frozen, pattern }: CellPreviewProps) {
  const body = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });
  const isJson = value !== null && typeof value === "object" && !isLosslessNumber(value);
  const text = valueText(value);
  const dates = !isJson && typeof value === "string" && isDateLikeText(text) ? describeDateText(text) : null;
  const measure = () => {
    const el = body.current;
    if (!el) return;
    setFade({ top: el.scrollTop > 1, bottom: el.scrollHeight - el.scrollTop - el.clientHeight > 1 });
  };
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
    measure();
  }, [value, column]);
  useEffect(measure, []);
  const place = previewPlacement(x, y, window.innerWidth, window.innerHeight);
  return createPortal(
    <div
      role="status"
      aria-live="polite"
      data-testid="cell-preview"
      className={cx(
        "fixed z-[45] flex max-h-[420px] w-max max-w-[460px] flex-col rounded-lg border border-slate-200 bg-white text-xs shadow-xl dark:border-slate-600 dark:bg-slate-800",
        frozen ? "pointer-events-auto select-text" : "pointer-events-none",
      )}
      style={place}
    >
      <div className="flex items-center justify-between gap-4 border-b border-slate-100 px-3 py-1.5 dark:border-slate-700">
        <span className="truncate text-[11px] text-slate-500 dark:text-slate-400">{column}</span>
        {frozen ? (
          <span className="text-[11px] font-semibold text-emerald-600 dark:text-emerald-400">{INSPECTING}</span>
        ) : (
          isJson && (
            <span className="whitespace-nowrap text-[11px] text-slate-400">
              {"Hold "}
              <kbd className="rounded border border-slate-300 bg-slate-50 px-1 font-sans dark:border-slate-600 dark:bg-slate-700">{freezeKeyName()}</kbd>
              {" to inspect"}
            </span>
          )
        )}
      </div>
      <div className="relative min-h-0">
        {fade.top && <div className="pointer-events-none absolute inset-x-0 top-0 h-4 bg-gradient-to-b from-white dark:from-slate-800" />}
        <div ref={body} onScroll={measure} className="max-h-[360px] overflow-y-auto px-3 py-2">
          {isJson ? (
            <pre className="whitespace-pre-wrap break-all font-mono text-slate-800 dark:text-slate-100">{highlightJsonLines(stringifyJson(value, 2), pattern)}</pre>
          ) : (
            <p className="whitespace-pre-wrap break-words text-slate-800 dark:text-slate-100">
              <Marked text={text} pattern={pattern} />
            </p>
          )}
        </div>
        {fade.bottom && <div className="pointer-events-none absolute inset-x-0 bottom-0 h-4 bg-gradient-to-t from-white dark:from-slate-800" />}
      </div>
      {dates && (
        <div data-testid="date-explanation" className="border-t border-slate-100 px-3 py-1.5 text-[11px] text-teal-700 dark:border-slate-700 dark:text-teal-300">
          <div>{dates[0]}</div>
          <div>{dates[1]}</div>
        </div>
      )}
    </div>,
    document.body,
  );
}
