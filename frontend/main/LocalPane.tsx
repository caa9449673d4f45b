// The settings dialog's "Local" tab: local databases with their run modes, the creation and
// bind-failure dialogs, and the endpoint connections.
import { useEffect, useRef, useState } from "react";
import { Database, FolderOpen, Plus, Server } from "lucide-react";
import { errorText } from "../shared/bridge";
import { Button, cx, FieldLabel, NumberInput, SectionHeader, SegmentedControl, SelectList, StatusDot, Switch, TextInput } from "../shared/controls";
import { openFileDialog } from "../shared/dialogs";
import { listTables } from "../shared/commands";
import { useFollowedState } from "../shared/useFollowedState";
import { PanelDialog } from "./PanelDialog";
import { AddConnectionDialog } from "./AddConnectionDialog";
import { useConnectionHub, type Sandboxes } from "./ConnectionHub";
import type { CreateInit, ImportReport, LocalDbView, RunMode } from "../shared/connectionCommands";
import type { LocalConnection } from "./useLocalConnections";

const LOCAL_DBS_INTRO = "Embedded DynamoDB-compatible databases that run inside the app. Switch a database to HTTP mode to expose it to other tools (AWS CLI, NoSQL Workbench).";
const NO_LOCAL_DBS = "No local databases yet. Create one to work offline or prototype without AWS.";
const ENDPOINTS_INTRO = "Connections to locally running DynamoDB instances. Auto-detected instances are discovered automatically; you can also add connections manually.";
const NO_ENDPOINTS = "No local connections detected. Start a DynamoDB Local instance or add a connection manually.";
export const bindFailureText = (name: string, port: number) => `"${name}" tried to start but couldn't bind to port ${port}. Start it manually with a different port.`;

const RUN_MODES: { value: RunMode; label: string }[] = [
  { value: "off", label: "Off" },
  { value: "native", label: "Native" },
  { value: "http", label: "HTTP" },
];

export function statusOf(db: LocalDbView): { dot: "ok" | "off" | "warn"; text: string } {
  if (db.mode === "off") return { dot: "off", text: "Off" };
  if (db.mode === "native") return { dot: "ok", text: "Available in-app (native)" };
  if (db.running) return { dot: "ok", text: `Serving HTTP on port ${db.livePort ?? db.httpPort ?? "?"}` };
  return { dot: "warn", text: "HTTP server not running" };
}

function RedTextButton({ onClick, children }: { onClick: () => void; children: string }) {
  return (
    <button type="button" onClick={onClick} className="shrink-0 rounded px-1.5 py-0.5 text-xs font-medium text-red-600 hover:bg-red-50 hover:underline focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500 dark:text-red-400 dark:hover:bg-red-950/40">
      {children}
    </button>
  );
}

export function LocalDatabaseRow({ db, ops }: { db: LocalDbView; ops: Sandboxes }) {
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [startOnBoot, setStartOnBoot] = useFollowedState(db.startOnBoot, Boolean);
  const status = statusOf(db);

  const chooseMode = async (mode: RunMode) => {
    setError(null);
    try {
      let port: number | null = null;
      if (mode === "http") port = db.httpPort ?? (await ops.suggestPort());
      await ops.setRunMode(db.id, mode, port);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const commitPort = async (port: number | null) => {
    if (port === null) return;
    setError(null);
    try {
      await ops.setRunMode(db.id, "http", port);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const toggleBoot = async (on: boolean) => {
    setStartOnBoot(on);
    try {
      await ops.setStartOnBoot(db.id, on);
    } catch {
      setStartOnBoot(!on);
    }
  };
  const confirmDelete = async () => {
    setError(null);
    setDeleting(true);
    try {
      await ops.remove(db.id);
    } catch (e) {
      setError(errorText(e));
      setConfirming(false);
    }
    setDeleting(false);
  };

  return (
    <div role="group" aria-label={`Local database ${db.name}`} data-localdb={db.name} className="flex flex-col gap-2 rounded-md border border-slate-200 p-3 dark:border-slate-700">
      <div className="flex items-center gap-3">
        <span className="flex shrink-0 items-center gap-1.5 text-xs text-slate-600 dark:text-slate-300" data-testid="localdb-status">
          <StatusDot status={status.dot} label={status.text} />
          {status.text}
        </span>
        <span className="min-w-0 flex-1 truncate text-sm font-semibold">{db.name}</span>
        <SegmentedControl size="sm" aria-label={`Run mode for ${db.name}`} value={db.mode} options={RUN_MODES} onChange={(m) => void chooseMode(m)} />
      </div>
      {db.mode === "http" && (
        <div className="flex items-center gap-2 text-sm">
          <span className="text-slate-600 dark:text-slate-300">HTTP port</span>
          <NumberInput aria-label={`HTTP port for ${db.name}`} value={db.httpPort} min={1} max={65535} onCommit={(p) => void commitPort(p)} />
          {db.running && db.livePort !== null && <code className="rounded bg-slate-100 px-1.5 py-0.5 text-xs dark:bg-slate-700">{`http://127.0.0.1:${db.livePort}`}</code>}
        </div>
      )}
      <div className="flex items-center gap-2">
        <Switch size="sm" checked={startOnBoot} aria-label={`Start on boot for ${db.name}`} onChange={(on) => void toggleBoot(on)} />
        <span className="text-xs text-slate-600 dark:text-slate-300">Start on boot</span>
        <span className="flex-1" />
        {confirming ? (
          <>
            <Button inline size="xs" color="red" state={deleting ? "loading" : "default"} onClick={() => void confirmDelete()}>
              Confirm delete
            </Button>
            <Button inline size="xs" disabled={deleting} onClick={() => setConfirming(false)}>
              Cancel
            </Button>
          </>
        ) : (
          <RedTextButton onClick={() => setConfirming(true)}>Delete</RedTextButton>
        )}
      </div>
      {error && <p role="alert" className="text-xs text-red-600 dark:text-red-400">{error}</p>}
    </div>
  );
}

type Source = "empty" | "clone" | "import";
const SOURCES: { value: Source; label: string }[] = [
  { value: "empty", label: "Empty" },
  { value: "clone", label: "Clone from AWS" },
  { value: "import", label: "Import" },
];

/** What creation sends for the fields as filled; null while "Create" must stay disabled. */
export function buildInit(source: Source, f: { profile: string; table: string; sampleLimit: number | null; sourceDir: string; schemaPath: string }): CreateInit | null {
  if (source === "clone") return f.profile && f.table ? { kind: "clone", sourceProfile: f.profile, sourceTable: f.table, sampleLimit: f.sampleLimit } : null;
  if (source === "import") return f.sourceDir && f.schemaPath ? { kind: "import", sourceDir: f.sourceDir, schemaPath: f.schemaPath } : null;
  return { kind: "empty" };
}

export const importSkippedText = (n: number) => (n === 1 ? "1 line of the import could not be read and was skipped." : `${n} lines of the import could not be read and were skipped.`);
export const importCreatedText = (name: string) => `"${name}" was created.`;
export const IMPORT_WARNINGS_LABEL = "Warnings from the import:";

/** The answer of an import that has something to tell: lines skipped or warnings. */
export function importReportToShow(answer: (LocalDbView & ImportReport) | undefined): { name: string; skippedLines: number; warnings: string[] } | null {
  if (!answer) return null;
  const skippedLines = answer.skippedLines ?? 0;
  const warnings = answer.warnings ?? [];
  if (skippedLines === 0 && warnings.length === 0) return null;
  return { name: answer.name, skippedLines, warnings };
}

export function CreateLocalDatabaseDialog({ isOpen, onClose, onLateFailure, onCreated }: { isOpen: boolean; onClose: () => void; onLateFailure: (text: string) => void; onCreated?: (db: LocalDbView) => void }) {
  const hub = useConnectionHub();
  const [name, setName] = useState("");
  const [source, setSource] = useState<Source>("empty");
  const [profile, setProfile] = useState("");
  const [table, setTable] = useState("");
  const [tables, setTables] = useState<string[]>([]);
  const [sampleLimit, setSampleLimit] = useState<number | null>(null);
  const [sourceDir, setSourceDir] = useState("");
  const [schemaPath, setSchemaPath] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<ReturnType<typeof importReportToShow>>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const open = useRef(isOpen);
  open.current = isOpen;
  const tablesFor = useRef("");

  useEffect(() => {
    if (!isOpen) return;
    setName("");
    setSource("empty");
    setProfile("");
    setTable("");
    setTables([]);
    setSampleLimit(null);
    setSourceDir("");
    setSchemaPath("");
    setCreating(false);
    setError(null);
    setReport(null);
    setTimeout(() => nameField.current?.focus(), 0);
  }, [isOpen]);

  if (!isOpen) return null;

  const chooseSource = (s: Source) => {
    if (source === "clone" && s !== "clone") {
      setProfile("");
      setTable("");
      setTables([]);
    }
    setSource(s);
  };
  const chooseProfile = (p: string) => {
    setProfile(p);
    setTable("");
    setTables([]);
    tablesFor.current = p;
    listTables(p).then(
      (names) => tablesFor.current === p && setTables(Array.isArray(names) ? names : []),
      () => {},
    );
  };
  const browse = async (directory: boolean) => {
    try {
      const path = await openFileDialog(directory ? { directory: true } : {});
      if (typeof path === "string" && path) (directory ? setSourceDir : setSchemaPath)(path);
    } catch {
      // A picker that fails changes nothing.
    }
  };

  const init = buildInit(source, { profile, table: table.trim(), sampleLimit, sourceDir: sourceDir.trim(), schemaPath: schemaPath.trim() });
  const canCreate = !creating && name.trim() !== "" && init !== null;
  const create = async () => {
    if (!init) return;
    setCreating(true);
    setError(null);
    try {
      const made = await hub.sandboxes.create(name.trim(), init);
      if (made) onCreated?.(made);
      // An import that skipped lines or warned keeps the dialog open to say so.
      const shown = init.kind === "import" ? importReportToShow(made) : null;
      if (open.current) {
        if (shown) setReport(shown);
        else onClose();
      }
    } catch (e) {
      const text = errorText(e);
      // Closed meanwhile (the backdrop closes it at any time): the pane shows the failure.
      if (open.current) setError(text);
      else onLateFailure(text);
    }
    setCreating(false);
  };

  const awsConnections = hub.connections.filter((c) => c.kind === "aws");
  if (report)
    return (
      <PanelDialog title="New local database" onClose={onClose} testId="create-localdb-dialog">
        <div className="flex flex-col gap-3" data-testid="import-report">
          <p className="text-sm">{importCreatedText(report.name)}</p>
          {report.skippedLines > 0 && <p className="text-sm text-amber-700 dark:text-amber-300" data-testid="import-skipped">{importSkippedText(report.skippedLines)}</p>}
          {report.warnings.length > 0 && (
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-slate-700 dark:text-slate-200">{IMPORT_WARNINGS_LABEL}</span>
              <ul className="max-h-48 overflow-y-auto rounded-md border border-slate-200 bg-slate-50 p-2 font-mono text-xs dark:border-slate-700 dark:bg-slate-900" data-testid="import-warnings">
                {report.warnings.map((w, i) => (
                  <li key={i} className="break-words">{w}</li>
                ))}
              </ul>
            </div>
          )}
          <div className="flex justify-end">
            <Button inline size="sm" color="green" onClick={onClose}>
              Done
            </Button>
          </div>
        </div>
      </PanelDialog>
    );
  return (
    <PanelDialog title="New local database" onClose={onClose} testId="create-localdb-dialog">
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <FieldLabel htmlFor="localdb-name">Name</FieldLabel>
          <TextInput id="localdb-name" ref={nameField} placeholder="my-database" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium text-slate-700 dark:text-slate-200">Initialize from</span>
          <SegmentedControl size="sm" aria-label="Initialize from" value={source} options={SOURCES} onChange={chooseSource} />
        </div>
        {source === "clone" && (
          <>
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-slate-700 dark:text-slate-200">Source connection</span>
              <SelectList aria-label="Source connection" value={profile || null} placeholder="— select a connection —" options={awsConnections.map((c) => ({ value: c.id, label: c.name }))} onChange={chooseProfile} />
            </div>
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-slate-700 dark:text-slate-200">Table</span>
              {tables.length > 0 ? (
                <SelectList aria-label="Table" value={table || null} placeholder="— select a table —" options={tables.map((t) => ({ value: t, label: t }))} onChange={setTable} />
              ) : (
                <TextInput aria-label="Table" placeholder="TableName" value={table} onChange={(e) => setTable(e.target.value)} />
              )}
            </div>
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-slate-700 dark:text-slate-200">
                Sample limit <span className="font-normal text-slate-400">(optional)</span>
              </span>
              <NumberInput aria-label="Sample limit" value={sampleLimit} min={1} allowEmpty placeholder="All items" onCommit={setSampleLimit} />
            </div>
          </>
        )}
        {source === "import" && (
          <>
            <PathField label="Source directory" placeholder="/path/to/data" value={sourceDir} onChange={setSourceDir} onBrowse={() => void browse(true)} />
            <PathField label="Schema file" placeholder="/path/to/schema.json" value={schemaPath} onChange={setSchemaPath} onBrowse={() => void browse(false)} />
          </>
        )}
        {error && <p role="alert" className="text-sm text-red-600 dark:text-red-400">{error}</p>}
        <div className="flex justify-end gap-2">
          <Button inline size="sm" disabled={creating} onClick={onClose}>
            Cancel
          </Button>
          <Button inline size="sm" color="green" state={creating ? "loading" : "default"} disabled={!canCreate && !creating} onClick={() => void create()}>
            Create
          </Button>
        </div>
      </div>
    </PanelDialog>
  );
}

function PathField({ label, placeholder, value, onChange, onBrowse }: { label: string; placeholder: string; value: string; onChange: (v: string) => void; onBrowse: () => void }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm font-medium text-slate-700 dark:text-slate-200">{label}</span>
      <div className="flex gap-2">
        <TextInput aria-label={label} className="min-w-0 flex-1" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
        <Button inline size="sm" icon={<FolderOpen size={14} />} onClick={onBrowse}>
          Browse
        </Button>
      </div>
    </div>
  );
}

export function SandboxBindFailureDialog({ name, port, onDismiss }: { name: string; port: number; onDismiss: () => void }) {
  return (
    <PanelDialog title="Couldn't start sandbox" onClose={onDismiss} testId="bind-failure-dialog">
      <p className="text-sm">{bindFailureText(name, port)}</p>
      <div className="mt-4 flex justify-end">
        <Button inline size="sm" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </PanelDialog>
  );
}

function EndpointRow({ c, remove }: { c: LocalConnection; remove: (id: string) => Promise<void> }) {
  const [confirming, setConfirming] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setRemoving(true);
    setError(null);
    try {
      await remove(c.id);
    } catch (e) {
      setError(errorText(e));
    }
    setRemoving(false);
    setConfirming(false);
  };
  return (
    <li data-endpoint={c.id} className="flex flex-col gap-1 rounded-md border border-slate-200 px-3 py-2 dark:border-slate-700">
      <div className="flex items-center gap-2">
        <StatusDot status={c.isOnline ? "ok" : "off"} label={c.isOnline ? "Online" : "Offline"} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">
            {c.name}
            {c.isAutoDetected && <span className="ml-1 font-normal text-slate-500 dark:text-slate-400">(auto-detected)</span>}
          </div>
          <div className="truncate text-xs text-slate-500 dark:text-slate-400">{c.endpoint}</div>
        </div>
        {!c.isAutoDetected &&
          (confirming ? (
            <>
              <Button inline size="xs" color="red" state={removing ? "loading" : "default"} onClick={() => void confirm()}>
                Confirm
              </Button>
              <Button inline size="xs" disabled={removing} onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </>
          ) : (
            <RedTextButton onClick={() => setConfirming(true)}>Remove</RedTextButton>
          ))}
      </div>
      {error && <p role="alert" className="text-xs text-red-600 dark:text-red-400">{error}</p>}
    </li>
  );
}

export function LocalPane({ connections }: { connections: LocalConnection[] }) {
  const hub = useConnectionHub();
  const { sandboxes, endpoints } = hub;
  const [creating, setCreating] = useState(false);
  const [adding, setAdding] = useState(false);
  const [lateError, setLateError] = useState<string | null>(null);
  const shownError = sandboxes.error ?? lateError;

  return (
    <div className="flex flex-col gap-3" data-testid="local-pane">
      <SectionHeader
        first
        label={
          <span className="inline-flex items-center gap-1.5">
            <Database size={12} /> Local Databases
          </span>
        }
        action={
          <Button inline size="xs" icon={<Plus size={12} />} onClick={() => (setLateError(null), setCreating(true))}>
            New local database
          </Button>
        }
      />
      <p className="text-xs text-slate-500 dark:text-slate-400">{LOCAL_DBS_INTRO}</p>
      {shownError && <p role="alert" className="text-sm text-red-600 dark:text-red-400" data-testid="local-error">{shownError}</p>}
      {sandboxes.databases.length === 0 ? (
        <div className="rounded-md border border-dashed border-slate-300 p-4 text-center text-sm text-slate-500 dark:border-slate-600 dark:text-slate-400">{NO_LOCAL_DBS}</div>
      ) : (
        <div className="flex flex-col gap-2">
          {sandboxes.databases.map((db) => (
            <LocalDatabaseRow key={db.id} db={db} ops={sandboxes} />
          ))}
        </div>
      )}
      <SectionHeader
        label={
          <span className="inline-flex items-center gap-1.5">
            <Server size={12} /> Endpoint Connections
          </span>
        }
        action={
          <Button inline size="xs" icon={<Plus size={12} />} onClick={() => setAdding(true)}>
            Connect Docker / endpoint
          </Button>
        }
      />
      <p className="text-xs text-slate-500 dark:text-slate-400">{ENDPOINTS_INTRO}</p>
      {connections.length === 0 ? (
        <div className={cx("rounded-md border border-dashed border-slate-300 p-4 text-center text-sm text-slate-500 dark:border-slate-600 dark:text-slate-400")}>{NO_ENDPOINTS}</div>
      ) : (
        <ul className="flex flex-col gap-2" data-testid="endpoint-rows">
          {connections.map((c) => (
            <EndpointRow key={c.id} c={c} remove={endpoints.remove} />
          ))}
        </ul>
      )}
      <CreateLocalDatabaseDialog isOpen={creating} onClose={() => setCreating(false)} onLateFailure={setLateError} />
      <AddConnectionDialog isOpen={adding} onClose={() => setAdding(false)} addConnection={endpoints.add} />
      {sandboxes.bindFailure && <SandboxBindFailureDialog name={sandboxes.bindFailure.name} port={sandboxes.bindFailure.port} onDismiss={sandboxes.clearBindFailure} />}
    </div>
  );
}
