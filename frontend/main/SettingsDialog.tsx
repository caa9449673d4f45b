// The settings dialog: its frame and tabs, the Preferences tab and the App Data tab. The Local
// tab lives in LocalPane; the MCP Server tab is filled in by the assistant settings.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronRight, X } from "lucide-react";
import { platform } from "../shared/bridge";
import { clearProfileData, clearTableCache, getColumnSets, getMappingFunctions, getPendingDocuments, getProfileDataSummary, getRecentTables, getTableCacheStats, listSavedQueries, type CacheEntryStats } from "../shared/commands";
import { cx, IconButton, keyInOpenList, NumberInput, RadioGroup, SectionHeader, SelectList, SettingRow, Switch, TabList, TextInput } from "../shared/controls";
import { useSettingsContext, type WatchOnTableSwitch } from "../shared/settings";
import { usageTelemetry } from "../shared/telemetry";
import { useThemeContext } from "../shared/theme";
import { useFollowedState } from "../shared/useFollowedState";
import { LocalPane } from "./LocalPane";
import { CHECK_FAILED } from "./useUpdateState";
import type { LocalConnection } from "./useLocalConnections";

export type SettingsTab = "preferences" | "local" | "mcpServer" | "appData";
export const UP_TO_DATE_MS = 4000;
const FOCUS_DELAY_MS = 50;

/** What a failed manual update check shows: that it failed, and the reason the check gave. */
export const updateCheckFailedText = (reason: string) => (reason && reason !== CHECK_FAILED ? `${CHECK_FAILED}: ${reason}` : CHECK_FAILED);

/** The tab a requested section opens: the old section names map onto today's tabs. */
export function tabForSection(section: string | undefined, last: SettingsTab): SettingsTab {
  if (section === undefined || section === null || section === "") return last;
  if (section === "general" || section === "operations") return "preferences";
  if (section === "connections") return "local";
  if (section === "localAndAi") return "mcpServer";
  return section as SettingsTab;
}

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  initialTab?: string;
  focusField?: string;
  profile: string | null;
  onDataCleared?: (dataType: string, tableName: string | null) => void;
  onCheckForUpdate?: () => Promise<{ available: boolean; error?: string }>;
  checkingForUpdate?: boolean;
  /** The endpoint connections shown in the Local tab. */
  connections: LocalConnection[];
  /** The body of the MCP Server tab; `showLocal` switches to the Local tab. */
  renderMcpPane?: (showLocal: () => void) => ReactNode;
}

const TABS: { value: SettingsTab; label: string }[] = [
  { value: "preferences", label: "Preferences" },
  { value: "local", label: "Local" },
  { value: "mcpServer", label: "MCP Server" },
  { value: "appData", label: "App Data" },
];

export function SettingsDialog(p: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>("preferences");
  const [version, setVersion] = useState<string | null>(null);
  const [upToDate, setUpToDate] = useState(false);
  const [checkFailure, setCheckFailure] = useState<string | null>(null);
  const upToDateTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { isOpen, onClose } = p;

  useEffect(() => {
    if (!isOpen) return;
    setTab((last) => tabForSection(p.initialTab, last));
    setCheckFailure(null);
    platform<string>("app.version").then(setVersion, () => {});
  }, [isOpen, p.initialTab]);

  useEffect(() => {
    if (!isOpen) return;
    const esc = (e: globalThis.KeyboardEvent) => {
      // A dialog above this one closes first.
      if (e.key === "Escape" && !keyInOpenList(e) && document.querySelectorAll("[role=dialog]").length <= 1) onClose();
    };
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, [isOpen, onClose]);
  useEffect(() => () => void (upToDateTimer.current && clearTimeout(upToDateTimer.current)), []);

  const checkUpdates = async () => {
    if (!p.onCheckForUpdate) return;
    setUpToDate(false);
    setCheckFailure(null);
    usageTelemetry.trackUsage("update_check");
    try {
      const r = await p.onCheckForUpdate();
      if (r?.available) onClose();
      else if (r?.error !== undefined) setCheckFailure(updateCheckFailedText(r.error));
      else {
        setUpToDate(true);
        if (upToDateTimer.current) clearTimeout(upToDateTimer.current);
        upToDateTimer.current = setTimeout(() => setUpToDate(false), UP_TO_DATE_MS);
      }
    } catch (e) {
      setCheckFailure(updateCheckFailedText(e instanceof Error ? e.message : String(e ?? "")));
    }
  };

  if (!isOpen) return null;
  return (
    <div data-testid="settings-backdrop" className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label="Settings" data-testid="settings-dialog" className={cx("flex max-h-[min(80vh,900px)] w-full flex-col", tab === "mcpServer" ? "max-w-5xl" : "max-w-3xl", "rounded-lg bg-white text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100")}>
        <div className="flex shrink-0 items-center gap-3 px-5 pt-4">
          <h2 className="text-lg font-semibold">Settings</h2>
          {version && <span className="text-xs text-slate-500 dark:text-slate-400">{`v${version}`}</span>}
          <span className="flex-1" />
          {p.onCheckForUpdate && checkFailure && !p.checkingForUpdate && (
            <span role="alert" data-testid="update-check-failure" className="min-w-0 truncate text-xs text-red-600 dark:text-red-400" title={checkFailure}>
              {checkFailure}
            </span>
          )}
          {p.onCheckForUpdate && (
            <button type="button" disabled={p.checkingForUpdate} onClick={() => void checkUpdates()} className="text-xs font-medium text-teal-700 hover:underline disabled:cursor-wait disabled:opacity-60 dark:text-teal-300">
              {p.checkingForUpdate ? "Checking..." : upToDate ? "Up to date!" : "Check for updates"}
            </button>
          )}
          <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" onClick={onClose} />
        </div>
        <div className="shrink-0 px-5">
          <TabList aria-label="Settings sections" value={tab} onChange={setTab} tabs={TABS} />
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-testid="settings-body">
          {tab === "preferences" && <PreferencesPane focusField={p.focusField} />}
          {tab === "local" && <LocalPane connections={p.connections} />}
          {tab === "mcpServer" && (p.renderMcpPane ? p.renderMcpPane(() => setTab("local")) : <div data-testid="mcp-pane" />)}
          {tab === "appData" && <AppDataPane profile={p.profile} onDataCleared={p.onDataCleared} />}
        </div>
      </div>
    </div>
  );
}

export const SCAN_RED_TEXT = "Limits above 1,000 may cause excessive read capacity usage and slow responses.";
export const SCAN_AMBER_TEXT = "Higher scan limits consume more RCUs";
const TELEMETRY_TEXT =
  "Share anonymous usage data: which features get used and how things perform. On by default. No table names, queries, or anything from your databases. Two things are sent either way and this switch doesn't cover them: crash reports (the error type and where in our code it happened) and an anonymous app open each time you launch Quorvane, so we know how many people use it.";
const MIN_LIMIT = 1;

/** The warning under a typed limit: red above 1,000, amber above 500 (scan limit only). */
export function limitWarning(text: string, amber: boolean): { tone: "red" | "amber"; text: string } | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  if (n > 1000) return { tone: "red", text: SCAN_RED_TEXT };
  if (amber && n > 500) return { tone: "amber", text: SCAN_AMBER_TEXT };
  return null;
}

const digitsOnly = (t: string) => t === "" || /^\d+$/.test(t);

function Warning({ w }: { w: ReturnType<typeof limitWarning> }) {
  if (!w) return null;
  return <p data-testid="limit-warning" className={cx("mt-1 text-xs", w.tone === "red" ? "text-red-600 dark:text-red-400" : "text-amber-600 dark:text-amber-400")}>{w.text}</p>;
}

function DigitField({ id, label, text, setText, commit, fieldRef }: { id?: string; label: string; text: string; setText: (t: string) => void; commit: () => void; fieldRef?: React.Ref<HTMLInputElement> }) {
  return (
    <TextInput
      id={id}
      ref={fieldRef}
      aria-label={label}
      inputMode="numeric"
      className="w-24"
      value={text}
      onChange={(e) => digitsOnly(e.target.value) && setText(e.target.value)}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => e.key === "Enter" && commit()}
      onBlur={commit}
    />
  );
}

const MAX_RECENT_OPTIONS = [3, 5, 10, 15, 20].map((n) => ({ value: String(n), label: String(n) }));
const WATCH_INTERVALS = [
  { value: "10", label: "10 seconds" },
  { value: "30", label: "30 seconds" },
  { value: "60", label: "1 minute" },
  { value: "300", label: "5 minutes" },
];
const CACHE_OPTIONS = Array.from({ length: 30 }, (_, i) => ({ value: String(i + 1), label: i === 0 ? "1 minute" : `${i + 1} minutes` }));

export function PreferencesPane({ focusField }: { focusField?: string }) {
  const { settings, updateSettings, scan } = useSettingsContext();
  const { theme, setTheme } = useThemeContext();
  const [queryText, setQueryText] = useFollowedState(settings.queryLimit, String);
  const scanField = useRef<HTMLInputElement>(null);
  const pageSizeWrap = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (focusField !== "scanLimit" && focusField !== "pageSize") return;
    const t = setTimeout(() => {
      const el = focusField === "scanLimit" ? scanField.current : pageSizeWrap.current?.querySelector("input");
      el?.focus();
      el?.select();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(t);
  }, [focusField]);

  const commitQuery = () => {
    const n = /^\d+$/.test(queryText) ? Math.max(MIN_LIMIT, Number(queryText)) : settings.queryLimit;
    setQueryText(String(n));
    if (n !== settings.queryLimit) updateSettings({ queryLimit: n });
  };
  const commitScan = () => {
    const t = scan.scanLimitInput;
    scan.commitScanLimit(/^\d+$/.test(t) ? Number(t) : undefined);
  };

  return (
    <div className="flex flex-col" data-testid="preferences-pane">
      <SectionHeader first label="General" />
      <SettingRow
        label="Appearance"
        control={<RadioGroup name="appearance" value={theme} onChange={(t) => setTheme(t)} options={[{ value: "light", label: "Light" }, { value: "dark", label: "Dark" }]} />}
      />
      <SettingRow label="Rescan on every table load" description="Always trigger a rescan when clicking a table name instead of using cached data." control={<Switch aria-label="Rescan on every table load" checked={settings.rescanOnTableLoad} onChange={(v) => updateSettings({ rescanOnTableLoad: v })} />} />
      <SettingRow label="Reopen tables on startup" description="Restore the last open table when the app starts." control={<Switch aria-label="Reopen tables on startup" checked={settings.reopenTablesOnStartup} onChange={(v) => updateSettings({ reopenTablesOnStartup: v })} />} />
      <SettingRow label="Force review changes before saving" description="Require scrolling through all changes in the save dialog before saving." control={<Switch aria-label="Force review changes before saving" checked={settings.forceReviewChanges} onChange={(v) => updateSettings({ forceReviewChanges: v })} />} />
      <SettingRow label="Max recent tables" description="Number of recently accessed tables shown in the sidebar." control={<SelectList aria-label="Max recent tables" value={String(settings.maxRecentTables)} options={MAX_RECENT_OPTIONS} onChange={(v) => updateSettings({ maxRecentTables: Number(v) })} />} />
      <SettingRow label="Anonymous telemetry" description={TELEMETRY_TEXT} control={<Switch aria-label="Anonymous telemetry" checked={settings.telemetryConsent !== false} onChange={(v) => updateSettings({ telemetryConsent: v })} />} />

      <SectionHeader label="Scan & Query" />
      <SettingRow
        label="Scan Limit"
        description={`Max items returned per scan (min ${MIN_LIMIT}). Press Enter or click away to apply.`}
        control={
          <div className="flex flex-col items-end">
            <DigitField label="Scan limit" fieldRef={scanField} text={scan.scanLimitInput} setText={scan.setScanLimitInput} commit={commitScan} />
          </div>
        }
      />
      <Warning w={limitWarning(scan.scanLimitInput, true)} />
      <SettingRow
        label="Query Result Limit"
        description={`Max items returned per query (min ${MIN_LIMIT}).`}
        control={
          <div className="flex items-center gap-3">
            <label className="inline-flex items-center gap-2 text-xs">
              <Switch size="sm" aria-label="Match scan limit" checked={settings.matchQueryLimitToScan} onChange={(v) => updateSettings({ matchQueryLimitToScan: v })} />
              Match scan limit
            </label>
            {!settings.matchQueryLimitToScan && <DigitField label="Query limit" text={queryText} setText={setQueryText} commit={commitQuery} />}
          </div>
        }
      />
      {!settings.matchQueryLimitToScan && <Warning w={limitWarning(queryText, false)} />}
      <SettingRow
        label="Page Size"
        description="Items fetched per DynamoDB request (1–1000)"
        control={
          <span ref={pageSizeWrap}>
            <NumberInput aria-label="Page size" value={settings.pageSize} min={1} max={1000} onCommit={(v) => v !== null && updateSettings({ pageSize: v })} />
          </span>
        }
      />

      <SectionHeader label="Watch" />
      <SettingRow label="Default Watch Interval" description="How often to poll for changes when watching a query" control={<SelectList aria-label="Default Watch Interval" value={String(settings.defaultWatchIntervalSeconds)} options={WATCH_INTERVALS} onChange={(v) => updateSettings({ defaultWatchIntervalSeconds: Number(v) })} />} />
      <SettingRow
        stacked
        label="Watch on Table Switch"
        description="What to do with active watches when switching tables"
        control={
          <RadioGroup<WatchOnTableSwitch>
            name="watchOnTableSwitch"
            value={settings.watchOnTableSwitch}
            onChange={(v) => updateSettings({ watchOnTableSwitch: v })}
            options={[
              { value: "prompt", label: "Prompt" },
              { value: "always", label: "Always keep" },
              { value: "never", label: "Stop watch" },
            ]}
          />
        }
      />
      <SettingRow label="Max Watch Duration" description="Auto-stop watches after this many minutes (default 60)" control={<NumberInput aria-label="Max watch duration in minutes" value={settings.maxWatchDurationMinutes} min={1} max={1440} onCommit={(v) => v !== null && updateSettings({ maxWatchDurationMinutes: v })} />} />
      <SettingRow label="Max RCU Budget per Watch" description="Auto-stop a watch after consuming this many RCUs (empty = no cap)" control={<NumberInput aria-label="Max RCU Budget per Watch" value={settings.maxWatchRcuBudget} min={1} allowEmpty placeholder="No limit" onCommit={(v) => updateSettings({ maxWatchRcuBudget: v })} />} />
      <SettingRow label="Show Estimated Costs" description="Display dollar estimates in the watch config modal. Uses standard on-demand pricing ($0.25/million RCU). Only shown for on-demand tables." control={<Switch aria-label="Show Estimated Costs" checked={settings.showEstimatedCosts} onChange={(v) => updateSettings({ showEstimatedCosts: v })} />} />

      <SectionHeader label="Cache" />
      <SettingRow label="Table Info Cache Duration" description="How long to keep cached table info before refreshing from AWS" control={<SelectList aria-label="Table Info Cache Duration" value={String(settings.tableCacheTtlMinutes)} options={CACHE_OPTIONS} onChange={(v) => updateSettings({ tableCacheTtlMinutes: Number(v) })} />} />
    </div>
  );
}

interface TableDataEntry {
  tableName: string;
  count: number;
}
export interface ProfileDataSummary {
  recentTables: number;
  pendingDocuments: number;
  columnSets: TableDataEntry[];
  recentDocuments: TableDataEntry[];
  mappingFunctions: TableDataEntry[];
  mappingColumnSets: TableDataEntry[];
  savedQueries: TableDataEntry[];
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
export function ageText(seconds: number): string {
  if (seconds < 60) return `${seconds}s ago`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s ago`;
}
export const cacheBadgeText = (entries: CacheEntryStats[]) =>
  `${entries.length}${entries.length === 1 ? " table" : " tables"} · ${sizeText(entries.reduce((s, e) => s + e.approxBytes, 0))}`;

const PER_TABLE = ["columnSets", "recentDocuments", "mappingFunctions", "mappingColumnSets", "savedQueries"] as const;
type PerTable = (typeof PER_TABLE)[number];

const ROWS: Record<"recentTables" | "pendingDocuments" | PerTable, { label: string; description: string; details?: (profile: string, table: string | null) => Promise<string[]> }> = {
  recentTables: { label: "Recent Tables", description: "Tables you've opened recently, shown in the sidebar for quick access.", details: (p) => getRecentTables(p).then((l) => (Array.isArray(l) ? l.map(String) : [])) },
  pendingDocuments: { label: "Pending Documents", description: "Unsaved document edits waiting to be written back to DynamoDB.", details: (p) => getPendingDocuments(p).then(pendingChips) },
  columnSets: { label: "Column Sets", description: "Tracks which columns are shown or hidden in the table view. Clearing this resets all columns to visible.", details: (p, t) => getColumnSets(p, t ?? "").then(columnChips) },
  recentDocuments: { label: "Recent Documents", description: "Documents you've recently viewed or edited." },
  mappingFunctions: { label: "Mapping Functions", description: "Custom JavaScript functions used to transform document values.", details: (p, t) => getMappingFunctions(p, t ?? "").then(mappingChips) },
  mappingColumnSets: { label: "Mapping Column Sets", description: "Column visibility presets used with mapping functions." },
  savedQueries: { label: "Saved Queries", description: "Key queries you've saved, replayed in the query builder and runnable by AI assistants over MCP.", details: (p, t) => listSavedQueries(p, t ?? "").then((l) => (Array.isArray(l) ? l.map((q) => String((q as { name?: unknown }).name ?? "")) : [])) },
};

const keyText = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v));
function pendingChips(list: unknown[]): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((raw) => {
    const d = (raw ?? {}) as { operation?: string; partition_key?: unknown; sort_key?: unknown; table_name?: string };
    const op = d.operation === "delete" ? "Delete" : "Put";
    const sk = d.sort_key !== undefined && d.sort_key !== null && d.sort_key !== "" ? ` / ${keyText(d.sort_key)}` : "";
    return `${op}: ${keyText(d.partition_key)}${sk} (${d.table_name ?? ""})`;
  });
}
export function columnChips(value: unknown): string[] {
  const v = (value ?? {}) as { knownColumns?: unknown; visibleColumns?: unknown };
  const known = Array.isArray(v.knownColumns) ? v.knownColumns.map(String) : [];
  const visible = new Set(Array.isArray(v.visibleColumns) ? v.visibleColumns.map(String) : []);
  // No choice stored (an empty list) shows every column: none of them is hidden.
  if (visible.size === 0) return known;
  return known.map((c) => (visible.has(c) ? c : `${c} (hidden)`));
}
function mappingChips(value: unknown): string[] {
  const v = (value ?? {}) as { tableFunctions?: unknown; queryFunctions?: unknown };
  const out: string[] = [];
  const add = (f: unknown) => {
    const fn = (f ?? {}) as { name?: unknown; scope?: unknown };
    out.push(`${String(fn.name ?? "")} (${String(fn.scope ?? "")})`);
  };
  if (Array.isArray(v.tableFunctions)) v.tableFunctions.forEach(add);
  if (v.queryFunctions && typeof v.queryFunctions === "object") for (const list of Object.values(v.queryFunctions)) if (Array.isArray(list)) list.forEach(add);
  return out;
}

/** Every table name of the five per-table lists, in character-code order. */
export function tablesOf(summary: ProfileDataSummary): string[] {
  const names = new Set<string>();
  for (const k of PER_TABLE) for (const e of summary[k] ?? []) names.add(e.tableName);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const isEmpty = (s: ProfileDataSummary) => s.recentTables === 0 && s.pendingDocuments === 0 && PER_TABLE.every((k) => (s[k] ?? []).length === 0);
const APP_DATA_INTRO = "Quorvane stores data locally for each AWS profile: recent tables, saved queries, column presets, and more. You can clear any of it here.";

export function AppDataPane({ profile, onDataCleared }: { profile: string | null; onDataCleared?: (dataType: string, tableName: string | null) => void }) {
  const [summary, setSummary] = useState<ProfileDataSummary | null>(null);
  const [loading, setLoading] = useState(false);
  const [cache, setCache] = useState<CacheEntryStats[]>([]);
  const [clearing, setClearing] = useState<Set<string>>(new Set());
  const asked = useRef(0);

  const loadSummary = useCallback(async (p: string) => {
    const n = ++asked.current;
    setLoading(true);
    try {
      const s = (await getProfileDataSummary(p)) as ProfileDataSummary;
      if (n === asked.current) setSummary(s);
    } catch (e) {
      console.error("Failed to fetch profile data summary:", e);
    }
    if (n === asked.current) setLoading(false);
  }, []);
  const loadCache = useCallback(async (p: string) => {
    try {
      const list = await getTableCacheStats(p);
      setCache(Array.isArray(list) ? list : []);
    } catch {
      setCache([]);
    }
  }, []);

  useEffect(() => {
    setSummary(null);
    setCache([]);
    if (!profile) return;
    void loadSummary(profile);
    void loadCache(profile);
  }, [profile, loadSummary, loadCache]);

  if (!profile) return <p className="text-sm text-slate-500 dark:text-slate-400">Select a profile to view stored data</p>;
  if (!summary) return loading ? <p className="text-sm text-slate-500 dark:text-slate-400">Loading...</p> : null;

  const clear = async (dataType: string, tableName: string | null) => {
    const key = tableName === null ? dataType : `${dataType}::${tableName}`;
    setClearing((s) => new Set(s).add(key));
    try {
      await clearProfileData(profile, dataType, tableName);
      await loadSummary(profile);
      onDataCleared?.(dataType, tableName);
    } catch (e) {
      console.error("Failed to clear profile data:", e);
    }
    setClearing((s) => {
      const next = new Set(s);
      next.delete(key);
      return next;
    });
  };
  const row = (dataType: keyof typeof ROWS, count: number, tableName: string | null) => {
    const def = ROWS[dataType];
    const key = tableName === null ? dataType : `${dataType}::${tableName}`;
    return (
      <StoredDataRow
        key={key}
        label={def.label}
        description={def.description}
        badge={dataType === "columnSets" ? `${count} columns` : String(count)}
        clearing={clearing.has(key)}
        onClear={() => void clear(dataType, tableName)}
        loadDetails={def.details ? () => def.details!(profile, tableName) : undefined}
      />
    );
  };

  if (isEmpty(summary)) {
    return (
      <div className="flex flex-col gap-3" data-testid="app-data-pane">
        <p className="text-sm text-slate-600 dark:text-slate-300">{APP_DATA_INTRO}</p>
        <p className="text-sm text-slate-500 dark:text-slate-400">No stored data for this profile</p>
      </div>
    );
  }
  const tables = tablesOf(summary);
  return (
    <div className="flex flex-col gap-3" data-testid="app-data-pane">
      <p className="text-sm text-slate-600 dark:text-slate-300">{APP_DATA_INTRO}</p>
      {cache.length > 0 && <TableInfoCacheRow entries={cache} onCleared={() => void loadCache(profile)} />}
      {(summary.recentTables > 0 || summary.pendingDocuments > 0) && (
        <div className="flex flex-col gap-2">
          {summary.recentTables > 0 && row("recentTables", summary.recentTables, null)}
          {summary.pendingDocuments > 0 && row("pendingDocuments", summary.pendingDocuments, null)}
        </div>
      )}
      {tables.length > 0 && (
        <>
          <SectionHeader label="Table Settings" />
          {tables.map((t) => (
            <div key={t} className="flex flex-col gap-2" data-app-data-table={t}>
              <h4 className="text-sm font-semibold">{t}</h4>
              {PER_TABLE.map((k) => {
                const e = (summary[k] ?? []).find((x) => x.tableName === t);
                return e ? row(k, e.count, t) : null;
              })}
            </div>
          ))}
        </>
      )}
    </div>
  );
}

function Expander({ onToggle, expanded, children }: { onToggle: () => void; expanded: boolean; children: ReactNode }) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-expanded={expanded}
      onClick={onToggle}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onToggle();
        }
      }}
      className="flex min-w-0 flex-1 cursor-pointer items-start gap-1.5 focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500"
    >
      <ChevronRight size={14} className={cx("mt-0.5 shrink-0 transition-transform", expanded && "rotate-90")} />
      {children}
    </div>
  );
}

function CountBadge({ text }: { text: string }) {
  return <span data-testid="count-badge" className="shrink-0 rounded-full bg-slate-100 px-2 py-0.5 text-xs font-medium text-slate-600 dark:bg-slate-700 dark:text-slate-200">{text}</span>;
}

function Chips({ items }: { items: string[] }) {
  return (
    <div className="flex flex-wrap gap-1 pl-5">
      {items.map((c, i) => (
        <span key={`${c}-${i}`} className="rounded bg-slate-100 px-1.5 py-0.5 text-xs text-slate-700 dark:bg-slate-700 dark:text-slate-200">
          {c}
        </span>
      ))}
    </div>
  );
}

function ClearButton({ clearing, onClear }: { clearing: boolean; onClear: () => void }) {
  return (
    <button type="button" disabled={clearing} onClick={onClear} className="shrink-0 text-xs font-medium text-red-600 hover:underline disabled:cursor-wait disabled:opacity-60 dark:text-red-400">
      {clearing ? "Clearing..." : "Clear"}
    </button>
  );
}

function StoredDataRow({ label, description, badge, clearing, onClear, loadDetails }: { label: string; description: string; badge: string; clearing: boolean; onClear: () => void; loadDetails?: () => Promise<string[]> }) {
  const [expanded, setExpanded] = useState(false);
  const [details, setDetails] = useState<string[] | null>(null);
  const [loadingDetails, setLoadingDetails] = useState(false);
  const toggle = () => {
    const next = !expanded;
    setExpanded(next);
    if (next && details === null && loadDetails && !loadingDetails) {
      setLoadingDetails(true);
      loadDetails()
        .then((d) => setDetails(d), () => setDetails([]))
        .finally(() => setLoadingDetails(false));
    }
  };
  const texts = (
    <div className="min-w-0">
      <div className="text-sm font-medium">{label}</div>
      <div className="text-xs text-slate-500 dark:text-slate-400">{description}</div>
    </div>
  );
  return (
    <div data-stored-row={label} className="flex flex-col gap-2 rounded-md border border-slate-200 px-3 py-2 dark:border-slate-700">
      <div className="flex items-start gap-2">
        {loadDetails ? (
          <Expander expanded={expanded} onToggle={toggle}>
            {texts}
          </Expander>
        ) : (
          <div className="min-w-0 flex-1 pl-5">{texts}</div>
        )}
        <CountBadge text={badge} />
        <ClearButton clearing={clearing} onClear={onClear} />
      </div>
      {expanded && (loadingDetails ? <p className="pl-5 text-xs text-slate-500">Loading...</p> : details && details.length === 0 ? <p className="pl-5 text-xs text-slate-500">No items found</p> : details && <Chips items={details} />)}
    </div>
  );
}

function TableInfoCacheRow({ entries, onCleared }: { entries: CacheEntryStats[]; onCleared: () => void }) {
  const [expanded, setExpanded] = useState(false);
  const [clearing, setClearing] = useState(false);
  const clear = async () => {
    setClearing(true);
    try {
      await clearTableCache();
      onCleared();
    } catch (e) {
      console.error("Failed to clear table cache:", e);
    }
    setClearing(false);
  };
  return (
    <div data-stored-row="Table Info Cache" className="flex flex-col gap-2 rounded-md border border-slate-200 px-3 py-2 dark:border-slate-700">
      <div className="flex items-start gap-2">
        <Expander expanded={expanded} onToggle={() => setExpanded((e) => !e)}>
          <div className="min-w-0">
            <div className="text-sm font-medium">Table Info Cache</div>
            <div className="text-xs text-slate-500 dark:text-slate-400">In-memory cache of DescribeTable results. Cleared on app restart.</div>
          </div>
        </Expander>
        <CountBadge text={cacheBadgeText(entries)} />
        <ClearButton clearing={clearing} onClear={() => void clear()} />
      </div>
      {expanded && (
        <div className="flex flex-wrap gap-1 pl-5">
          {entries.map((e) => (
            <span key={e.tableName} title={`${sizeText(e.approxBytes)} · ${ageText(e.ageSeconds)}`} className="rounded bg-slate-100 px-1.5 py-0.5 text-xs dark:bg-slate-700">
              {e.tableName}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

