// "Visible Attributes": the column manager. Key columns are listed for reference; every other
// known attribute can be ticked, and the choice takes effect in the grid at once. Mapped
// columns of an active map function have their own amber section.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { Button, cx, Modal } from "../shared/controls";
import type { ColumnSets } from "./useColumnSets";

export const COLUMN_MANAGER_TITLE = "Visible Attributes";
export const NO_SCAN_ROWS_MESSAGE = "No attributes available yet. Try scanning the table again.";
export const NOTHING_DISCOVERED_MESSAGE = "No additional attributes have been discovered yet.";

/** The table's column set as the dialog shows and changes it. */
export interface ColumnManagerDialogProps extends Pick<ColumnSets, "columnsWithData" | "columnsWithoutData" | "visibleColumns" | "toggleColumn" | "selectAll" | "selectNone"> {
  open: boolean;
  onClose: () => void;
  keyColumns: string[];
  sampleValue: (column: string) => string | null;
  emptyMessage?: string | null;
  mappedColumns?: string[];
  visibleMappedColumns?: string[];
  toggleMappedColumn?: (name: string) => void;
}

/** One line, 136 pixels, cut with an ellipsis; the whole name is its tooltip only when cut. */
export function ColumnNameLabel({ name, bold }: { name: string; bold?: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) setCut(el.scrollWidth > el.clientWidth);
  }, [name]);
  return (
    <span ref={ref} title={cut ? name : undefined} className={cx("inline-block w-[136px] shrink-0 truncate align-middle", bold && "font-semibold")}>
      {name}
    </span>
  );
}

function Sample({ text }: { text: string | null }) {
  if (text === null || text === "") return null;
  return <span className="min-w-0 flex-1 truncate text-xs text-slate-400 dark:text-slate-500">{text}</span>;
}

function Tick({ checked, tint, label, onToggle }: { checked: boolean; tint: "teal" | "amber"; label: string; onToggle: () => void }) {
  const on = tint === "amber" ? "border-amber-500 bg-amber-500" : "border-teal-600 bg-teal-600";
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      onClick={onToggle}
      className={cx("inline-flex h-4 w-4 shrink-0 items-center justify-center rounded border text-white focus:outline-none focus-visible:ring-2", tint === "amber" ? "focus-visible:ring-amber-400" : "focus-visible:ring-teal-500", checked ? on : "border-slate-400 bg-white dark:border-slate-500 dark:bg-slate-800")}
    >
      {checked && <Check size={12} />}
    </button>
  );
}

function Section({ title, tint, children }: { title: string; tint?: "amber"; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <h3 className={cx("sticky top-0 z-10 border-b px-4 py-1 text-[11px] font-semibold uppercase tracking-wide", tint === "amber" ? "border-amber-200 bg-amber-50 text-amber-800 dark:border-amber-900 dark:bg-amber-950 dark:text-amber-200" : "border-slate-200 bg-slate-50 text-slate-500 dark:border-slate-700 dark:bg-slate-800 dark:text-slate-400")}>{title}</h3>
      <ul className="px-4 py-1">{children}</ul>
    </section>
  );
}

const orderedKeys = (keys: string[]) => (keys.length === 0 ? [] : [keys[0], ...keys.slice(1).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))]);

export function ColumnManagerDialog(p: ColumnManagerDialogProps) {
  const { open, onClose } = p;
  if (!open) return null;

  const noneKnown = p.columnsWithData.length === 0 && p.columnsWithoutData.length === 0;
  const showsAll = p.visibleColumns.length === 0;
  const shown = new Set(p.visibleColumns);
  const mapped = p.mappedColumns ?? [];
  const visibleMapped = new Set(p.visibleMappedColumns ?? []);
  const row = (name: string, body: ReactNode, dim?: boolean) => (
    <li key={name} data-column={name} className={cx("flex h-7 items-center gap-2 text-sm", dim && "opacity-60")}>
      {body}
    </li>
  );

  return (
    <Modal
      box={{ "aria-labelledby": "column-manager-title" }}
      onClose={onClose}
      className="flex max-h-[680px] w-full max-w-[640px] flex-col rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
    >
      <h2 id="column-manager-title" className="border-b border-slate-200 px-5 py-3 text-base font-semibold dark:border-slate-700">{COLUMN_MANAGER_TITLE}</h2>
      <div data-testid="column-manager-list" className="min-h-0 flex-1 overflow-y-auto">
        {p.keyColumns.length > 0 && (
          <Section title="Keys">
            {orderedKeys(p.keyColumns).map((k) =>
              row(
                k,
                <>
                  <span className="w-4 shrink-0" />
                  <ColumnNameLabel name={k} bold />
                  <Sample text={p.sampleValue(k)} />
                </>,
              ),
            )}
          </Section>
        )}
        {mapped.length > 0 && (
          <Section title="Mapped" tint="amber">
            {mapped.map((c) =>
              row(
                c,
                <>
                  <Tick tint="amber" checked={visibleMapped.has(c)} label={c} onToggle={() => p.toggleMappedColumn?.(c)} />
                  <span className="text-amber-800 dark:text-amber-200">
                    <ColumnNameLabel name={c} />
                  </span>
                </>,
              ),
            )}
          </Section>
        )}
        {noneKnown ? (
          <p data-testid="column-manager-empty" className="px-5 py-6 text-center text-sm text-slate-500 dark:text-slate-400">{p.emptyMessage ?? NOTHING_DISCOVERED_MESSAGE}</p>
        ) : (
          <>
            {p.columnsWithData.length > 0 && (
              <Section title="With Data">
                {p.columnsWithData.map((c) =>
                  row(
                    c,
                    <>
                      <Tick tint="teal" checked={showsAll || shown.has(c)} label={c} onToggle={() => p.toggleColumn(c)} />
                      <ColumnNameLabel name={c} />
                      <Sample text={p.sampleValue(c)} />
                    </>,
                  ),
                )}
              </Section>
            )}
            {p.columnsWithoutData.length > 0 && (
              <Section title="Without Data">
                {p.columnsWithoutData.map((c) => row(c, <><Tick tint="teal" checked={showsAll || shown.has(c)} label={c} onToggle={() => p.toggleColumn(c)} /><ColumnNameLabel name={c} /></>, true))}
              </Section>
            )}
          </>
        )}
      </div>
      <div className="flex items-center gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">
        <Button inline size="sm" disabled={noneKnown} onClick={p.selectAll}>Select All</Button>
        <Button inline size="sm" disabled={noneKnown} onClick={p.selectNone}>Select None</Button>
        <span className="flex-1" />
        <Button inline size="sm" color="green" onClick={onClose}>{"Save & Close"}</Button>
      </div>
    </Modal>
  );
}
