// The dialogs of the staging flow: the warning about date values whose written form changed,
// and the review of the changes against the stored item, where changes that a mapping
// function made can be left out of the save.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Button, cx, Modal } from "../controls";
import { DATE_TEXT_KINDS, type DateTextKind } from "../cellValues";
import { formatDiffValue, mappedEntries, type DiffEntry, type DocumentDiff } from "./staging";
import type { TypeWarning } from "./editorModel";
import type { DialogState } from "./useDocumentStaging";

const NOT_A_DATE = "Not a recognized date";
const kindLabel = (k: DateTextKind | null) => (k ? (DATE_TEXT_KINDS.find((d) => d.kind === k)?.label ?? k) : NOT_A_DATE);
const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const STAGING_LAYER = { "data-staging-dialog": "" };

// Over the editor and the table view alike, and heard before either: Escape here never reaches them.
function Backdrop({ onClose, children, label, className }: { onClose: () => void; children: ReactNode; label: string; className?: string }) {
  return (
    <Modal title={label} onClose={onClose} escape="window!" backdrop="z-[70] bg-black/50 p-4" backdropProps={STAGING_LAYER} className={cx("flex flex-col rounded-lg bg-white text-slate-900 shadow-2xl dark:bg-slate-800 dark:text-slate-100", className)}>
      {children}
    </Modal>
  );
}

export function DateFormatWarningDialog({ state, onDismiss }: { state: NonNullable<DialogState["dateFormatWarning"]>; onDismiss: () => void }) {
  return (
    <Backdrop onClose={onDismiss} label="Date Format Changes Detected" className="w-full max-w-lg">
      <div className="border-b border-slate-200 px-5 py-3 dark:border-slate-700">
        <h2 className="text-base font-semibold">Date Format Changes Detected</h2>
        <p className="mt-1 text-sm text-slate-600 dark:text-slate-300">The following date fields have changed format:</p>
      </div>
      <ul className="max-h-72 space-y-3 overflow-y-auto px-5 py-3 text-sm">
        {state.changes.map((c) => (
          <li key={c.path} className="rounded border border-slate-200 p-2 dark:border-slate-700">
            <div className="font-mono text-xs font-semibold">{c.path}</div>
            <div className="mt-1 text-xs text-slate-600 dark:text-slate-300">
              {kindLabel(c.originalFormat)} <span aria-hidden>→</span> {kindLabel(c.newFormat)}
            </div>
            <div className="mt-1 flex flex-wrap items-center gap-2 font-mono text-xs">
              <span className="rounded bg-red-100 px-1.5 py-0.5 text-red-800 dark:bg-red-950 dark:text-red-200">{c.originalValue}</span>
              <span aria-hidden>→</span>
              <span className="rounded bg-green-100 px-1.5 py-0.5 text-green-800 dark:bg-green-950 dark:text-green-200">{c.newValue}</span>
            </div>
          </li>
        ))}
      </ul>
      <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">
        <Button inline onClick={onDismiss}>Cancel</Button>
        <Button
          inline
          color="yellow"
          onClick={() => {
            state.pendingSave();
            onDismiss();
          }}
        >
          Save Anyway
        </Button>
      </div>
    </Backdrop>
  );
}

export function MappedFieldBadge({ excluded, onToggle }: { excluded: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={excluded ? "Click to include this mapped field" : "Click to exclude this mapped field"}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
      className={cx(
        "ml-auto inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-semibold",
        excluded ? "bg-slate-200 text-slate-600 dark:bg-slate-700 dark:text-slate-300" : "bg-yellow-200 text-yellow-900 dark:bg-yellow-800 dark:text-yellow-100",
      )}
    >
      <span aria-hidden className={cx("inline-block h-1.5 w-1.5 rounded-full border", excluded ? "border-current" : "border-current bg-current")} />
      {excluded ? "Excluded" : "From Mapping"}
    </button>
  );
}

function EntryRow({ entry, excluded, onToggle, children, tone }: { entry: DiffEntry; excluded: boolean; onToggle: (path: string) => void; children: ReactNode; tone: string }) {
  const toggles = entry.isMapped && entry.type !== "removed";
  return (
    <li
      data-path={entry.path}
      data-type={entry.type}
      onClick={toggles ? () => onToggle(entry.path) : undefined}
      className={cx("flex items-start gap-2 rounded px-2 py-1.5 text-xs", tone, toggles && "cursor-pointer ring-2 ring-yellow-400", toggles && excluded && "opacity-40")}
    >
      <div className={cx("min-w-0 flex-1", toggles && excluded && "[&_.diff-path]:line-through")}>{children}</div>
      {toggles && <MappedFieldBadge excluded={excluded} onToggle={() => onToggle(entry.path)} />}
    </li>
  );
}

export function DiffEntryList({ diff, excluded, onToggle }: { diff: DocumentDiff; excluded: Set<string>; onToggle: (path: string) => void }) {
  if (!diff.hasChanges) return null;
  const path = (p: string) => <span className="diff-path font-mono font-semibold">{p}</span>;
  const value = (v: unknown, color: string) => <span className={cx("break-all font-mono", color)}>{formatDiffValue(v)}</span>;
  return (
    <ul className="space-y-1">
      {diff.added.map((e) => (
        <EntryRow key={"a:" + e.path} entry={e} excluded={excluded.has(e.path)} onToggle={onToggle} tone="bg-green-50 dark:bg-green-950/40">
          <span className="mr-1 font-bold text-green-700 dark:text-green-400">+</span>
          {path(e.path)} {value(e.newValue, "text-green-700 dark:text-green-400")}
        </EntryRow>
      ))}
      {diff.removed.map((e) => (
        <EntryRow key={"r:" + e.path} entry={e} excluded={false} onToggle={onToggle} tone="bg-red-50 dark:bg-red-950/40">
          <span className="mr-1 font-bold text-red-700 dark:text-red-400">-</span>
          {path(e.path)} {value(e.oldValue, "text-red-700 dark:text-red-400")}
        </EntryRow>
      ))}
      {diff.modified.map((e) => (
        <EntryRow key={"m:" + e.path} entry={e} excluded={excluded.has(e.path)} onToggle={onToggle} tone="bg-amber-50 dark:bg-amber-950/40">
          {path(e.path)}
          <div className="mt-0.5 flex gap-2">
            <span className="w-7 shrink-0 text-[10px] uppercase text-slate-500">old</span>
            {value(e.oldValue, "text-red-700 dark:text-red-400")}
          </div>
          <div className="flex gap-2">
            <span className="w-7 shrink-0 text-[10px] uppercase text-slate-500">new</span>
            {value(e.newValue, "text-green-700 dark:text-green-400")}
          </div>
        </EntryRow>
      ))}
    </ul>
  );
}

/** Members written with another type than the stored one's, one line each. */
export function TypeChangeList({ changes }: { changes: readonly TypeWarning[] }) {
  if (changes.length === 0) return null;
  return (
    <ul data-testid="type-changes" className="mb-2 space-y-1">
      {changes.map((c) => (
        <li key={c.path} data-path={c.path} className="rounded border border-orange-300 bg-orange-50 px-2 py-1 text-xs text-orange-900 dark:border-orange-700 dark:bg-orange-950/40 dark:text-orange-100">
          <span className="font-mono font-semibold">{c.path}</span> {c.message}
        </li>
      ))}
    </ul>
  );
}

/** Whether a list needs no scrolling or is scrolled to its end. */
export function scrolledToEnd(el: { scrollTop: number; clientHeight: number; scrollHeight: number }): boolean {
  return el.scrollHeight <= el.clientHeight + 1 || el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
}

/** While `gated`, the button stays disabled until the list has been read to its end. */
export function ScrollGatedButton({ listRef, gated, children, color, onClick }: { listRef: React.RefObject<HTMLElement | null>; gated: boolean; children: ReactNode; color: "green" | "yellow"; onClick: () => void }) {
  const [atEnd, setAtEnd] = useState(!gated);
  const check = useCallback(() => {
    const el = listRef.current;
    setAtEnd(!gated || !el || scrolledToEnd(el));
  }, [gated, listRef]);
  useLayoutEffect(() => {
    check();
    const el = listRef.current;
    if (!el) return;
    el.addEventListener("scroll", check);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(check) : null;
    observer?.observe(el);
    if (el.firstElementChild) observer?.observe(el.firstElementChild);
    return () => {
      el.removeEventListener("scroll", check);
      observer?.disconnect();
    };
  }, [check, listRef]);
  return (
    <Button inline color={color} disabled={!atEnd} onClick={onClick}>
      {children}
    </Button>
  );
}

const summaryOf = (diff: DocumentDiff) =>
  [
    [diff.added.length, " added"],
    [diff.removed.length, " removed"],
    [diff.modified.length, " modified"],
  ]
    .filter(([n]) => (n as number) > 0)
    .map(([n, w]) => `${n}${w}`)
    .join(", ");

export function ReviewChangesDialog({ state, forceReviewChanges, onDismiss }: { state: NonNullable<DialogState["saveConfirmation"]>; forceReviewChanges: boolean; onDismiss: () => void }) {
  const [excluded, setExcluded] = useState<Set<string>>(() => new Set());
  const listRef = useRef<HTMLDivElement>(null);
  const diff = state.diffResult;
  const mapped = state.hasMappedFields ? mappedEntries(diff) : [];
  const excludedCount = mapped.filter((e) => excluded.has(e.path)).length;
  const written = mapped.length - excludedCount;
  const toggle = (path: string) =>
    setExcluded((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const saveLabel = mapped.length > 0 && written > 0 ? `Save Changes (${written} mapped)` : "Save Changes";
  const color = mapped.length > 0 && written > 0 ? "yellow" : "green";
  const onSave = () => {
    const paths = mapped.filter((e) => excluded.has(e.path)).map((e) => e.path);
    if (paths.length > 0 && state.pendingSaveSelective) state.pendingSaveSelective(paths);
    else state.pendingSave();
    onDismiss();
  };
  return (
    <Backdrop onClose={onDismiss} label="Review Changes" className="h-[80vh] max-h-[720px] w-[80vw] max-w-[1120px]">
      <div className="shrink-0 border-b border-slate-200 px-5 py-3 dark:border-slate-700">
        <h2 className="text-base font-semibold">Review Changes</h2>
        <p data-testid="review-summary" className="mt-1 text-sm text-slate-600 dark:text-slate-300">{summaryOf(diff)}</p>
      </div>
      {mapped.length > 0 && (
        <div data-testid="mapped-box" className="mx-5 mt-3 flex shrink-0 items-start gap-3 rounded border border-yellow-300 bg-yellow-50 px-3 py-2 text-xs text-yellow-900 dark:border-yellow-700 dark:bg-yellow-950/40 dark:text-yellow-100">
          <div className="flex-1">
            <div className="font-semibold">
              {`${mapped.length} mapped ${plural(mapped.length, "field", "fields")} detected`}
              {excludedCount > 0 && ` (${written} will be written, ${excludedCount} excluded)`}
            </div>
            <div>Click each mapped field to include or exclude it from the save.</div>
          </div>
          {excludedCount < mapped.length && (
            <Button inline size="xs" onClick={() => setExcluded(new Set(mapped.map((e) => e.path)))}>Exclude all</Button>
          )}
          {excludedCount > 0 && (
            <Button inline size="xs" onClick={() => setExcluded(new Set())}>Include all</Button>
          )}
        </div>
      )}
      <div ref={listRef} data-testid="review-list" className="min-h-0 flex-1 overflow-y-auto px-5 py-3">
        <TypeChangeList changes={state.typeChanges ?? []} />
        <DiffEntryList diff={diff} excluded={excluded} onToggle={(p) => mapped.some((e) => e.path === p) && toggle(p)} />
      </div>
      <div className="flex shrink-0 justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">
        <Button inline onClick={onDismiss}>Cancel</Button>
        {forceReviewChanges ? (
          <ScrollGatedButton listRef={listRef} gated color={color} onClick={onSave}>{saveLabel}</ScrollGatedButton>
        ) : (
          <Button inline color={color} onClick={onSave}>{saveLabel}</Button>
        )}
      </div>
    </Backdrop>
  );
}

export interface StagingDialogsProps {
  dialogState: DialogState;
  forceReviewChanges?: boolean;
  onDismissDateFormatWarning: () => void;
  onDismissSaveConfirmation: () => void;
}

export function StagingDialogs({ dialogState, forceReviewChanges = true, onDismissDateFormatWarning, onDismissSaveConfirmation }: StagingDialogsProps) {
  return (
    <>
      {dialogState.dateFormatWarning && <DateFormatWarningDialog state={dialogState.dateFormatWarning} onDismiss={onDismissDateFormatWarning} />}
      {dialogState.saveConfirmation && <ReviewChangesDialog state={dialogState.saveConfirmation} forceReviewChanges={forceReviewChanges} onDismiss={onDismissSaveConfirmation} />}
    </>
  );
}
