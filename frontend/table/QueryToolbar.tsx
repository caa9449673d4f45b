// The toolbar of the table view: the key query form above, the action row below.
import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { Bookmark, CalendarDays, Check, ChevronDown, Link2Off, X } from "lucide-react";
import { Button, cx, IconButton, SplitButton, useOutsideDismiss } from "../shared/controls";
import { Dialog } from "../shared/controls/Dialog";
import { fillTemplate, parseTemplate, savedQueryBlanks, SORT_KEY_OPERATORS, type SavedQuery } from "./keyQuery";
import type { IndexQuery } from "./useIndexQuery";
import { EXPORT_FORMATS, type ExportFormat, type ExportScope } from "./exportResults";
import { TimestampPicker } from "./TimestampPicker";

const FIELD_LOOK = "rounded border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-100";
const FIELD = `w-full ${FIELD_LOOK}`;
// Wide enough for a limit of five digits and more ("50000"), whatever room the row has left.
const LIMIT_FIELD = `w-24 shrink-0 ${FIELD_LOOK}`;

export interface QueryToolbarProps {
  q: IndexQuery;
  profile: string | null;
  isScanning: boolean;
  onExecuteQuery: () => void;
  onScan: () => void;
  savedQueries: SavedQuery[];
  onSaveQuery: (q: SavedQuery) => void;
  onDeleteQuery: (id: string) => void;
  onRenameQuery: (id: string, name: string) => void;
  sortKeyHasDates: boolean;
  // action row
  showCreateItem: boolean;
  onToggleCreate: () => void;
  onCustomizeColumns: () => void;
  exportCount: number;
  matchCount: number | null;
  onExport?: (format: ExportFormat, scope: ExportScope) => void;
  /** The watch control of the action row, when the view offers watches. */
  watchSlot?: ReactNode;
  /** The map and filter control of the action row, when the view offers map functions. */
  mapSlot?: ReactNode;
}

function RunsAs({ text, values }: { text: string; values: Record<string, string> }) {
  return (
    <>
      {parseTemplate(text).map((p, i) =>
        "literal" in p ? (
          <span key={i}>{p.literal}</span>
        ) : values[p.param] ? (
          <mark key={i} className="rounded bg-teal-100 px-0.5 text-teal-900 dark:bg-teal-900/60 dark:text-teal-100">{values[p.param]}</mark>
        ) : (
          <span key={i} title={`${p.param} is empty`} className="rounded border border-dashed border-slate-400 px-0.5 text-slate-400">(empty)</span>
        ),
      )}
    </>
  );
}

function DateField({ value, onChange, placeholder, label, green }: { value: string; onChange: (v: string) => void; placeholder: string; label: string; green: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative flex min-w-0 flex-1 items-center gap-1">
      <input className={FIELD} value={value} placeholder={placeholder} aria-label={label} onChange={(e) => onChange(e.target.value)} />
      <IconButton size="sm" variant="borderless" color={green ? "green" : "none"} icon={<CalendarDays size={14} />} aria-label="Open date picker" onClick={() => setOpen((o) => !o)} />
      {open && (
        <TimestampPicker
          startValue={value}
          onInsert={(v) => {
            onChange(v);
            setOpen(false);
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}

function SavePopover({ q, savedQueries, onSave, onClose }: { q: IndexQuery; savedQueries: SavedQuery[]; onSave: (s: SavedQuery) => void; onClose: () => void }) {
  const linked = savedQueries.find((s) => s.id === q.loadedSavedQueryId) ?? null;
  const suggested = [q.selectedKey?.indexName && q.selectedKey.source !== "primary" ? q.selectedKey.indexName : null, q.partitionKeyValue, q.sortKeyValue ? `${q.sortKeyOperator} ${q.sortKeyValue}` : null].filter(Boolean).join(" | ");
  const [name, setName] = useState(linked ? linked.name : suggested);
  const [description, setDescription] = useState(linked?.description ?? "");
  const [paramDescriptions, setParamDescriptions] = useState<Record<string, string>>(() => Object.fromEntries((linked?.params ?? []).map((p) => [p.name, p.description])));
  const [duplicate, setDuplicate] = useState<SavedQuery | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useOutsideDismiss(true, box, onClose, true);
  const record = (id: string): SavedQuery => ({
    id,
    name: name.trim(),
    description: description.trim(),
    indexName: q.selectedKey?.indexName ?? null,
    partitionKeyValue: q.partitionKeyValue,
    sortKeyValue: q.sortKeyValue,
    sortKeyValue2: q.sortKeyValue2,
    sortKeyOperator: q.sortKeyOperator,
    queryLimit: q.queryLimit,
    updatedAt: new Date().toISOString(),
    params: q.blanks.map((b) => ({ name: b, description: (paramDescriptions[b] ?? "").trim() })),
  });
  const commit = (id: string) => {
    const r = record(id);
    onSave(r);
    // The form follows what it was saved as: the next save offers to update it.
    q.linkSavedQuery(r.id);
    onClose();
    return r;
  };
  const confirm = () => {
    if (!name.trim() || !q.partitionKeyValue) return;
    if (duplicate) return commit(duplicate.id);
    const same = savedQueries.find((s) => (s.indexName ?? null) === (q.selectedKey?.indexName ?? null) && s.partitionKeyValue === q.partitionKeyValue && s.sortKeyValue === q.sortKeyValue && s.sortKeyValue2 === q.sortKeyValue2 && s.sortKeyOperator === q.sortKeyOperator && s.queryLimit === q.queryLimit);
    if (same) return setDuplicate(same);
    commit(crypto.randomUUID());
  };
  return (
    <div ref={box} className="absolute right-0 top-full z-40 mt-1 w-80 rounded-md border border-slate-200 bg-white p-3 text-sm shadow-lg dark:border-slate-600 dark:bg-slate-800">
      <label className="mb-1 block text-xs font-semibold">Name:</label>
      <div className="mb-2 flex gap-1">
        <input
          autoFocus
          onFocus={(e) => e.target.select()}
          aria-label="Saved query name"
          className={FIELD}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setDuplicate(null);
          }}
          onKeyDown={(e) => e.key === "Enter" && !linked && (e.preventDefault(), confirm())}
        />
        {!linked && <IconButton size="sm" color="green" icon={<Check size={14} />} aria-label={duplicate ? "Confirm overwrite" : "Confirm save"} onClick={confirm} />}
      </div>
      <input aria-label="Saved query description" placeholder="Description (helps AI assistants pick it)" className={cx(FIELD, "mb-2")} value={description} onChange={(e) => setDescription(e.target.value)} />
      {q.blanks.map((b) => (
        <input key={b} aria-label={`Description for ${b}`} placeholder="What goes here?" className={cx(FIELD, "mb-2")} value={paramDescriptions[b] ?? ""} onChange={(e) => setParamDescriptions((d) => ({ ...d, [b]: e.target.value }))} />
      ))}
      {linked && (
        <div className="flex gap-2">
          <Button size="sm" aria-label="Save as new query" onClick={() => name.trim() && commit(crypto.randomUUID())}>Save as new</Button>
          <Button size="sm" color="yellow" aria-label="Update saved query" onClick={() => name.trim() && commit(linked.id)}>{`Update “${linked.name}”`}</Button>
        </div>
      )}
      {duplicate && <p className="mt-2 text-xs text-amber-700 dark:text-amber-300">{`Already saved as "${duplicate.name}". Click again to overwrite.`}</p>}
    </div>
  );
}

function SavedQueriesDialog({ queries, onLoad, onDelete, onRename, onClose }: { queries: SavedQuery[]; onLoad: (q: SavedQuery) => void; onDelete: (id: string) => void; onRename: (id: string, name: string) => void; onClose: () => void }) {
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const s = search.toLowerCase();
  const shown = queries.filter((q) => [q.name, q.description, q.partitionKeyValue, q.sortKeyValue].some((t) => (t ?? "").toLowerCase().includes(s)));
  return (
    <Dialog title="Saved Queries" onClose={onClose} width="max-w-2xl" footer={<Button inline onClick={onClose}>Close</Button>}>
      {queries.length > 3 && <input className={cx(FIELD, "mb-3")} placeholder="Search saved queries..." value={search} onChange={(e) => setSearch(e.target.value)} />}
      {queries.length === 0 ? (
        <p className="text-slate-500">No saved queries yet. Use the bookmark button to save queries.</p>
      ) : shown.length === 0 ? (
        <p className="text-slate-500">No queries match your search.</p>
      ) : (
        <ul className="divide-y divide-slate-200 dark:divide-slate-700">
          {shown.map((q) => {
            const blanks = savedQueryBlanks(q).length;
            return (
              <li key={q.id} className="group flex items-start gap-2 py-2">
                {renaming?.id === q.id ? (
                  <div className="flex flex-1 gap-1">
                    <input autoFocus onFocus={(e) => e.target.select()} className={FIELD} value={renaming.name} onChange={(e) => setRenaming({ id: q.id, name: e.target.value })} onKeyDown={(e) => e.key === "Enter" && renaming.name.trim() && (onRename(q.id, renaming.name.trim()), setRenaming(null))} />
                    <IconButton size="sm" color="green" icon={<Check size={14} />} aria-label="Confirm rename" onClick={() => renaming.name.trim() && (onRename(q.id, renaming.name.trim()), setRenaming(null))} />
                    <Button inline size="sm" onClick={() => setRenaming(null)}>Cancel</Button>
                  </div>
                ) : (
                  <button type="button" className="min-w-0 flex-1 text-left" onClick={() => onLoad(q)}>
                    <div className="flex items-center gap-2 font-medium">
                      {q.name}
                      {blanks > 0 && <span className="rounded bg-teal-100 px-1 text-[10px] text-teal-800 dark:bg-teal-900/60 dark:text-teal-200">{blanks === 1 ? "1 blank" : `${blanks} blanks`}</span>}
                    </div>
                    {q.description && <div className="text-xs text-slate-500">{q.description}</div>}
                    <div className="font-mono text-xs text-slate-500">
                      {`Index: ${q.indexName ?? "Primary key"} | PK: ${q.partitionKeyValue}${q.sortKeyValue ? ` | SK ${q.sortKeyOperator} ${q.sortKeyValue}${q.sortKeyOperator === "between" && q.sortKeyValue2 ? ` to ${q.sortKeyValue2}` : ""}` : ""} | Limit: ${q.queryLimit}`}
                    </div>
                  </button>
                )}
                {renaming?.id !== q.id && (
                  <span className="invisible flex gap-1 group-hover:visible">
                    <Button inline size="xs" onClick={() => setRenaming({ id: q.id, name: q.name })}>Rename</Button>
                    <Button inline size="xs" color="red" onClick={() => onDelete(q.id)}>Delete</Button>
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Dialog>
  );
}

function ExportMenu({ count, matchCount, onExport }: { count: number; matchCount: number | null; onExport: (f: ExportFormat, s: ExportScope) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsideDismiss(open, box, () => setOpen(false));
  if (count <= 0) return null;
  const entry = (scope: ExportScope) =>
    EXPORT_FORMATS.map((f) => (
      <button key={scope + f.value} type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => (setOpen(false), onExport(f.value, scope))}>
        {f.label}
      </button>
    ));
  return (
    <div ref={box} className="relative">
      <Button inline size="sm" icon={<ChevronDown size={14} />} iconPosition="right" onClick={() => setOpen((o) => !o)}>
        Export
      </Button>
      {open && (
        <div role="menu" className="absolute right-0 top-full z-40 mt-1 min-w-[170px] rounded-md border border-slate-200 bg-white py-1 text-sm shadow-lg dark:border-slate-600 dark:bg-slate-800">
          {entry("all")}
          {matchCount !== null && matchCount > 0 && (
            <>
              <div role="separator" className="my-1 border-t border-slate-200 dark:border-slate-700" />
              <div className="px-3 py-0.5 text-[11px] font-semibold text-slate-500">{`Search matches (${matchCount})`}</div>
              {entry("matched")}
            </>
          )}
        </div>
      )}
    </div>
  );
}

export function QueryToolbar(p: QueryToolbarProps) {
  const { q } = p;
  const [saveOpen, setSaveOpen] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const key = q.selectedKey;
  if (!key) return null;
  const queryLike = q.mode === "query" || q.partitionKeyValue !== "";
  const between = q.sortKeyOperator === "between";
  const linked = p.savedQueries.find((s) => s.id === q.loadedSavedQueryId) ?? null;
  const mainLabel = p.isScanning ? "Scanning..." : q.isQuerying ? "Querying..." : queryLike ? "Query" : "Scan";
  const mainDisabled = queryLike ? !!q.validationError || q.isQuerying : p.isScanning;
  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (mainDisabled) return;
    if (queryLike) p.onExecuteQuery();
    else p.onScan();
  };
  const keyNames = (k: typeof key) => [k.partitionKeyName, k.sortKeyName].filter(Boolean).join(", ");
  const values: Record<string, string> = {};
  for (const b of q.blanks) values[b] = q.paramValues[b] ?? "";
  const fill = (t: string) => {
    const f = fillTemplate(t, values);
    return f.ok ? f.value : t;
  };
  void fill;
  return (
    <div className="shrink-0 border-b border-slate-200 bg-white px-3 py-2 dark:border-slate-700 dark:bg-slate-900">
      <form onSubmit={submit} className="flex gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-1.5">
          {linked && (
            <div className="flex items-center gap-2 text-xs text-amber-800 dark:text-amber-200">
              {`Saved query: ${linked.name}`}
              <button type="button" aria-label="Unlink saved query" title="Stop following this saved query (keeps the form as is)" onClick={q.clearLoadedSavedQuery}>
                <Link2Off size={12} />
              </button>
            </div>
          )}
          {warning && (
            <div className="flex items-center gap-2 rounded bg-amber-50 px-2 py-1 text-xs text-amber-800 dark:bg-amber-950/50 dark:text-amber-200">
              {warning}
              <button type="button" aria-label="Dismiss warning" onClick={() => setWarning(null)}>
                <X size={12} />
              </button>
            </div>
          )}
          <div className="flex items-center gap-2">
            <span className="w-24 shrink-0 text-xs font-semibold text-slate-500">Index</span>
            <span className="relative w-full max-w-md">
            <ChevronDown size={14} aria-hidden className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2 text-slate-500" />
            <select aria-label="Select index" className={cx(FIELD, "appearance-none pr-7 text-slate-900 dark:text-slate-100")} value={key.indexName ?? ""} onChange={(e) => (setWarning(null), q.selectIndex(e.target.value === "" ? null : e.target.value))}>
              {q.choices.map((c) => (
                <option key={c.indexName ?? ""} value={c.indexName ?? ""}>
                  {c.source === "primary" ? `Primary Key (${keyNames(c)})` : `${c.source === "gsi" ? "GSI" : "LSI"}: ${c.indexName} (${keyNames(c)})`}
                </option>
              ))}
            </select>
            </span>
          </div>
          {q.blanks.length > 0 && (
            <div className="flex items-center gap-2">
              <span className="w-24 shrink-0 text-xs font-semibold text-slate-500">Values</span>
              {q.blanks.map((b) => (
                <label key={b} className="flex items-center gap-1 text-xs">
                  {b}
                  <input className={FIELD} aria-label={`Value for ${b}`} placeholder={linked?.params.find((x) => x.name === b)?.description || b} value={q.paramValues[b] ?? ""} onChange={(e) => q.setParamValue(b, e.target.value)} />
                </label>
              ))}
            </div>
          )}
          <div className="flex items-center gap-2">
            <span className="flex w-24 shrink-0 flex-col text-xs font-semibold text-slate-500">
              PK<span className="truncate font-mono font-normal" title={key.partitionKeyName}>{key.partitionKeyName}</span>
            </span>
            <input className={cx(FIELD, "max-w-md")} aria-label={`${key.partitionKeyName} value`} placeholder={`Enter ${key.partitionKeyName} value...`} value={q.partitionKeyValue} onChange={(e) => (setWarning(null), q.setPartitionKeyValue(e.target.value))} />
          </div>
          {key.sortKeyName && (
            <div className="flex flex-wrap items-center gap-2">
              <span className="flex w-24 shrink-0 flex-col text-xs font-semibold text-slate-500">
                SK<span className="truncate font-mono font-normal" title={key.sortKeyName}>{key.sortKeyName}</span>
              </span>
              <div className="flex min-w-[14rem] max-w-md flex-1 gap-1">
                <DateField value={q.sortKeyValue} onChange={q.setSortKeyValue} placeholder={between ? "Start value" : `Enter ${key.sortKeyName} value...`} label={`${key.sortKeyName} value`} green={p.sortKeyHasDates} />
                {between && <DateField value={q.sortKeyValue2} onChange={q.setSortKeyValue2} placeholder="End value" label={`${key.sortKeyName} end value`} green={p.sortKeyHasDates} />}
              </div>
              <div className="inline-flex overflow-hidden rounded border border-slate-300 dark:border-slate-600">
                {SORT_KEY_OPERATORS.map((o) => (
                  <button
                    key={o.value}
                    type="button"
                    aria-label={`${o.label} operator`}
                    aria-pressed={q.sortKeyOperator === o.value}
                    onClick={() => (setWarning(null), q.setSortKeyOperator(o.value))}
                    className={cx("border-l border-slate-300 px-2 py-1 text-xs first:border-l-0 dark:border-slate-600", q.sortKeyOperator === o.value ? "bg-teal-600 text-white" : "bg-white hover:bg-slate-50 dark:bg-slate-800 dark:hover:bg-slate-700")}
                  >
                    {o.label}
                  </button>
                ))}
              </div>
              <label className="flex items-center gap-1 text-xs font-semibold text-slate-500">
                Limit
                <input
                  type="number"
                  min={1}
                  max={1000}
                  aria-label="Query limit"
                  className={cx(LIMIT_FIELD, "[appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none")}
                  value={q.queryLimit}
                  onChange={(e) => {
                    const n = Math.trunc(Number(e.target.value));
                    if (Number.isFinite(n) && n > 0) q.setQueryLimit(n);
                  }}
                />
              </label>
            </div>
          )}
          {q.blanks.length > 0 && (
            <div className="text-xs text-slate-500" data-testid="runs-as">
              {"Runs as: "}
              {key.partitionKeyName}
              {" = "}
              <RunsAs text={q.partitionKeyValue} values={values} />
              {key.sortKeyName && (between ? q.sortKeyValue2 : q.sortKeyValue) !== "" && (
                <>
                  {" · "}
                  {key.sortKeyName} {q.sortKeyOperator} <RunsAs text={q.sortKeyValue} values={values} />
                  {between && (
                    <>
                      {" and "}
                      <RunsAs text={q.sortKeyValue2} values={values} />
                    </>
                  )}
                </>
              )}
            </div>
          )}
          {queryLike && q.validationError && q.partitionKeyValue !== "" && <div data-testid="validation-message" className="text-xs text-amber-700 dark:text-amber-300">{q.validationError}</div>}
          {q.queryError && <div data-testid="query-error" className="text-xs text-red-600 dark:text-red-400">{q.queryError}</div>}
        </div>
        <div className="flex w-44 shrink-0 flex-col gap-1.5">
          <Button color="green" size="sm" disabled={mainDisabled} onClick={() => submit()}>{mainLabel}</Button>
          <Button size="sm" disabled={!queryLike && !warning} onClick={() => (setWarning(null), q.clearQuery())}>Clear Query</Button>
          {p.profile && (
            <div className="relative">
              <SplitButton
                size="sm"
                label="Save Query"
                icon={<Bookmark size={14} />}
                color={q.partitionKeyValue ? "yellow" : "none"}
                splitColor="none"
                disabled={false}
                onClick={() => q.partitionKeyValue && setSaveOpen(true)}
                splitIcon={<span className="px-1 text-xs">{p.savedQueries.length}</span>}
                splitLabel="View saved queries"
                onSplitClick={() => p.savedQueries.length > 0 && setDialogOpen(true)}
              />
              {saveOpen && <SavePopover q={q} savedQueries={p.savedQueries} onSave={p.onSaveQuery} onClose={() => setSaveOpen(false)} />}
            </div>
          )}
        </div>
        <button type="submit" hidden />
      </form>
      {dialogOpen && (
        <SavedQueriesDialog
          queries={p.savedQueries}
          onClose={() => setDialogOpen(false)}
          onDelete={p.onDeleteQuery}
          onRename={p.onRenameQuery}
          onLoad={(sq) => {
            if (!q.loadSavedQuery(sq)) setWarning(`Saved query "${sq.name}" uses index "${sq.indexName}", which this table no longer has.`);
            setDialogOpen(false);
          }}
        />
      )}
      <div className="mt-2 flex items-center gap-2 border-t border-slate-100 pt-2 dark:border-slate-800">
        {p.mapSlot ?? <Button inline size="sm" disabled>Map/Filter Results</Button>}
        {p.watchSlot ?? <Button inline size="sm" disabled={q.mode !== "query"}>Watch this query</Button>}
        <span className="flex-1" />
        <Button inline size="sm" color="green" onClick={p.onCustomizeColumns}>Customize Columns</Button>
        <Button inline size="sm" color="blue" onClick={p.onToggleCreate}>{p.showCreateItem ? "Close Creator" : "Create Doc"}</Button>
        {p.onExport && <ExportMenu count={p.exportCount} matchCount={p.matchCount} onExport={p.onExport} />}
      </div>
    </div>
  );
}
