// The settings dialog's "MCP Server" tab: the tool server's card, the connections with their
// sharing, access and table scope, the assistant settings file, the shared tables and the notes
// on tables and their indexes. The saved queries and instructions tabs live in McpContextTabs.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, Copy, Download, NotebookPen, Plus, Trash2, Upload } from "lucide-react";
import { errorText, platform } from "../shared/bridge";
import { listTables } from "../shared/commands";
import { Badge, Button, Checkbox, cx, IconButton, InfoHint, NumberInput, RadioGroup, StatusDot, Switch, TabList, TextArea, TextInput } from "../shared/controls";
import { ask, openFileDialog, saveFileDialog } from "../shared/dialogs";
import { fuzzyMatch } from "../shared/fuzzyMatch";
import {
  addIndexNote,
  buildClientConfig,
  buildSettingsFile,
  EMPTY_CONTEXT,
  flipExposed,
  importQuestionText,
  importSummary,
  NOT_JSON_TEXT,
  planImport,
  removeIndexNote,
  renameIndexNote,
  setDescription,
  setIndexPurpose,
  settingsFileName,
  sharedHeaderText,
  sharedTableRows,
  validateSettingsFile,
  type Access,
  type ConnectionContext,
  type ConnectionPolicy,
} from "./assistantAccess";
import { useConnectionHub } from "./ConnectionHub";
import { SavedQueriesTab, InstructionsTab, DISCARD_QUERY_TEXT } from "./McpContextTabs";
import { SEARCH_DELAY_MS, useDebouncedValue, useIndexDiscovery, useTableNames } from "./assistantHooks";
import type { AssistantConnection } from "./useAssistantAccess";

const COPIED_MS = 1500;
const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

export const SERVER_TITLE = "AI assistant access (MCP)";
const SERVER_HINT = "Lets AI apps like Claude, Cursor or ChatGPT desktop query the databases you share below. It only accepts connections from this computer, and they need your access token.";
const SERVER_OFF_TEXT = "Turn on to let AI apps query the databases you share below.";
const TOKEN_TIP = "The password an AI app uses to connect. Keep it private: anyone with it can use what you've shared.";
const SETUP_TIP = "Ready-to-paste settings for your AI app's MCP config (Claude Desktop, Cursor, and others).";
const PORT_HINT = "The local port AI apps connect to. Change it only if another program is already using it.";
const LIMITS_HINT = "Keeps answers small enough for the AI to read. If a request finds more than this, the AI gets the first part and is told there's more.";
const CONNECTIONS_HINT = "Nothing is shared until you turn it on. 1) Pick a connection. 2) Turn on 'Share with AI'. 3) Choose what the AI can do and which tables it sees. 4) Add notes so it understands your data.";
const SHARING_NEEDS_SERVER = "Sharing takes effect while AI assistant access is on.";
const PICK_CONNECTION = "Pick a connection to choose what AI apps can see and do.";
const SHARE_HINT = "Off: this connection is invisible to AI apps. On: they can use it with the permissions below.";
const ACCESS_HINT = "'View and edit' lets AI apps add, change and delete items. Use it for local or test data; keep live data view-only.";
const TABLES_SCOPE_HINT = "'All tables' includes tables created later. 'Only tables I check' lets you tick tables one by one in the list below.";
const EXPORT_TIP = "Save this connection's notes, saved queries and instructions to a file you can share with teammates.";
const IMPORT_TIP = "Load a teammate's AI settings file. Notes for tables that don't exist here are skipped.";
const SHARED_TABLES_HINT = "Tick a table to share it with AI apps (untick to hide it). Click a table's name to write notes about it below. The notes icon marks tables that already have notes.";
const LIST_FAILED = "Couldn't list tables for this connection.";
const ALL_TABLES_TIP = "Switch 'Which tables' to 'Only tables I check' to pick tables one by one.";
const NOTES_HINT = "AI apps read these notes before querying this table, so they use the right keys and indexes instead of guessing. Write them like you'd explain the table to a new teammate.";
const WHATS_IN_HINT = "Say what one item represents and what its key fields mean, for example which field groups items and which one identifies each item within a group.";
const WHATS_IN_PLACEHOLDER = "e.g. One item per order. Orders are grouped by customer (customerId); each has its own orderId.";
const INDEXES_HINT = "Besides its main key, a table can have indexes, which are extra ways to look items up. Say what each one is for, so the AI uses the right one instead of scanning the whole table. Leave a box empty to skip that index.";
const NO_INDEXES = "This table has no indexes besides its main key.";
const INDEXES_FAILED = "Couldn't read this table's indexes. Add them by name.";
const STALE_INDEX_TIP = "This note is for an index the table no longer has. Remove it, or keep it if the index is coming back.";
export const EXPORTED_TEXT = "AI settings exported.";

export const KINDS: Record<AssistantConnection["kind"], { badge: string; color: "slate" | "green" | "violet"; subtitle: string; describe: (name: string) => string }> = {
  aws: { badge: "AWS", color: "slate", subtitle: "AWS profile", describe: (name) => `Your AWS account, using this AWS profile (${name})` },
  endpoint: { badge: "Local server", color: "green", subtitle: "DynamoDB server on this computer", describe: () => "A DynamoDB server running on this computer, such as DynamoDB Local in Docker" },
  sandbox: { badge: "Local DB", color: "violet", subtitle: "Database built into Quorvane", describe: () => "A database built into Quorvane" },
};

export const ACCESS: Record<Access, { option: string; badge: string; color: "slate" | "amber"; description: string }> = {
  readOnly: { option: "View data", badge: "Can view", color: "slate", description: "AI apps can view items but not change them" },
  readWrite: { option: "View and edit data", badge: "Can edit", color: "amber", description: "AI apps can view, add, change and delete items" },
};

export const offlineTip = (name: string) => `${name} is offline. Start it in the Local tab to set up AI access.`;
const isUnavailable = (c: AssistantConnection) => c.kind === "endpoint" && !c.endpoint?.isOnline;

/** Best effort: the page's clipboard, else a selected hidden field copied the old way. */
function copyText(text: string) {
  const fallback = () => {
    try {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      area.select();
      document.execCommand?.("copy");
      area.remove();
    } catch {
      // Copy failures are ignored.
    }
  };
  if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).catch(fallback);
  else fallback();
}

function CopyButton({ label, text, tip }: { label: string; text: string; tip?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <Button
      inline
      size="sm"
      color={copied ? "green" : "none"}
      icon={copied ? <Check size={14} /> : <Copy size={14} />}
      title={tip}
      onClick={() => {
        copyText(text);
        setCopied(true);
      }}
    >
      {copied ? "Copied" : label}
    </Button>
  );
}

export function McpServerCard() {
  const { mcp } = useConnectionHub();
  const { status } = mcp;
  const running = !!status?.running;
  const dot = mcp.error ? (["error", "Server error"] as const) : running ? (["ok", "Server running"] as const) : (["off", "Server stopped"] as const);
  const ignore = (p: Promise<unknown>) => void p.catch(() => {});
  return (
    <section data-testid="mcp-server-card" className="rounded-lg border border-slate-200 p-4 dark:border-slate-700">
      <div className="flex items-start gap-3">
        <span className="mt-1.5 inline-flex items-center gap-1.5">
          <StatusDot status={dot[0]} pulse={!mcp.error && running} label={dot[1]} />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <h3 className="text-sm font-semibold">{SERVER_TITLE}</h3>
            <InfoHint text={SERVER_HINT} />
            <span className="text-xs text-slate-500 dark:text-slate-400">{dot[1]}</span>
          </div>
          {running && status?.url ? (
            <div className="mt-2 flex flex-wrap items-center gap-2">
              <code data-testid="mcp-url" className="rounded bg-slate-100 px-1.5 py-0.5 font-mono text-xs dark:bg-slate-900">{status.url}</code>
              <CopyButton label="Copy URL" text={status.url} />
              <CopyButton label="Copy access token" text={status.token ?? ""} tip={TOKEN_TIP} />
              <CopyButton label="Copy setup for AI app" text={buildClientConfig(status)} tip={SETUP_TIP} />
            </div>
          ) : (
            <p className="mt-1 text-xs text-slate-500 dark:text-slate-400">{SERVER_OFF_TEXT}</p>
          )}
        </div>
        <Switch aria-label="MCP server enabled" checked={running} disabled={mcp.loading} onChange={(on) => ignore(on ? mcp.enable() : mcp.disable())} />
      </div>
      {status && (
        <div className="mt-3 flex flex-wrap items-center gap-x-6 gap-y-2 border-t border-slate-100 pt-3 text-sm dark:border-slate-700/60">
          <span className="inline-flex items-center gap-2">
            <span className="inline-flex items-center gap-1">Port<InfoHint text={PORT_HINT} /></span>
            <NumberInput aria-label="MCP server port" value={status.configuredPort} min={1} max={65535} width="5rem" onCommit={(v) => v !== null && v !== status.configuredPort && ignore(mcp.savePort(v))} />
          </span>
          <span className="inline-flex items-center gap-2">
            <Switch size="sm" aria-label="Start MCP server on launch" checked={status.startMcpAtBoot} onChange={(on) => ignore(mcp.saveStartAtBoot(on))} />
            <span>Start when Quorvane opens</span>
          </span>
          <span className="inline-flex flex-wrap items-center gap-2">
            <span className="inline-flex items-center gap-1">Each AI request returns at most<InfoHint text={LIMITS_HINT} /></span>
            <NumberInput aria-label="Max items per AI response" value={status.maxItems} min={1} allowEmpty suffix="items," width="4.5rem" onCommit={(v) => ignore(mcp.saveLimits(v, status.maxBytes))} />
            <NumberInput aria-label="Max size per AI response (KB)" value={Math.round(status.maxBytes / 1024)} min={1} allowEmpty suffix="KB" width="4.5rem" onCommit={(v) => ignore(mcp.saveLimits(status.maxItems, v === null ? null : v * 1024))} />
          </span>
        </div>
      )}
      {mcp.error && <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">{mcp.error}</p>}
    </section>
  );
}

export function AssistantConnectionList({ connections, selected, onSelect }: { connections: AssistantConnection[]; selected: string | null; onSelect: (id: string) => void }) {
  const [search, setSearch] = useState("");
  const applied = useDebouncedValue(search.trim(), SEARCH_DELAY_MS);
  const shown = connections.filter((c) => fuzzyMatch(applied, [c.name]));
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <TextInput aria-label="Search connections" placeholder="Search connections…" value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="max-h-[22rem] overflow-y-auto" data-testid="assistant-connections">
        {shown.length === 0 && <p className="px-1 py-2 text-xs text-slate-500 dark:text-slate-400">{`No connections match “${applied}”.`}</p>}
        {shown.map((c) => {
          const off = isUnavailable(c);
          const k = KINDS[c.kind];
          const a = ACCESS[c.policy.access];
          const s = c.contextSummary;
          const noted = s.hasInstructions || s.savedQueryCount > 0 || s.notedTableCount > 0;
          return (
            <button
              key={c.id}
              type="button"
              aria-pressed={selected === c.id}
              disabled={off}
              title={off ? offlineTip(c.name) : undefined}
              data-connection-id={c.id}
              onClick={() => onSelect(c.id)}
              className={cx(
                "flex w-full flex-col gap-0.5 rounded-md px-2 py-1.5 text-left text-sm",
                selected === c.id ? "bg-teal-50 ring-1 ring-teal-500 dark:bg-teal-900/40" : "hover:bg-slate-100 dark:hover:bg-slate-700/60",
                off && "cursor-not-allowed opacity-50",
              )}
            >
              <span className="flex min-w-0 items-center gap-1.5">
                <StatusDot status={c.policy.mcpExposed ? "ok" : "off"} label={c.policy.mcpExposed ? "Shared with AI" : "Not shared"} />
                <span title={c.name} className="min-w-0 truncate font-medium">{c.name}</span>
                {off && <i className="text-xs text-slate-500">(offline)</i>}
                <span className="flex-1" />
                <Badge color={k.color} title={k.describe(c.name)}>{k.badge}</Badge>
              </span>
              {c.policy.mcpExposed && (
                <span className="flex items-center gap-1.5 pl-3.5 text-xs text-slate-500 dark:text-slate-400">
                  <Badge color={a.color} title={a.description}>{a.badge}</Badge>
                  <span>{c.policy.exposeAllTables ? "all tables" : s.exposedTableCount === 1 ? "1 table" : `${s.exposedTableCount} tables`}</span>
                  {noted && <NotebookPen size={12} aria-label="Has notes"><title>Has notes</title></NotebookPen>}
                </span>
              )}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function AssistantAccessPane({ showLocal }: { showLocal: () => void }) {
  const hub = useConnectionHub();
  const [selected, setSelected] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const running = !!hub.mcp.status?.running;
  const connection = hub.connections.find((c) => c.id === selected) ?? null;

  const select = async (id: string) => {
    if (id === selected) return;
    if (formOpen && !(await ask(DISCARD_QUERY_TEXT, { kind: "warning" }))) return;
    setFormOpen(false);
    setSelected(id);
  };

  let side: ReactNode;
  if (!connection) side = <p className="p-4 text-sm text-slate-500 dark:text-slate-400">{PICK_CONNECTION}</p>;
  else if (isUnavailable(connection) && !formOpen)
    side = <p className="p-4 text-sm text-slate-500 dark:text-slate-400">{`${offlineTip(connection.name)} Its settings are kept.`}</p>;
  else side = <ConnectionAssistantEditor key={connection.id} connection={connection} onFormOpenChange={setFormOpen} />;

  return (
    <div data-testid="mcp-pane" className="flex flex-col gap-4">
      <McpServerCard />
      <section className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-sm font-semibold">Connections</h3>
          <InfoHint text={CONNECTIONS_HINT} align="start" />
          {!running && <span className="text-xs text-slate-500 dark:text-slate-400">{SHARING_NEEDS_SERVER}</span>}
        </div>
        {hub.connections.length === 0 ? (
          <div className="rounded-lg border border-dashed border-slate-300 p-6 text-center text-sm text-slate-500 dark:border-slate-600 dark:text-slate-400">
            <p>No connections yet.</p>
            <button type="button" onClick={showLocal} className="mt-1 font-medium text-teal-700 hover:underline dark:text-teal-300">
              Add a local database in the Local tab
            </button>
          </div>
        ) : (
          <div className="flex gap-4">
            <div className="w-[15rem] min-w-[11rem] shrink-0">
              <AssistantConnectionList connections={hub.connections} selected={selected} onSelect={(id) => void select(id)} />
            </div>
            <div className="min-w-0 flex-1 rounded-lg border border-slate-200 dark:border-slate-700">{side}</div>
          </div>
        )}
      </section>
    </div>
  );
}

type EditorTab = "tables" | "queries" | "instructions";

export function ConnectionAssistantEditor({ connection, onFormOpenChange }: { connection: AssistantConnection; onFormOpenChange: (open: boolean) => void }) {
  const hub = useConnectionHub();
  const [tab, setTab] = useState<EditorTab>("tables");
  const [formOpen, setFormOpenState] = useState(false);
  const setFormOpen = useCallback(
    (open: boolean) => {
      setFormOpenState(open);
      onFormOpenChange(open);
    },
    [onFormOpenChange],
  );
  const { policy, name, id } = connection;
  const change = (patch: Partial<ConnectionPolicy>) => void hub.savePolicy(id, { ...policy, ...patch }).catch(() => {});
  const switchTab = async (next: EditorTab) => {
    if (next === tab) return;
    if (tab === "queries" && formOpen && !(await ask(DISCARD_QUERY_TEXT, { kind: "warning" }))) return;
    if (tab === "queries") setFormOpen(false);
    setTab(next);
  };
  return (
    <div className="flex flex-col gap-3 p-4" data-testid="assistant-editor">
      <div className="flex flex-wrap items-start gap-3">
        <div className="min-w-[12rem] flex-1">
          <h4 className="truncate text-base font-semibold" title={name}>{name}</h4>
          <p className="text-xs text-slate-500 dark:text-slate-400">{KINDS[connection.kind].subtitle}</p>
        </div>
        <AssistantSettingsTransfer connection={connection} />
      </div>
      <div className="flex items-center gap-2">
        <Switch aria-label={`Share ${name} with AI`} checked={policy.mcpExposed} onChange={(on) => change({ mcpExposed: on })} />
        <span className="text-sm font-medium">Share with AI</span>
        <InfoHint text={SHARE_HINT} />
      </div>
      <div className="flex flex-wrap gap-6">
        <RadioGroup<Access>
          name={`access-${id}`}
          title="The AI can"
          titleHint={ACCESS_HINT}
          disabled={!policy.mcpExposed}
          value={policy.access}
          onChange={(access) => change({ access })}
          options={[{ value: "readOnly", label: ACCESS.readOnly.option }, { value: "readWrite", label: ACCESS.readWrite.option }]}
        />
        <RadioGroup<"some" | "all">
          name={`tables-${id}`}
          title="Which tables"
          titleHint={TABLES_SCOPE_HINT}
          disabled={!policy.mcpExposed}
          value={policy.exposeAllTables ? "all" : "some"}
          onChange={(v) => change({ exposeAllTables: v === "all" })}
          options={[{ value: "some", label: "Only tables I check" }, { value: "all", label: "All tables" }]}
        />
      </div>
      {hub.error && <p role="alert" className="text-xs text-red-600 dark:text-red-400">{hub.error}</p>}
      <TabList<EditorTab>
        aria-label={`Settings sections for ${name}`}
        value={tab}
        onChange={(t) => void switchTab(t)}
        tabs={[
          { value: "tables", label: "Tables & notes" },
          { value: "queries", label: "Saved queries" },
          { value: "instructions", label: "Instructions" },
        ]}
      />
      {tab === "tables" && <TablesAndNotes connection={connection} />}
      {tab === "queries" && <SavedQueriesTab connection={connection} onFormOpenChange={setFormOpen} />}
      {tab === "instructions" && <InstructionsTab connection={connection} />}
    </div>
  );
}

export function AssistantSettingsTransfer({ connection }: { connection: AssistantConnection }) {
  const hub = useConnectionHub();
  const [line, setLine] = useState<{ ok: boolean; text: string } | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const show = (ok: boolean, text: string) => alive.current && setLine({ ok, text });

  const exportFile = async () => {
    setLine(null);
    try {
      const path = await saveFileDialog({ defaultPath: settingsFileName(connection.name), filters: JSON_FILTER });
      if (!path) return;
      const contents = buildSettingsFile(connection.policy, hub.getContext(connection.id), hub.getSavedQueries(connection.id));
      await platform("fs.write_text", { path, contents });
      show(true, EXPORTED_TEXT);
    } catch (e) {
      show(false, `Export failed: ${errorText(e)}`);
    }
  };

  const importFile = async () => {
    setLine(null);
    try {
      const path = await openFileDialog({ filters: JSON_FILTER });
      if (!path) return;
      const text = await platform<string>("fs.read_text", { path });
      let doc: unknown;
      try {
        doc = JSON.parse(text);
      } catch {
        throw new Error(NOT_JSON_TEXT);
      }
      const checked = validateSettingsFile(doc);
      if (!checked.ok) throw new Error(checked.error);
      let here: string[] = [];
      try {
        const listed = await listTables(connection.id);
        if (Array.isArray(listed)) here = listed;
      } catch {
        // Without a listing only the annotated tables count as this connection's.
      }
      const plan = planImport(checked.file, here, connection.policy, hub.getContext(connection.id), hub.getSavedQueries(connection.id));
      // An import never widens what assistants may do without the user's yes.
      let apply = { context: plan.context, policy: plan.policy };
      if (plan.widening.length && !(await ask(importQuestionText(plan.widening), { title: "Import AI settings", kind: "warning", okLabel: "Yes", cancelLabel: "No" }))) apply = plan.keepAccess;
      hub.updateContext(connection.id, apply.context);
      await hub.savePolicy(connection.id, apply.policy);
      for (const [table, list] of Object.entries(plan.queries)) await hub.upsertSavedQueries(connection.id, table, list);
      show(true, `Imported: ${importSummary(plan.tableConfigs, plan.savedQueries, plan.skipped)}`);
    } catch (e) {
      show(false, `Import failed: ${errorText(e)}`);
    }
  };

  return (
    <div className="flex flex-col items-end gap-1">
      <div className="flex gap-2">
        <Button inline size="sm" icon={<Download size={14} />} title={EXPORT_TIP} onClick={() => void exportFile()}>Export AI settings</Button>
        <Button inline size="sm" icon={<Upload size={14} />} title={IMPORT_TIP} onClick={() => void importFile()}>Import AI settings</Button>
      </div>
      {line && (
        <p role="status" data-testid="transfer-status" className={cx("max-w-sm text-right text-xs", line.ok ? "text-teal-700 dark:text-teal-300" : "text-red-600 dark:text-red-400")}>
          {line.text}
        </p>
      )}
    </div>
  );
}

function TablesAndNotes({ connection }: { connection: AssistantConnection }) {
  const [table, setTable] = useState<string | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (table) panel.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [table]);
  return (
    <div className="flex flex-col gap-3">
      <SharedTablesList connection={connection} selected={table} onSelect={(t) => setTable((cur) => (cur === t ? null : t))} />
      <div ref={panel}>
        <TableNotesPanel connection={connection} table={table} />
      </div>
    </div>
  );
}

const ROW_HEIGHT = 36;
const OVERSCAN = 15;

export function SharedTablesList({ connection, selected, onSelect }: { connection: AssistantConnection; selected: string | null; onSelect: (table: string) => void }) {
  const hub = useConnectionHub();
  const names = useTableNames(connection.id);
  const context = hub.getContext(connection.id);
  const [search, setSearch] = useState("");
  const applied = useDebouncedValue(search.trim(), SEARCH_DELAY_MS);
  const all = useMemo(() => sharedTableRows(Array.isArray(names) ? names : [], connection.policy, context), [names, connection.policy, context]);
  const rows = useMemo(() => all.filter((r) => fuzzyMatch(applied, [r.name])), [all, applied]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: OVERSCAN, initialRect: { width: 400, height: 14 * 16 } });
  const shared = all.filter((r) => r.shared).length;
  const toggle = (t: string) => hub.updateContext(connection.id, { ...(context ?? EMPTY_CONTEXT), annotations: flipExposed((context ?? EMPTY_CONTEXT).annotations, t) });

  return (
    <div className="flex flex-col gap-2" data-testid="shared-tables">
      <div className="flex items-center gap-1.5 text-sm font-medium">
        <span data-testid="shared-tables-header">{sharedHeaderText(shared, all.length, connection.policy.exposeAllTables)}</span>
        <InfoHint text={SHARED_TABLES_HINT} />
      </div>
      {names === "failed" && <p className="text-xs text-amber-700 dark:text-amber-400">{LIST_FAILED}</p>}
      <TextInput aria-label="Search tables" placeholder="Search tables…" value={search} onChange={(e) => setSearch(e.target.value)} />
      {names === null ? (
        <p className="text-xs text-slate-500">Loading tables…</p>
      ) : rows.length === 0 ? (
        <p className="text-xs text-slate-500">{applied ? `No tables match “${applied}”.` : "No tables."}</p>
      ) : (
        <div ref={scroller} data-testid="shared-tables-scroller" className="max-h-[14rem] overflow-y-auto rounded-md border border-slate-200 dark:border-slate-700">
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((v) => {
              const r = rows[v.index];
              return (
                <div key={r.name} data-table-name={r.name} className={cx("absolute left-0 right-0 flex items-center gap-2 px-2", selected === r.name && "bg-teal-50 dark:bg-teal-900/40")} style={{ top: v.start, height: ROW_HEIGHT }}>
                  <Checkbox
                    aria-label={`Share ${r.name} with AI`}
                    checked={r.shared}
                    disabled={connection.policy.exposeAllTables}
                    title={connection.policy.exposeAllTables ? ALL_TABLES_TIP : undefined}
                    onChange={() => toggle(r.name)}
                  />
                  <button type="button" aria-label={`Write notes for ${r.name}`} title={`Write notes for ${r.name}`} onClick={() => onSelect(r.name)} className="min-w-0 flex-1 truncate text-left text-sm hover:underline">
                    {r.name}
                  </button>
                  {r.noted && (
                    <span aria-label={`${r.name} has notes`} title="Has notes" className="text-teal-700 dark:text-teal-300">
                      <NotebookPen size={14} />
                    </span>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

export function TableNotesPanel({ connection, table }: { connection: AssistantConnection; table: string | null }) {
  const hub = useConnectionHub();
  const discovery = useIndexDiscovery(connection.id, table);
  if (!table) return <p className="rounded-md bg-slate-50 p-3 text-sm text-slate-500 dark:bg-slate-900/40 dark:text-slate-400">Select a table above to add notes.</p>;
  const context = hub.getContext(connection.id) ?? EMPTY_CONTEXT;
  const a = context.annotations[table];
  const edit = (annotations: ConnectionContext["annotations"]) => hub.updateContext(connection.id, { ...context, annotations });
  const noted = a?.indexes ?? {};
  const secondary = discovery.state === "loaded" ? discovery.layouts.filter((l) => l.indexName) : [];
  const known = new Set(secondary.map((l) => l.indexName as string));
  const stale = Object.keys(noted).filter((k) => !known.has(k));

  const purposeBox = (index: string, isKnown: boolean) => (
    <TextArea
      rows={2}
      aria-label={index ? `What is ${index} for?` : "What is this index for?"}
      placeholder="What do you use this index for?"
      value={noted[index] ?? ""}
      onChange={(e) => edit(setIndexPurpose(context.annotations, table, index, e.target.value, isKnown))}
      className="w-full"
    />
  );
  const removeButton = (index: string) => (
    <IconButton size="xs" variant="borderless" icon={<Trash2 size={12} />} aria-label={index ? `Remove note for ${index}` : "Remove note for this index"} onClick={() => edit(removeIndexNote(context.annotations, table, index))} />
  );

  let indexPart: ReactNode;
  if (discovery.state === "loading" || discovery.state === "idle") indexPart = <p className="text-xs text-slate-500">Reading this table's indexes…</p>;
  else if (discovery.state === "failed")
    indexPart = (
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2">
          <p className="text-xs text-amber-700 dark:text-amber-400">{INDEXES_FAILED}</p>
          <Button inline size="xs" icon={<Plus size={12} />} onClick={() => edit(addIndexNote(context.annotations, table))}>Add index</Button>
        </div>
        {Object.keys(noted).map((index, i) => (
          <div key={i} className="flex flex-col gap-1 rounded-md border border-slate-200 p-2 dark:border-slate-700">
            <div className="flex items-center gap-2">
              <TextInput aria-label="Index name" placeholder="Index name" value={index} onChange={(e) => edit(renameIndexNote(context.annotations, table, index, e.target.value))} className="flex-1 font-mono" />
              {removeButton(index)}
            </div>
            {purposeBox(index, false)}
          </div>
        ))}
      </div>
    );
  else if (secondary.length === 0 && stale.length === 0) indexPart = <p className="text-xs text-slate-500">{NO_INDEXES}</p>;
  else
    indexPart = (
      <div className="flex flex-col gap-2">
        {secondary.map((l) => (
          <div key={l.indexName} className="flex flex-col gap-1 rounded-md border border-slate-200 p-2 dark:border-slate-700">
            <div className="flex items-baseline gap-2">
              <code className="font-mono text-xs">{l.indexName}</code>
              <span className="text-xs text-slate-500">{l.sortKeyName ? `Looks up by ${l.partitionKeyName}, sorted by ${l.sortKeyName}` : `Looks up by ${l.partitionKeyName}`}</span>
            </div>
            {purposeBox(l.indexName as string, true)}
          </div>
        ))}
        {stale.map((index) => (
          <div key={index} className="flex flex-col gap-1 rounded-md border border-amber-200 p-2 dark:border-amber-800">
            <div className="flex items-center gap-2">
              <code className="font-mono text-xs">{index}</code>
              <Badge color="amber" title={STALE_INDEX_TIP}>Not on this table</Badge>
              <span className="flex-1" />
              {removeButton(index)}
            </div>
            {purposeBox(index, false)}
          </div>
        ))}
      </div>
    );

  return (
    <div data-testid="table-notes" className="flex flex-col gap-3 rounded-md border border-slate-200 p-3 dark:border-slate-700">
      <div className="flex items-center gap-1.5">
        <h5 className="text-sm font-semibold">{`Notes for ${table}`}</h5>
        <InfoHint text={NOTES_HINT} />
      </div>
      <label className="flex flex-col gap-1">
        <span className="inline-flex items-center gap-1 text-sm font-medium">What's in this table?<InfoHint text={WHATS_IN_HINT} /></span>
        <TextArea aria-label="What's in this table?" placeholder={WHATS_IN_PLACEHOLDER} value={a?.description ?? ""} onChange={(e) => edit(setDescription(context.annotations, table, e.target.value))} />
      </label>
      <div className="flex flex-col gap-1">
        <span className="inline-flex items-center gap-1 text-sm font-medium">Other ways to look up items (indexes)<InfoHint text={INDEXES_HINT} /></span>
        {indexPart}
      </div>
    </div>
  );
}
