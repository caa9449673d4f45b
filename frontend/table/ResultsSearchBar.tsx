// The green strip above the grid that searches the loaded rows.
import { useEffect, useRef } from "react";
import { WholeWord, X } from "lucide-react";
import { cx } from "../shared/controls";
import { matchCountText, type ResultsSearch } from "./useResultsSearch";

/** The view's search state as useResultsSearch keeps it, and how many rows it searches. */
export interface ResultsSearchBarProps {
  search: ResultsSearch;
  total: number;
}

function Option({ on, error, title, onClick, children }: { on: boolean; error?: boolean; title: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={onClick}
      className={cx("inline-flex h-6 min-w-6 items-center justify-center rounded px-1 font-mono text-xs", error ? "bg-red-600 text-white" : on ? "bg-emerald-600 text-white" : "text-emerald-800 hover:bg-emerald-200 dark:text-emerald-200 dark:hover:bg-emerald-800")}
    >
      {children}
    </button>
  );
}

export function ResultsSearchBar({ search: p, total }: ResultsSearchBarProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div data-testid="search-bar" className="flex shrink-0 items-center gap-2 border-b border-emerald-200 bg-emerald-50 px-3 py-1.5 dark:border-emerald-900 dark:bg-emerald-950/50">
      <Option on={p.modifiers.caseSensitive} title="Case Sensitive" onClick={p.toggleCaseSensitive}>Aa</Option>
      <Option on={p.modifiers.wholeWord} title="Whole Word" onClick={p.toggleWholeWord}>
        <WholeWord size={14} />
      </Option>
      <Option on={p.modifiers.regex} error={p.modifiers.regex && p.regexError} title="Regex" onClick={p.toggleRegex}>.*</Option>
      <span className="rounded-full bg-emerald-600 px-2 py-px text-[10px] font-semibold uppercase text-white">Search</span>
      <input
        ref={input}
        type="text"
        value={p.term}
        placeholder="Search results..."
        aria-label="Search results"
        onChange={(e) => p.setTerm(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            p.close();
          } else if (e.key === "Enter") p.force();
        }}
        className="min-w-0 flex-1 rounded border border-emerald-300 bg-white px-2 py-0.5 text-sm focus:outline-none focus:ring-1 focus:ring-emerald-500 dark:border-emerald-800 dark:bg-slate-900"
      />
      {p.active && <span data-testid="search-count" className="whitespace-nowrap text-xs text-emerald-800 dark:text-emerald-200">{matchCountText(p.matchCount, total)}</span>}
      <button type="button" title="Close search (Esc)" aria-label="Close search (Esc)" onClick={p.close} className="rounded p-0.5 text-emerald-800 hover:bg-emerald-200 dark:text-emerald-200 dark:hover:bg-emerald-800">
        <X size={14} aria-hidden />
        <span className="sr-only">✕</span>
      </button>
    </div>
  );
}
