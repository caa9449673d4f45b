// The assistant editor's "Saved queries" and "Instructions" tabs: the connection's named key
// lookups with their form and value pills, the free-text instructions and the OneTable import.
import { useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";
import { Pencil, Plus, Trash2, X } from "lucide-react";
import { errorText, platform } from "../shared/bridge";
import { importOnetableSchema } from "../shared/commands";
import { Badge, Button, cx, IconButton, InfoHint, NumberInput, SegmentedControl, SelectList, Spinner, TextArea, TextInput } from "../shared/controls";
import { openFileDialog } from "../shared/dialogs";
import { blanksOf, parseTemplate, savedQueryBlanks, SORT_KEY_OPERATORS, type IndexKeySchema, type SavedQuery, type SortKeyOperator } from "../table/keyQuery";
import { EMPTY_CONTEXT, isTableShared, type OneTableModel } from "./assistantAccess";
import { useConnectionHub } from "./ConnectionHub";
import { useIndexDiscovery, useTableNames, type IndexDiscovery } from "./assistantHooks";
import type { AssistantConnection } from "./useAssistantAccess";

export const DISCARD_QUERY_TEXT = "Discard the unsaved query?";
const QUERIES_HINT = "A saved query is a named lookup, like 'orders for a customer'. The AI runs it by filling in its blanks, and you can load it in the query builder too: it's the same list as the builder's Saved Queries. Add one for each lookup your team runs often.";
export const NO_QUERIES_TEXT =
  "No saved queries yet. Add one for each common lookup, like \u201corders for a customer\u201d or \u201cevents for a day\u201d, and the AI will query your tables the way your team does, using the right index every time. Queries saved in the query builder show up here too.";
const DUPLICATE_TIP = "The AI runs a saved query by name only when the name is unique on its table; otherwise it has to use the id.";
const NOT_SHARED_TEXT = "Not shared with AI. Turn on the table under Tables & notes";
const KEYS_HELP = "Type each key the way it's stored. Put a ${name} blank (or drop in a value pill) wherever a value changes from run to run, for example CUSTOMER#${customerId}. A key without blanks always runs as written.";
export const INCOMPLETE_NAME_TABLE = "Add a name and pick a table to save.";
export const INCOMPLETE_PK = "Add a partition key value.";
const NO_BLANKS_TEXT = "No blanks yet, so this query always runs exactly as written.";
const INSTRUCTIONS_TEXT = "Anything AI apps should know when using this connection. They read it before querying.";
const INSTRUCTIONS_PLACEHOLDER = "e.g. This is test data. Look up orders by customer; avoid scanning the events table.";
const ONETABLE_HINT = "Only if you use the OneTable library: import its schema file so the AI learns your key formats. Skip this otherwise.";
const BLANK_TYPE = "application/x-quorvane-blank";
const VALUE_NAME = /^[A-Za-z0-9_.-]+$/;
const DEFAULT_PAD = 8;
const DEFAULT_CHAR_WIDTH = 7.2;

export const blankCountText = (n: number) => (n === 1 ? "1 blank" : `${n} blanks`);

export function querySummary(q: Pick<SavedQuery, "partitionKeyValue" | "sortKeyValue" | "sortKeyValue2" | "sortKeyOperator">): string {
  let s = `pk = ${q.partitionKeyValue}`;
  const between = q.sortKeyOperator === "between";
  if (q.sortKeyValue !== "" || (between && q.sortKeyValue2 !== "")) {
    s += ` · sk ${q.sortKeyOperator} ${q.sortKeyValue}`;
    if (between) s += ` and ${q.sortKeyValue2}`;
  }
  return s;
}

/** The open form: the query's own texts plus what only the form knows. */
export interface SavedQueryForm extends Pick<SavedQuery, "name" | "description" | "indexName" | "partitionKeyValue" | "sortKeyValue" | "sortKeyValue2" | "sortKeyOperator" | "queryLimit"> {
  editing: SavedQuery | null;
  originalTable: string | null;
  table: string;
  paramDescriptions: Record<string, string>;
  extraNames: string[];
}

export const newForm = (): SavedQueryForm => ({
  editing: null,
  originalTable: null,
  name: "",
  description: "",
  table: "",
  indexName: null,
  partitionKeyValue: "",
  sortKeyValue: "",
  sortKeyValue2: "",
  sortKeyOperator: "begins_with",
  queryLimit: 100,
  paramDescriptions: {},
  extraNames: [],
});

export function formOf(q: SavedQuery, table: string): SavedQueryForm {
  return {
    editing: q,
    originalTable: table,
    name: q.name,
    description: q.description ?? "",
    table,
    indexName: q.indexName ?? null,
    partitionKeyValue: q.partitionKeyValue,
    sortKeyValue: q.sortKeyValue ?? "",
    sortKeyValue2: q.sortKeyValue2 ?? "",
    sortKeyOperator: q.sortKeyOperator ?? "begins_with",
    queryLimit: q.queryLimit ?? 100,
    paramDescriptions: Object.fromEntries((q.params ?? []).map((p) => [p.name, p.description ?? ""])),
    extraNames: [],
  };
}

/** The layout the form's index names, and whether the sort key applies. */
export function keyState(form: Pick<SavedQueryForm, "indexName">, discovery: IndexDiscovery): { layout: IndexKeySchema | null; sortApplies: boolean } {
  if (discovery.state !== "loaded") return { layout: null, sortApplies: true };
  const layout = discovery.layouts.find((l) => (l.indexName ?? null) === (form.indexName || null)) ?? null;
  return { layout, sortApplies: !!layout?.sortKeyName };
}

export function formBlanks(form: SavedQueryForm, sortApplies: boolean): string[] {
  if (!sortApplies) return blanksOf(form.partitionKeyValue);
  return form.sortKeyOperator === "between" ? blanksOf(form.partitionKeyValue, form.sortKeyValue, form.sortKeyValue2) : blanksOf(form.partitionKeyValue, form.sortKeyValue);
}

export const valueNames = (form: SavedQueryForm, sortApplies: boolean) => {
  const used = formBlanks(form, sortApplies);
  return [...used, ...form.extraNames.filter((n) => !used.includes(n))];
};

export function incompleteReason(form: SavedQueryForm): string | null {
  if (form.name.trim() === "" || form.table.trim() === "") return INCOMPLETE_NAME_TABLE;
  if (form.partitionKeyValue.trim() === "") return INCOMPLETE_PK;
  return null;
}

export function buildSavedQuery(form: SavedQueryForm, sortApplies: boolean, now: Date = new Date()): SavedQuery {
  const names = formBlanks(form, sortApplies);
  const old = new Map((form.editing?.params ?? []).map((p) => [p.name, p]));
  return {
    ...(form.editing ?? {}),
    id: form.editing?.id ?? crypto.randomUUID(),
    name: form.name.trim(),
    description: form.description.trim(),
    indexName: form.indexName && form.indexName.trim() !== "" ? form.indexName : null,
    partitionKeyValue: form.partitionKeyValue,
    sortKeyValue: sortApplies ? form.sortKeyValue : "",
    sortKeyValue2: sortApplies && form.sortKeyOperator === "between" ? form.sortKeyValue2 : "",
    sortKeyOperator: form.sortKeyOperator,
    queryLimit: form.queryLimit,
    updatedAt: now.toISOString(),
    params: names.map((name) => ({ ...(old.get(name) ?? {}), name, description: (form.paramDescriptions[name] ?? "").trim() })),
  };
}

const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

export function SavedQueriesTab({ connection, onFormOpenChange }: { connection: AssistantConnection; onFormOpenChange: (open: boolean) => void }) {
  const hub = useConnectionHub();
  const names = useTableNames(connection.id);
  const listed = Array.isArray(names) ? names : null;
  const queries = hub.getSavedQueries(connection.id) ?? {};
  const context = hub.getContext(connection.id);
  const [form, setFormState] = useState<SavedQueryForm | null>(null);
  const setForm = (f: SavedQueryForm | null) => {
    setFormState(f);
    onFormOpenChange(f !== null);
  };
  const tables = Object.keys(queries).filter((t) => queries[t].length).sort((a, b) => a.localeCompare(b));

  return (
    <div className="flex flex-col gap-3" data-testid="saved-queries-tab">
      <div className="flex items-center gap-1.5">
        <h5 className="text-sm font-semibold">Saved queries</h5>
        <InfoHint text={QUERIES_HINT} />
        <span className="flex-1" />
        {!form && <IconButton size="sm" icon={<Plus size={14} />} aria-label="Add saved query" onClick={() => setForm(newForm())} />}
      </div>
      {tables.length === 0 && !form && <p className="text-sm text-slate-500 dark:text-slate-400">{NO_QUERIES_TEXT}</p>}
      {tables.map((table) => {
        const list = [...queries[table]].sort(byName);
        return (
          <div key={table} className="flex flex-col gap-1" data-query-table={table}>
            <div className="flex flex-wrap items-baseline gap-2 text-sm font-medium">
              <span>{table}</span>
              {listed && !listed.includes(table) && <span className="text-xs text-amber-700 dark:text-amber-400">(table not found)</span>}
              {!isTableShared(table, connection.policy, context) && <span className="text-xs font-normal text-slate-500">{NOT_SHARED_TEXT}</span>}
            </div>
            {list.map((q) => {
              const blanks = savedQueryBlanks({ partitionKeyValue: q.partitionKeyValue, sortKeyValue: q.sortKeyValue ?? "", sortKeyValue2: q.sortKeyValue2 ?? "", sortKeyOperator: q.sortKeyOperator }).length;
              const duplicate = list.filter((o) => o.name === q.name).length > 1;
              return (
                <div key={q.id} className="flex items-start gap-2 rounded-md border border-slate-200 px-2 py-1.5 dark:border-slate-700">
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-1.5 text-sm">
                      <span className="font-medium">{q.name}</span>
                      {q.indexName && <span className="text-xs text-slate-500">{`/ ${q.indexName}`}</span>}
                      {blanks > 0 && <Badge color="teal">{blankCountText(blanks)}</Badge>}
                      {duplicate && <span title={DUPLICATE_TIP} className="text-xs text-amber-700 dark:text-amber-400">duplicate name</span>}
                    </div>
                    {q.description && <p className="truncate text-xs text-slate-500 dark:text-slate-400">{q.description}</p>}
                    <code className="block truncate font-mono text-xs text-slate-600 dark:text-slate-300">{querySummary({ partitionKeyValue: q.partitionKeyValue, sortKeyValue: q.sortKeyValue ?? "", sortKeyValue2: q.sortKeyValue2 ?? "", sortKeyOperator: q.sortKeyOperator })}</code>
                  </div>
                  <IconButton size="xs" variant="borderless" disabled={!!form} icon={<Pencil size={12} />} aria-label={`Edit saved query ${q.name}`} onClick={() => setForm(formOf(q, table))} />
                  <IconButton size="xs" variant="borderless" disabled={!!form} icon={<Trash2 size={12} />} aria-label={`Delete saved query ${q.name}`} onClick={() => void hub.deleteSavedQuery(connection.id, table, q.id).catch(() => {})} />
                </div>
              );
            })}
          </div>
        );
      })}
      {form && <SavedQueryEditor connection={connection} tables={listed} form={form} setForm={setForm} />}
    </div>
  );
}

function SavedQueryEditor({ connection, tables, form, setForm }: { connection: AssistantConnection; tables: string[] | null; form: SavedQueryForm; setForm: (f: SavedQueryForm | null) => void }) {
  const hub = useConnectionHub();
  const discovery = useIndexDiscovery(connection.id, form.table.trim() || null);
  const { layout, sortApplies } = keyState(form, discovery);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [newName, setNewName] = useState("");
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const patch = (p: Partial<SavedQueryForm>) => setForm({ ...form, ...p });
  const names = valueNames(form, sortApplies);
  const used = formBlanks(form, sortApplies);
  const incomplete = incompleteReason(form);
  const existing = hub.getSavedQueries(connection.id)?.[form.table.trim()] ?? [];
  const clash = form.name.trim() !== "" && existing.some((q) => q.name.trim() === form.name.trim() && q.id !== form.editing?.id);

  const addName = () => {
    const t = newName.trim();
    if (!VALUE_NAME.test(t) || names.includes(t)) return;
    patch({ extraNames: [...form.extraNames, t] });
    setNewName("");
  };

  const save = async () => {
    if (incomplete) return;
    setSaving(true);
    setSaveError(null);
    const table = form.table.trim();
    const q = buildSavedQuery({ ...form, table }, sortApplies);
    try {
      await hub.upsertSavedQuery(connection.id, table, q);
      if (form.editing && form.originalTable && form.originalTable !== table) await hub.deleteSavedQuery(connection.id, form.originalTable, q.id);
      if (alive.current) setForm(null);
    } catch (e) {
      if (alive.current) setSaveError(`Couldn't save: ${errorText(e)}`);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const tableOptions = tables ? (form.table && !tables.includes(form.table) ? [form.table, ...tables] : tables) : null;
  const layoutLabel = (l: IndexKeySchema) => `${l.indexName ?? "(main key)"} — ${l.partitionKeyName}${l.sortKeyName ? `, ${l.sortKeyName}` : ""}`;
  const layouts = discovery.state === "loaded" ? discovery.layouts : null;
  const indexMissing = layouts && !layout;

  return (
    <div data-testid="saved-query-form" className="flex flex-col gap-3 rounded-md border border-slate-300 p-3 dark:border-slate-600">
      <h6 className="text-sm font-semibold">{form.editing ? "Edit saved query" : "New saved query"}</h6>
      <Field label="Name" required hint="A short name. The AI can run it by this name, and it's how the builder lists it.">
        <TextInput aria-label="Query name" placeholder="ordersByCustomer" value={form.name} onChange={(e) => patch({ name: e.target.value })} />
        {clash && <p className="text-xs text-amber-700 dark:text-amber-400">{`Another saved query on ${form.table.trim()} has this name, so the AI will need its id to run either one.`}</p>}
      </Field>
      <Field label="Description" hint="When the AI should use this. For example: 'Fetch a customer's orders, newest first.'">
        <TextInput aria-label="Query description" placeholder="Fetch orders for a customer" value={form.description} onChange={(e) => patch({ description: e.target.value })} />
      </Field>
      <Field label="Table" required hint="The table this query reads.">
        {tableOptions && tableOptions.length > 0 ? (
          <SelectList aria-label="Query table" placeholder="Select a table…" value={form.table} options={tableOptions.map((t) => ({ value: t, label: t }))} onChange={(t) => patch({ table: t, indexName: null })} />
        ) : (
          <TextInput aria-label="Query table" placeholder="Orders" value={form.table} onChange={(e) => patch({ table: e.target.value, indexName: null })} />
        )}
      </Field>
      <Field label="Index" hint="Which way to look items up. 'Main key' uses the table's own key; pick an index to look items up another way.">
        {layouts ? (
          <SelectList
            aria-label="Query index"
            value={form.indexName ?? ""}
            options={[...layouts.map((l) => ({ value: l.indexName ?? "", label: layoutLabel(l) })), ...(indexMissing ? [{ value: form.indexName ?? "", label: `${form.indexName} (not found)` }] : [])]}
            onChange={(v) => patch({ indexName: v === "" ? null : v })}
          />
        ) : (
          <TextInput aria-label="Query index" placeholder="Index name (leave blank for the main key)" value={form.indexName ?? ""} onChange={(e) => patch({ indexName: e.target.value === "" ? null : e.target.value })} />
        )}
      </Field>
      {form.table.trim() === "" ? (
        <p className="text-xs text-slate-500">Choose a table to set up its keys.</p>
      ) : (
        <div className="flex flex-col gap-3">
          {discovery.state === "loading" && <p className="text-xs text-slate-500">Reading the table's keys…</p>}
          {discovery.state === "failed" && <p className="text-xs text-slate-500">Couldn't read this table's key schema, so the key names below are generic.</p>}
          {indexMissing && <p className="text-xs text-amber-700 dark:text-amber-400">{`The index “${form.indexName}” wasn't found on this table. Pick one from the Index dropdown.`}</p>}
          <p className="text-xs text-slate-500 dark:text-slate-400">{KEYS_HELP}</p>
          <Field label="Partition key" hint="The field that groups items. Every query must match it exactly.">
            <span className="flex items-center gap-2 text-xs">
              <code title="The attribute name of this index's partition key (from the table schema)" className="font-mono">{layout?.partitionKeyName ?? "partition key"}</code>
              <span>must equal</span>
            </span>
            <BlankTemplateInput label="Partition key format" value={form.partitionKeyValue} onChange={(v) => patch({ partitionKeyValue: v })} names={names} descriptions={form.paramDescriptions} />
          </Field>
          {sortApplies && (
            <Field label="Sort key" hint="The field that orders items within a group. Leave it empty to match every item in the group.">
              <span className="flex flex-wrap items-center gap-2 text-xs">
                <code title="The attribute name of this index's sort key (from the table schema)" className="font-mono">{layout?.sortKeyName ?? "sort key"}</code>
                <SegmentedControl<SortKeyOperator> size="sm" aria-label="Sort key operator" value={form.sortKeyOperator} onChange={(op) => patch({ sortKeyOperator: op })} options={SORT_KEY_OPERATORS} />
              </span>
              {form.sortKeyOperator === "between" ? (
                <div className="flex items-start gap-2 text-xs">
                  <span className="mt-1.5">from</span>
                  <BlankTemplateInput label="Sort key from format" placeholder="2026-01-01" value={form.sortKeyValue} onChange={(v) => patch({ sortKeyValue: v })} names={names} descriptions={form.paramDescriptions} />
                  <span className="mt-1.5">to</span>
                  <BlankTemplateInput label="Sort key to format" placeholder="2026-12-31" value={form.sortKeyValue2} onChange={(v) => patch({ sortKeyValue2: v })} names={names} descriptions={form.paramDescriptions} />
                </div>
              ) : (
                <BlankTemplateInput label="Sort key format" placeholder="ORDER#${orderId}" value={form.sortKeyValue} onChange={(v) => patch({ sortKeyValue: v })} names={names} descriptions={form.paramDescriptions} />
              )}
            </Field>
          )}
          <Field label="Values the AI fills in" hint="Each blank is a value the AI supplies when it runs this query (and that you fill in the builder). Describe what goes in it.">
            {names.length === 0 ? (
              <p className="text-xs text-slate-500">{NO_BLANKS_TEXT}</p>
            ) : (
              names.map((n) => (
                <div key={n} className="flex items-center gap-2">
                  <span className="shrink-0 rounded-full bg-teal-100 px-2 py-0.5 font-mono text-xs text-teal-800 dark:bg-teal-900/60 dark:text-teal-200">{n}</span>
                  <TextInput aria-label={`Description for ${n}`} placeholder="What goes here, e.g. the customer's UUID" value={form.paramDescriptions[n] ?? ""} onChange={(e) => patch({ paramDescriptions: { ...form.paramDescriptions, [n]: e.target.value } })} className="flex-1" />
                  {!used.includes(n) && <IconButton size="xs" variant="borderless" icon={<X size={12} />} aria-label={`Remove value ${n}`} onClick={() => patch({ extraNames: form.extraNames.filter((x) => x !== n) })} />}
                </div>
              ))
            )}
            <div className="flex items-center gap-2">
              <TextInput aria-label="New value name" placeholder="Name a value to place, e.g. customerId" value={newName} onChange={(e) => setNewName(e.target.value.trim())} onKeyDown={(e) => e.key === "Enter" && addName()} className="flex-1" />
              <IconButton size="sm" icon={<Plus size={14} />} aria-label="Add a value" onClick={addName} />
            </div>
          </Field>
          <Field label="Limit" hint="How many items a run returns by default. The MCP server's own cap still applies.">
            <NumberInput aria-label="Query limit" min={1} value={form.queryLimit} onCommit={(v) => v !== null && patch({ queryLimit: v })} />
          </Field>
        </div>
      )}
      <div className="flex items-center gap-2 border-t border-slate-200 pt-2 dark:border-slate-700">
        <p className={cx("flex-1 text-xs", saveError ? "text-red-600 dark:text-red-400" : "text-slate-500")}>{saveError ?? incomplete ?? ""}</p>
        <Button inline size="sm" onClick={() => setForm(null)}>Cancel</Button>
        <Button inline size="sm" color="green" disabled={!!incomplete || saving} onClick={() => void save()}>{form.editing ? "Save" : "Add"}</Button>
      </div>
    </div>
  );
}

function Field({ label, required, hint, children }: { label: string; required?: boolean; hint: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="inline-flex items-center gap-1 text-sm font-medium">
        {label}
        {required && <span className="text-red-600">*</span>}
        <InfoHint text={hint} align="start" />
      </span>
      {children}
    </div>
  );
}

/** The character position under the pointer in a one-line field of monospaced text. */
export function caretAt(offsetX: number, padLeft: number, scrollLeft: number, charWidth: number, length: number): number {
  return Math.max(0, Math.min(length, Math.round((offsetX - padLeft + scrollLeft) / charWidth)));
}

export function BlankTemplateInput({ label, value, onChange, names, descriptions, placeholder = "CUSTOMER#${customerId}#ORDER#${orderId}" }: { label: string; value: string; onChange: (v: string) => void; names: string[]; descriptions: Record<string, string>; placeholder?: string }) {
  const input = useRef<HTMLInputElement>(null);
  const charWidth = useRef<number | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  // The field's caret when a pill is pressed, read before the press takes the focus away. The
  // press must be left to do that: a pill whose mousedown is cancelled never starts a drag in
  // WebKit.
  const pressedCaret = useRef<number | null>(null);
  const pills = useMemo(() => [...names, ...blanksOf(value).filter((n) => !names.includes(n))], [names, value]);

  const metrics = () => {
    const el = input.current;
    if (!el) return { pad: DEFAULT_PAD, width: DEFAULT_CHAR_WIDTH };
    const style = getComputedStyle(el);
    const pad = parseFloat(style.paddingLeft);
    if (charWidth.current === null) {
      let w = DEFAULT_CHAR_WIDTH;
      try {
        const ctx = document.createElement("canvas").getContext("2d");
        if (ctx) {
          ctx.font = style.font || `${style.fontSize} ${style.fontFamily}`;
          const m = ctx.measureText("0").width;
          if (m > 0) w = m;
        }
      } catch {
        // Without a canvas the usual width of a small monospaced digit serves.
      }
      charWidth.current = w;
    }
    return { pad: Number.isFinite(pad) ? pad : DEFAULT_PAD, width: charWidth.current };
  };

  const insert = (name: string, at: number | null) => {
    const el = input.current;
    const pos = at ?? (el && el.selectionStart !== null && document.activeElement === el ? el.selectionStart : value.length);
    const text = "${" + name + "}";
    const next = value.slice(0, pos) + text + value.slice(pos);
    onChange(next);
    requestAnimationFrame(() => {
      if (!input.current) return;
      input.current.focus();
      input.current.setSelectionRange(pos + text.length, pos + text.length);
    });
  };

  const positionOf = (e: DragEvent<HTMLInputElement>) => {
    const el = e.currentTarget;
    const rect = el.getBoundingClientRect();
    const m = metrics();
    return caretAt(e.clientX - rect.left - el.clientLeft, m.pad, el.scrollLeft, m.width, value.length);
  };
  const caretLeft = () => {
    const el = input.current;
    if (dropAt === null || !el) return 0;
    const m = metrics();
    return Math.max(2, Math.min(el.clientWidth - 2, m.pad + dropAt * m.width - el.scrollLeft));
  };

  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1">
      <div className="relative">
        <TextInput
          ref={input}
          aria-label={label}
          placeholder={placeholder}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          className="w-full font-mono"
          onDragOver={(e) => {
            if (!e.dataTransfer.types.includes(BLANK_TYPE)) return;
            e.preventDefault();
            setDropAt(positionOf(e));
          }}
          onDragLeave={() => setDropAt(null)}
          onDrop={(e) => {
            const name = e.dataTransfer.getData(BLANK_TYPE);
            setDropAt(null);
            e.preventDefault();
            if (name) insert(name, positionOf(e));
          }}
        />
        {dropAt !== null && <span aria-hidden className="pointer-events-none absolute bottom-1 top-1 w-px animate-pulse bg-teal-600" style={{ left: caretLeft() }} />}
      </div>
      {pills.length > 0 && (
        <div className="flex flex-wrap items-center gap-1 text-xs">
          <span className="text-slate-500">Insert value:</span>
          {pills.map((n) => (
            <button
              key={n}
              type="button"
              draggable
              title={descriptions[n]?.trim() ? descriptions[n] : "Insert ${" + n + "} here"}
              onMouseDown={() => {
                const el = input.current;
                pressedCaret.current = el && document.activeElement === el ? el.selectionStart : null;
              }}
              onClick={() => {
                const at = pressedCaret.current;
                pressedCaret.current = null;
                insert(n, at);
              }}
              onDragStart={(e) => {
                e.dataTransfer.setData(BLANK_TYPE, n);
                e.dataTransfer.setData("text/plain", "${" + n + "}");
              }}
              className="rounded-full bg-teal-100 px-2 py-0.5 font-mono text-teal-800 hover:bg-teal-200 dark:bg-teal-900/60 dark:text-teal-200"
            >
              {n}
            </button>
          ))}
        </div>
      )}
      {value.trim() !== "" && (
        <div className="flex flex-wrap items-center gap-1 text-xs" data-testid="template-preview">
          <span className="text-slate-500">Preview:</span>
          <span className="whitespace-pre font-mono">
            {parseTemplate(value).map((p, i) =>
              "literal" in p ? <span key={i}>{p.literal}</span> : <span key={i} className="mx-px rounded bg-teal-600 px-1 text-white">{p.param}</span>,
            )}
          </span>
        </div>
      )}
    </div>
  );
}

export function InstructionsTab({ connection }: { connection: AssistantConnection }) {
  const hub = useConnectionHub();
  const context = hub.getContext(connection.id) ?? EMPTY_CONTEXT;
  return (
    <div className="flex flex-col gap-3" data-testid="instructions-tab">
      <div className="flex flex-col gap-1">
        <label htmlFor="context-instructions" className="text-sm font-medium">Instructions</label>
        <p className="text-xs text-slate-500 dark:text-slate-400">{INSTRUCTIONS_TEXT}</p>
        <TextArea id="context-instructions" rows={5} placeholder={INSTRUCTIONS_PLACEHOLDER} value={context.instructions} onChange={(e) => hub.updateContext(connection.id, { ...context, instructions: e.target.value })} />
      </div>
      <OneTableImport connection={connection} />
    </div>
  );
}

export function OneTableImport({ connection }: { connection: AssistantConnection }) {
  const hub = useConnectionHub();
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const model = hub.getContext(connection.id)?.onetable ?? null;

  const run = async () => {
    setError(null);
    setWorking(true);
    try {
      const path = await openFileDialog({ filters: [{ name: "JSON", extensions: ["json"] }] });
      if (!path) return;
      const text = await platform<string>("fs.read_text", { path });
      const schema = JSON.parse(text);
      const parsed = await importOnetableSchema<OneTableModel>(schema);
      // The context is read again: the user may have typed while the file was read.
      const current = hub.getContext(connection.id) ?? EMPTY_CONTEXT;
      hub.updateContext(connection.id, { ...current, onetable: parsed });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <Button inline size="sm" disabled={working} icon={working ? <Spinner size="sm" /> : undefined} onClick={() => void run()}>
          {working ? "Importing…" : "Import OneTable schema"}
        </Button>
        <InfoHint text={ONETABLE_HINT} />
        {model && (
          <Button inline size="sm" variant="borderless" aria-label="Clear imported schema" onClick={() => hub.updateContext(connection.id, { ...(hub.getContext(connection.id) ?? EMPTY_CONTEXT), onetable: null })}>
            Clear
          </Button>
        )}
      </div>
      {error && <p role="alert" className="text-xs text-red-600 dark:text-red-400">{error}</p>}
      {model && (
        <div data-testid="onetable-model" className="rounded-md bg-slate-100 p-3 text-xs dark:bg-slate-900/60">
          <p className="font-medium">{`${model.format} v${model.version}`}</p>
          {model.indexes?.length > 0 && (
            <div className="mt-2">
              <p className="font-medium">Indexes</p>
              {model.indexes.map((i) => (
                <p key={i.name} className="font-mono">{`${i.name} — main key: ${i.hash ?? "—"}, sort key: ${i.sort ?? "—"}`}</p>
              ))}
            </div>
          )}
          {model.entities?.length > 0 && (
            <div className="mt-2">
              <p className="font-medium">{`Entities (${model.entities.length})`}</p>
              {model.entities.map((en) => (
                <div key={en.name} className="mt-1">
                  <p>{en.name}</p>
                  {(en.keyTemplates ?? []).map((k) => (
                    <p key={k.field} className="pl-3 font-mono">{`${k.field}: ${k.value}`}</p>
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
