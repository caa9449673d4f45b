// The table window's frame around the table view.
import { useCallback, useEffect, useState } from "react";
import { History } from "lucide-react";
import { emit } from "../shared/bridge";
import { IconButton } from "../shared/controls";
import { subscribe } from "../shared/events";
import { useSettingsContext } from "../shared/settings";
import { useThemeContext } from "../shared/theme";
import { ThemeToggleButton } from "../shared/ThemeToggleButton";
import { currentWindowLabel } from "../shared/bridge";
import { openTableWindow, tableWindowTitle, type TableViewSnapshot } from "../shared/windows";
import { listLocalDbs } from "../shared/connectionCommands";
import { LOCAL_DB_PREFIX, LOCAL_PREFIX, profileLabel, type ProfileInfo } from "../shared/connections";
import { SingleTableView } from "./SingleTableView";
import { EMPTY_STATUS, type TableViewStatus } from "./types";
import { usePendingDocumentsWithSync } from "./usePendingDocuments";

export const INITIALIZING_TEXT = "Initializing...";

interface InitPayload {
  tableName: string;
  profile: string | null;
  snapshot: TableViewSnapshot | null;
}

/**
 * The connection as the connection selector names it: a local database by its name (the id
 * until the list of local databases has answered), an endpoint by host and port, a cloud
 * profile by its name. Null without a connection.
 */
export function useConnectionLabel(profile: string | null): string | null {
  const [dbNames, setDbNames] = useState<Record<string, string>>({});
  const isLocalDb = !!profile?.startsWith(LOCAL_DB_PREFIX);
  useEffect(() => {
    if (!isLocalDb) return;
    let live = true;
    listLocalDbs().then(
      (dbs) => live && setDbNames(Object.fromEntries(dbs.map((d) => [LOCAL_DB_PREFIX + d.id, d.name]))),
      (e) => console.error("[TableWindow] Failed to list local databases:", e),
    );
    return () => {
      live = false;
    };
  }, [isLocalDb, profile]);
  if (!profile) return null;
  const info: Record<string, ProfileInfo> = {};
  if (dbNames[profile] !== undefined) info[profile] = { name: dbNames[profile], profileType: "localDb" };
  if (profile.startsWith(LOCAL_PREFIX)) info[profile] = { name: profile, profileType: "local", endpoint: profile.slice(LOCAL_PREFIX.length) };
  return profileLabel(profile, info);
}

export function TableWindow() {
  const { settings, scan, updateSettings } = useSettingsContext();
  const { theme } = useThemeContext();
  const [table, setTable] = useState<string | null>(null);
  const [profile, setProfile] = useState<string | null>(null);
  const [initialised, setInitialised] = useState(false);
  const [pendingSnapshot, setPendingSnapshot] = useState<TableViewSnapshot | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [status, setStatus] = useState<TableViewStatus>(EMPTY_STATUS);
  const pending = usePendingDocumentsWithSync(profile);
  const connection = useConnectionLabel(profile);

  // The shell titles the window after its page, so the title follows a connection switch.
  useEffect(() => {
    if (table !== null) document.title = tableWindowTitle(table, connection);
  }, [table, connection]);

  useEffect(() => {
    const query = new URLSearchParams(window.location.search);
    const name = query.get("table");
    if (name !== null) {
      setTable(name);
      setProfile(query.get("profile"));
      setInitialised(true);
    }
    // Listen first, then say so: the opener sends the snapshot only after the ready.
    const releases: (() => void)[] = [];
    let listening = 0;
    const ready = () => {
      listening += 1;
      if (listening === 3) {
        let label: string;
        try {
          label = currentWindowLabel();
        } catch {
          return;
        }
        emit("table-window-ready", label).catch(() => {});
      }
    };
    releases.push(subscribe<InitPayload>("init-table-window", (e) => e.payload?.snapshot && setPendingSnapshot(e.payload.snapshot), ready));
    releases.push(subscribe<string>("profile-changed", (e) => typeof e.payload === "string" && setProfile(e.payload), ready));
    releases.push(subscribe<TableViewSnapshot>("replay-query", (e) => setPendingSnapshot(e.payload), ready));
    return () => releases.forEach((r) => r());
  }, []);

  const openInWindow = useCallback(
    (t: string, replayParams?: unknown) => {
      openTableWindow(t, profile, { replayParams }).catch((e) => console.error("[TableWindow] Failed to open table window:", e));
    },
    [profile],
  );

  if (!initialised || table === null) {
    return <main className="flex h-screen items-center justify-center text-slate-500 dark:text-slate-400">{INITIALIZING_TEXT}</main>;
  }
  const stats = status.capacityStats;
  const showCapacity = !!stats && (stats.totalRcu > 0 || stats.totalWcu > 0);
  return (
    <main className="flex h-screen flex-col">
      <header className="flex shrink-0 items-center gap-3 border-b border-slate-200 bg-slate-50 px-4 py-1.5 dark:border-slate-700 dark:bg-slate-800/80">
        <span data-testid="table-window-title" className="min-w-0 truncate font-semibold">{table}</span>
        {showCapacity && (
          <span className="flex shrink-0 gap-2 text-xs tabular-nums">
            <span className="text-sky-600 dark:text-sky-400">{`${stats.totalRcu.toFixed(1)} RCU`}</span>
            <span className="text-amber-600 dark:text-amber-400">{`${stats.totalWcu.toFixed(1)} WCU`}</span>
          </span>
        )}
        <span className="flex-1" />
        <IconButton variant="borderless" icon={<History size={16} />} aria-label="Operation history" onClick={() => setHistoryOpen((o) => !o)} />
        <ThemeToggleButton />
      </header>
      {status.error && (
        <div role="alert" className="shrink-0 break-words border-b border-red-200 bg-red-50 px-4 py-2 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/60 dark:text-red-300">
          {`Error: ${status.error}`}
        </div>
      )}
      <SingleTableView
        profile={profile}
        tableName={table}
        settings={settings}
        scanLimit={scan.scanLimit}
        onSkipHighLimitConfirmChange={(skip) => updateSettings({ skipHighLimitConfirm: skip })}
        onSkipExternalLinkConfirmChange={(skip) => updateSettings({ skipExternalLinkConfirm: skip })}
        theme={theme}
        pending={pending}
        pendingSnapshot={pendingSnapshot}
        onSnapshotConsumed={() => setPendingSnapshot(null)}
        onOpenSettings={() => emit("open-settings").catch(() => {})}
        isHistoryOpen={historyOpen}
        onHistoryOpenChange={setHistoryOpen}
        onOpenInNewWindow={openInWindow}
        onReplayInOtherTable={(t, query) => openInWindow(t, query)}
        onContextChange={setStatus}
      />
    </main>
  );
}
