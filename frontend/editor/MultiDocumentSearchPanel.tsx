// Search across the documents the editors show, with a list of matches to jump to.
import { useEffect, useMemo, useRef, useState } from "react";
import type * as Monaco from "monaco-editor";
import { Button, Checkbox, cx } from "../shared/controls";

export const MAX_MATCHES_PER_DOCUMENT = 1000;
export const LINES_PER_DOCUMENT = 5;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export interface SearchTarget {
  documentId: string;
  tableName: string;
  editor: Monaco.editor.ICodeEditor;
}

export interface DocumentMatches {
  documentId: string;
  tableName: string;
  matches: { range: Monaco.IRange; lineText: string }[];
}

export interface SearchOptions {
  text: string;
  matchCase: boolean;
  regex: boolean;
}

export function searchDocuments(targets: SearchTarget[], o: SearchOptions): DocumentMatches[] {
  if (o.text.trim() === "") return [];
  if (o.regex) {
    try {
      new RegExp(o.text);
    } catch (e) {
      console.warn("Invalid regex pattern:", e);
      return [];
    }
  }
  const out: DocumentMatches[] = [];
  for (const t of targets) {
    const model = t.editor.getModel();
    if (!model) continue;
    let found: Monaco.editor.FindMatch[];
    try {
      found = model.findMatches(o.text, false, o.regex, o.matchCase, null, false, MAX_MATCHES_PER_DOCUMENT);
    } catch (e) {
      console.warn("Invalid regex pattern:", e);
      continue;
    }
    if (found.length > 0) out.push({ documentId: t.documentId, tableName: t.tableName, matches: found.map((m) => ({ range: m.range, lineText: model.getLineContent(m.range.startLineNumber) })) });
  }
  return out;
}

export function searchSummary(results: DocumentMatches[]): string {
  const total = results.reduce((n, r) => n + r.matches.length, 0);
  if (total === 0) return "No matches found";
  return `Found ${plural(total, "match", "matches")} in ${plural(results.length, "document", "documents")}`;
}

function Line({ match }: { match: DocumentMatches["matches"][number] }) {
  const { range, lineText } = match;
  const start = range.startColumn - 1;
  const end = range.endLineNumber === range.startLineNumber ? range.endColumn - 1 : lineText.length;
  return (
    <span className="font-mono">
      {range.startLineNumber}: {lineText.slice(0, start)}
      <mark className="rounded bg-yellow-300 text-slate-900 dark:bg-yellow-600 dark:text-white">{lineText.slice(start, end)}</mark>
      {lineText.slice(end)}
    </span>
  );
}

// The text and options stay from one opening to the next.
let remembered: SearchOptions = { text: "", matchCase: false, regex: false };

export function MultiDocumentSearchPanel({ targets, onClose, onGoTo }: { targets: SearchTarget[]; onClose: () => void; onGoTo: (documentId: string, range: Monaco.IRange) => void }) {
  const [options, setOptions] = useState<SearchOptions>(remembered);
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  remembered = options;
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const results = useMemo(() => searchDocuments(targets, options), [targets, options]);
  useEffect(() => setSelected(0), [results]);
  const go = (documentId: string, range: Monaco.IRange) => {
    onClose();
    onGoTo(documentId, range);
  };
  return (
    <div data-testid="multi-document-search" className="absolute inset-x-0 top-0 z-[60] border-b border-slate-300 bg-white p-3 shadow-lg dark:border-slate-600 dark:bg-slate-800">
      <div className="flex items-center gap-3">
        <input
          ref={input}
          type="text"
          value={options.text}
          placeholder="Search in all documents..."
          aria-label="Search in all documents"
          className="flex-1 rounded border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-900"
          onChange={(e) => setOptions((o) => ({ ...o, text: e.target.value }))}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected((s) => Math.min(s + 1, Math.max(0, results.length - 1)));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected((s) => Math.max(0, s - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              const r = results[selected];
              if (r) go(r.documentId, r.matches[0].range);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              onClose();
            }
          }}
        />
        <Checkbox size="sm" checked={options.matchCase} onChange={(v) => setOptions((o) => ({ ...o, matchCase: v }))} label="Match case" />
        <Checkbox size="sm" checked={options.regex} onChange={(v) => setOptions((o) => ({ ...o, regex: v }))} label="Regex" />
        <Button inline size="sm" onClick={onClose}>Close</Button>
      </div>
      {options.text !== "" && <p data-testid="search-summary" className="mt-2 text-xs text-slate-600 dark:text-slate-300">{searchSummary(results)}</p>}
      {results.length > 0 && (
        <ul className="mt-2 max-h-72 space-y-1 overflow-y-auto text-xs">
          {results.map((r, i) => (
            <li key={r.documentId} aria-selected={i === selected} className={cx("rounded p-2", i === selected ? "bg-blue-50 dark:bg-blue-950/50" : "")}>
              <div className="font-semibold">
                {r.tableName} <span className="font-normal text-slate-500">{plural(r.matches.length, "match", "matches")}</span>
              </div>
              {r.matches.slice(0, LINES_PER_DOCUMENT).map((m, k) => (
                <button key={k} type="button" className="block w-full truncate text-left hover:underline" onClick={() => go(r.documentId, m.range)}>
                  <Line match={m} />
                </button>
              ))}
              {r.matches.length > LINES_PER_DOCUMENT && <div className="text-slate-500">{`... and ${r.matches.length - LINES_PER_DOCUMENT} more`}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
