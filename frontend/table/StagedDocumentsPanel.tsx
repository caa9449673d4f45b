// The main window's list of staged changes: one card per record, virtualised, each with its
// write (or delete) and undo actions; "Clear All" asks first.
import { lazy, Suspense, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { DIFF_LINE_HEIGHT } from "../shared/documents/DocumentDiffViewer";
import { findTypeChanges } from "../shared/documents/editorModel";
import { TypeChangeList } from "../shared/documents/StagingDialogs";
import { Button, cx } from "../shared/controls";
import { stringifyJson } from "../shared/json";
import { isDelete, type PendingDocument } from "../shared/pendingDocuments";

export const CARD_ESTIMATE_PX = 300;
export const CARD_OVERSCAN = 3;
export const UNDO_ANIMATION_MS = 150;
export const NO_STAGED = "No staged documents.";

export const stagedHeading = (n: number) => `Staged Documents (${n})`;
export const pendingLine = (n: number) => `${n} ${n === 1 ? "document" : "documents"} pending`;
export const keyLine = (r: PendingDocument) => `Partition: ${r.partition_key}${r.sort_key !== null && r.sort_key !== undefined ? ` | Sort: ${r.sort_key}` : ""}`;

const pretty = (v: unknown) => stringifyJson(v, 2);

const keyTextOf = (v: unknown) => (typeof v === "string" ? v : stringifyJson(v));

/**
 * The key attributes a staged put moved to another key: members whose new value is the
 * record's partition or sort key text and whose stored value differs. A key change stages
 * another item, so the card says it in words besides the comparison.
 */
export function keyChanges(record: PendingDocument): { name: string; from: unknown; to: unknown }[] {
  const original = record.original_document;
  if (!original || isDelete(record)) return [];
  const texts = [record.partition_key, record.sort_key].filter((t): t is string => typeof t === "string");
  const out: { name: string; from: unknown; to: unknown }[] = [];
  for (const [name, to] of Object.entries(record.document)) {
    const from = original[name];
    if (to === undefined || !texts.includes(keyTextOf(to)) || stringifyJson(from ?? null) === stringifyJson(to)) continue;
    if (from === undefined || texts.includes(keyTextOf(from))) continue;
    out.push({ name, from, to });
  }
  return out;
}

export const keyChangeLine = (c: { name: string; from: unknown; to: unknown }) => `Key ${c.name} changed: ${stringifyJson(c.from)} → ${stringifyJson(c.to)}`;

/** Beyond this many lines a side, no lines are tinted (the comparison is quadratic). */
export const COMPARE_LINE_LIMIT = 2000;

/**
 * Which lines of each side are not part of a longest common run of lines: those are the
 * lines the change removed (left) and added (right).
 */
export function changedLines(a: string[], b: string[]): { left: boolean[]; right: boolean[] } {
  const left = a.map(() => false);
  const right = b.map(() => false);
  if (a.length > COMPARE_LINE_LIMIT || b.length > COMPARE_LINE_LIMIT) return { left, right };
  const n = a.length;
  const m = b.length;
  const len = Array.from({ length: n + 1 }, () => new Uint16Array(m + 1));
  for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--) len[i][j] = a[i] === b[j] ? len[i + 1][j + 1] + 1 : Math.max(len[i + 1][j], len[i][j + 1]);
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      i++;
      j++;
    } else if (len[i + 1][j] >= len[i][j + 1]) left[i++] = true;
    else right[j++] = true;
  }
  while (i < n) left[i++] = true;
  while (j < m) right[j++] = true;
  return { left, right };
}

// The code editor's diff is loaded the first time a card needs it.
const DocumentDiffViewer = lazy(() => import("../shared/documents/DocumentDiffViewer").then((m) => ({ default: m.DocumentDiffViewer })));

/** Lines a comparison shows before it scrolls inside itself. */
export const DIFF_MAX_LINES = 30;

/** Lines of the inline diff of two texts: every line of the new one and each removed line. */
export function inlineDiffLines(a: string[], b: string[]): number {
  return b.length + changedLines(a, b).left.filter(Boolean).length;
}

/**
 * The stored and the staged item as one inline diff, sized to its lines (up to a limit) before
 * the code editor draws it, so the list's measured heights do not jump. Only a card in view
 * mounts the editor; one drawn beyond the view keeps the room.
 */
function Comparison({ original, modified, theme, live }: { original: string; modified: string; theme: "light" | "dark"; live: boolean }) {
  const lines = useMemo(() => inlineDiffLines(original.split("\n"), modified.split("\n")), [original, modified]);
  const height = `${Math.min(lines, DIFF_MAX_LINES) * DIFF_LINE_HEIGHT + 2}px`;
  return (
    <div data-testid="staged-comparison" data-lines={lines} className="overflow-hidden rounded border border-slate-200 bg-white dark:border-slate-700 dark:bg-[#1e1e1e]" style={{ height }}>
      {live && (
        <Suspense fallback={null}>
          <DocumentDiffViewer original={original} modified={modified} theme={theme} height={height} scrollable={lines > DIFF_MAX_LINES} />
        </Suspense>
      )}
    </div>
  );
}

export interface StagedDocumentCardProps {
  record: PendingDocument;
  theme?: "light" | "dark";
  /** The card is in view: its comparison mounts the code editor. */
  live?: boolean;
  /** Why the last write of this record was refused, if it was. */
  refusal?: string | null;
  onWrite: (record: PendingDocument) => void;
  onUndo: (tableName: string, partitionKey: string, sortKey: string | null) => void;
}

export function StagedDocumentCard({ record, theme = "light", live = true, refusal = null, onWrite, onUndo }: StagedDocumentCardProps) {
  const [leaving, setLeaving] = useState(false);
  const del = isDelete(record);
  const undo = () => {
    setLeaving(true);
    setTimeout(() => onUndo(record.table_name, record.partition_key, record.sort_key ?? null), UNDO_ANIMATION_MS);
  };
  return (
    <article
      data-testid="staged-card"
      className={cx(
        "rounded-lg border p-3 shadow-sm transition-all duration-150",
        del ? "border-red-300 bg-red-50/60 dark:border-red-800 dark:bg-red-950/30" : "border-slate-200 bg-white dark:border-slate-700 dark:bg-slate-900",
        leaving && "translate-x-8 opacity-0",
      )}
    >
      <header className="mb-2 flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate font-semibold">{record.table_name}</span>
            {del && <span className="rounded bg-red-600 px-1.5 py-px text-[10px] font-semibold uppercase text-white">Delete</span>}
          </div>
          <div className="truncate font-mono text-xs text-slate-500 dark:text-slate-400">{keyLine(record)}</div>
        </div>
        <div className="flex shrink-0 gap-2">
          <Button inline size="xs" color={del ? "red" : "green"} onClick={() => onWrite(record)}>{del ? "Delete" : "Write"}</Button>
          <Button inline size="xs" variant="borderless" disabled={leaving} onClick={undo} className="text-red-600! hover:bg-red-50! dark:text-red-400! dark:hover:bg-red-950/40!">Undo Changes</Button>
        </div>
      </header>
      {keyChanges(record).map((c) => (
        <p key={c.name} data-testid="staged-key-change" className="mb-2 rounded border border-amber-300 bg-amber-50 px-2 py-1 font-mono text-xs text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-100">
          {keyChangeLine(c)}
        </p>
      ))}
      {refusal && (
        <p role="alert" data-testid="staged-refusal" className="mb-2 rounded border border-red-300 bg-red-50 px-2 py-1 text-xs text-red-800 dark:border-red-800 dark:bg-red-950/50 dark:text-red-200">
          {refusal}
        </p>
      )}
      {del ? (
        <pre className="max-h-60 overflow-auto rounded border border-red-200 bg-red-50 p-2 font-mono text-xs text-red-900 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">{pretty(record.document)}</pre>
      ) : record.original_document ? (
        <>
          <TypeChangeList changes={findTypeChanges(record.original_document, pretty(record.document))} />
          <Comparison original={pretty(record.original_document)} modified={pretty(record.document)} theme={theme} live={live} />
        </>
      ) : (
        <pre className="max-h-60 overflow-auto rounded border border-slate-200 bg-slate-50 p-2 font-mono text-xs dark:border-slate-700 dark:bg-slate-950">{pretty(record.document)}</pre>
      )}
    </article>
  );
}

export interface StagedDocumentsPanelProps {
  pendingDocuments: PendingDocument[];
  theme?: "light" | "dark";
  onBack: () => void;
  onWrite: (record: PendingDocument) => void;
  onUndo: (tableName: string, partitionKey: string, sortKey: string | null) => void;
  onClearAll: () => void;
  /** The reason each refused record was not written, by the key the write hook gives it. */
  refusals?: ReadonlyMap<string, string>;
  refusalKey?: (record: PendingDocument) => string;
}

export function StagedDocumentsPanel({ pendingDocuments, theme = "light", onBack, onWrite, onUndo, onClearAll, refusals, refusalKey }: StagedDocumentsPanelProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const n = pendingDocuments.length;
  const virtual = useVirtualizer({
    count: n,
    getScrollElement: () => scroller.current,
    estimateSize: () => CARD_ESTIMATE_PX,
    overscan: CARD_OVERSCAN,
    getItemKey: (i) => {
      const r = pendingDocuments[i];
      return `${r.table_name}\u0000${r.partition_key}\u0000${r.sort_key ?? ""}`;
    },
  });
  const drawn = virtual.getVirtualItems();
  // The cards in view, without the ones drawn ahead for scrolling (known once drawn).
  const seen = virtual.range;
  return (
    <section data-testid="staged-panel" className="flex min-h-0 flex-1 flex-col bg-slate-50 dark:bg-slate-900">
      <div className="flex shrink-0 items-center gap-3 border-b border-slate-200 px-4 py-3 dark:border-slate-700">
        <h2 className="text-lg font-semibold">{stagedHeading(n)}</h2>
        <Button inline size="sm" onClick={onBack}>Back to Tables</Button>
      </div>
      {n === 0 ? (
        <div className="flex flex-1 items-center justify-center text-sm text-slate-500 dark:text-slate-400">{NO_STAGED}</div>
      ) : (
        <>
          <div className="flex shrink-0 items-center gap-3 px-4 py-2 text-sm text-slate-600 dark:text-slate-300">
            <span>{pendingLine(n)}</span>
            <Button inline size="xs" color="red" onClick={onClearAll}>Clear All</Button>
          </div>
          <div ref={scroller} data-testid="staged-scroller" className="min-h-0 flex-1 overflow-auto px-4 pb-4">
            <div className="relative w-full" style={{ height: virtual.getTotalSize() }}>
              {drawn.map((v) => (
                <div key={v.key} data-index={v.index} ref={virtual.measureElement} className="absolute left-0 top-0 w-full pb-3" style={{ transform: `translateY(${v.start}px)` }}>
                  <StagedDocumentCard record={pendingDocuments[v.index]} theme={theme} refusal={refusals && refusalKey ? (refusals.get(refusalKey(pendingDocuments[v.index])) ?? null) : null} live={!seen || (v.index >= seen.startIndex && v.index <= seen.endIndex)} onWrite={onWrite} onUndo={onUndo} />
                </div>
              ))}
            </div>
          </div>
        </>
      )}
    </section>
  );
}
