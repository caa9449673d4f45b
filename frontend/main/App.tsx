// The main window: title bar, resizable sidebar with the tables list, and the table view.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { emit } from "../shared/bridge";
import { clearTableCache, pauseWatchesForProfile } from "../shared/commands";
import { useEvent } from "../shared/events";
import { useExternalLinkRelay } from "../shared/links";
import { useSettingsContext } from "../shared/settings";
import { usageTelemetry } from "../shared/telemetry";
import { useThemeContext } from "../shared/theme";
import { useStoredValue } from "../shared/useStoredValue";
import { focusWindow, openTableWindow, type TableViewSnapshot } from "../shared/windows";
import { NOTIFICATION_ACTION_EVENT, watchNotificationTable } from "../table/watches";
import { SingleTableView } from "../table/SingleTableView";
import { StagedDocumentsPanel } from "../table/StagedDocumentsPanel";
import { usePendingDocumentsWithSync } from "../table/usePendingDocuments";
import { refusalKey, useStagedDocumentWrites } from "../table/useStagedDocumentWrites";
import { EMPTY_STATUS, type TableViewHandle, type TableViewStatus } from "../table/types";
import { MainTitleBar } from "./MainTitleBar";
import { prefetchTableDescription, useRecentTablesPrefetch } from "./prefetch";
import { TablesList, type TablesListHandle } from "./TablesList";
import { useAwsProfile } from "./useAwsProfile";
import { isSsoProfile, LOCAL_DB_PREFIX, LOCAL_PREFIX } from "../shared/connections";
import { useKeyboardShortcuts } from "./useKeyboardShortcuts";
import { useOpenTabs, useTabGroups } from "./useOpenTabs";
import { useRecentTables } from "./useRecentTables";
import { AddConnectionDialog } from "./AddConnectionDialog";
import { ConnectionHubProvider } from "./ConnectionHub";
import { AssistantAccessPane } from "./McpPane";
import { SettingsDialog } from "./SettingsDialog";
import { isUnconfiguredDefault, MainWindowLocalDatabaseDialog, NoProfileScreen } from "./NoProfileScreen";
import { useSsoLogin } from "./useSsoLogin";
import { ReportDialog } from "./ReportDialog";
import { StartupNotices } from "./StartupNotices";
import { StartupOverlay } from "./TelemetryConsent";
import { UpdateBadge, UpdateDialog } from "./UpdateDialog";
import { useUpdateState } from "./useUpdateState";

export const SIDEBAR_KEY = "sidebarWidth";
export const SIDEBAR_DEFAULT = 220;
export const SIDEBAR_MIN = 160;
export const SIDEBAR_MAX = 480;
export const NO_TABLE_TEXT = "Select a table to start working with documents.";

let launchSent = false;

export function App() {
  const { settings, hydrated, scan, updateSettings } = useSettingsContext();
  const { theme } = useThemeContext();
  const aws = useAwsProfile();
  const profile = aws.profile;
  const sso = useSsoLogin(profile, aws.profileInfoMap);
  // Until the status of a sign-on profile is known, its tables wait.
  const ssoBlocking = !!profile && isSsoProfile(aws.profileInfoMap[profile]) && (sso.profile !== profile || sso.state === "checking" || sso.needsLogin);
  const [addConnectionOpen, setAddConnectionOpen] = useState(false);
  const [newLocalDbOpen, setNewLocalDbOpen] = useState(false);
  const [tablesFailed, setTablesFailed] = useState(false);
  const noProfile = isUnconfiguredDefault(profile, aws.profileInfoMap);
  const tabs = useOpenTabs(profile);
  const groups = useTabGroups(profile, tabs.openTab);
  const recent = useRecentTables(profile, settings.maxRecentTables);
  useRecentTablesPrefetch(profile, recent.recentTables, settings.tableCacheTtlMinutes * 60_000);
  const [sidebarWidth, setSidebarWidth] = useStoredValue<number>(SIDEBAR_KEY, SIDEBAR_DEFAULT);
  const [status, setStatus] = useState<TableViewStatus>(EMPTY_STATUS);
  const [spotlight, setSpotlight] = useState(false);
  const [viewingStaged, setViewingStaged] = useState(false);
  const [stagedReturnTable, setStagedReturnTable] = useState<string | null>(null);
  const [isHistoryOpen, setHistoryOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState<{ section?: string; field?: string } | null>(null);
  const [reportOpen, setReportOpen] = useState(false);
  const update = useUpdateState();
  const [updateDialogOpen, setUpdateDialogOpen] = useState(false);
  const [pendingSnapshot, setPendingSnapshot] = useState<TableViewSnapshot | null>(null);
  const [refetching, setRefetching] = useState(false);
  const tablesList = useRef<TablesListHandle>(null);
  const tableView = useRef<TableViewHandle>(null);
  const clearingSwitch = useRef(false);
  const recordedInfo = useRef<unknown>(null);
  const restored = useRef(false);
  const activeTableName = tabs.activeTableName;
  const pending = usePendingDocumentsWithSync(profile);
  useExternalLinkRelay();
  const writes = useStagedDocumentWrites({
    pending,
    profile,
    tableName: activeTableName,
    tableInfo: status.tableInfo && status.tableInfo.name === activeTableName ? status.tableInfo : null,
    updateItem: (predicate, item) => tableView.current?.updateItem(predicate, item),
    removeItem: (predicate) => tableView.current?.removeItem(predicate),
  });


  useEffect(() => {
    if (launchSent) return;
    launchSent = true;
    usageTelemetry.trackLaunch();
  }, []);

  // Tabs come back once per start, during the first load of the connection, when asked to.
  useEffect(() => {
    if (restored.current || !profile || !aws.isInitialLoad || !hydrated) return;
    if (!settings.reopenTablesOnStartup) return;
    restored.current = true;
    void tabs.restore(profile);
  }, [profile, aws.isInitialLoad, hydrated, settings.reopenTablesOnStartup, tabs.restore]);

  // A switch empties the tabs without writing and forgets every cached description.
  const previousProfile = useRef<string | null>(null);
  useEffect(() => {
    const before = previousProfile.current;
    previousProfile.current = profile;
    if (before === null || profile === null || before === profile || aws.isInitialLoad) return;
    clearingSwitch.current = true;
    tabs.clearAll();
    clearTableCache()
      .catch((e) => console.error("Failed to clear table cache:", e))
      .finally(() => (clearingSwitch.current = false));
  }, [profile, aws.isInitialLoad, tabs.clearAll]);

  const changeProfile = useCallback(
    async (next: string) => {
      usageTelemetry.trackUsage(next.startsWith(LOCAL_PREFIX) ? "connect_custom_connection" : "profile_switch");
      const left = profile;
      // Table windows follow only a connection the main window has really taken: a store that
      // fails leaves everything on the previous connection, its watches running.
      try {
        await aws.setProfile(next);
      } catch {
        return;
      }
      if (left) pauseWatchesForProfile(left).catch((e) => console.error("Failed to pause watches for profile:", e));
      emit("profile-changed", next).catch((e) => console.error("Failed to broadcast profile change:", e));
    },
    [profile, aws.setProfile],
  );

  const onContextChange = useCallback((s: TableViewStatus) => setStatus(s), []);

  // A table becomes recent once its description has loaded in the active tab.
  useEffect(() => {
    const info = status.tableInfo;
    if (!info || info === recordedInfo.current) return;
    if (!activeTableName || info.name !== activeTableName || clearingSwitch.current || !profile) return;
    recordedInfo.current = info;
    recent.addRecentTable(info.name).catch((e) => console.error("Failed to update recent tables:", e));
  }, [status.tableInfo, activeTableName, profile, recent.addRecentTable]);

  const hideStaged = () => setViewingStaged(false);

  const onTableSelect = useCallback(
    (name: string) => {
      usageTelemetry.trackUsage("table_switch", { source: "sidebar" });
      tabs.openTab(name);
      setViewingStaged(false);
    },
    [tabs.openTab],
  );

  const onSelectTab = (id: string) => {
    if (id === tabs.activeTabId) return;
    usageTelemetry.trackUsage("table_switch", { source: "tab" });
    tabs.switchTab(id);
  };

  const activeRef = useRef({ activeTableName, activeTabId: tabs.activeTabId });
  activeRef.current = { activeTableName, activeTabId: tabs.activeTabId };
  const onTablesChange = useCallback(
    (names: string[]) => {
      const { activeTableName: active, activeTabId } = activeRef.current;
      if (active && activeTabId && !names.includes(active)) tabs.closeTab(activeTabId);
      recent.pruneToExisting(names).catch((e) => console.error("Failed to prune recent tables:", e));
    },
    [tabs.closeTab, recent.pruneToExisting],
  );

  const onTableOpenInWindow = useCallback(
    (name: string) => {
      usageTelemetry.trackUsage("open_table_window");
      const capture = name === activeRef.current.activeTableName ? () => tableView.current?.captureState() ?? null : undefined;
      openTableWindow(name, profile, { captureSnapshot: capture }).catch((e) => console.error("[App] Failed to open table window:", e));
    },
    [profile],
  );

  const onOpenInNewWindow = useCallback(
    (table: string, replayParams?: unknown) => {
      openTableWindow(table, profile, { replayParams }).catch((e) => console.error("[App] Failed to open table window:", e));
    },
    [profile],
  );

  const onReplayInOtherTable = useCallback(
    (table: string, query: unknown) => {
      setPendingSnapshot({ query, scan: null, searchTerm: null, mappingFn: null });
      tabs.openTab(table);
    },
    [tabs.openTab],
  );

  // A click on a watch notification brings that table's tab forward with its watches.
  useEvent(NOTIFICATION_ACTION_EVENT, (payload) => {
    const table = watchNotificationTable(payload);
    if (table === null) return;
    tabs.openTab(table);
    setViewingStaged(false);
    focusWindow().catch(() => {});
    // The view shows the table once the tab is active; the sidebar opens with it.
    setTimeout(() => tableView.current?.openWatchSidebar(), 0);
  });

  const openSettings = useCallback((section?: string, field?: string) => {
    usageTelemetry.trackUsage("settings_open");
    setSettingsOpen({ section, field });
  }, []);
  useEvent("open-settings", () => openSettings());
  const closeSettings = useCallback(() => {
    setSettingsOpen(null);
    // A database created or set to Native in the dialog becomes a connection of the selector.
    void aws.localDatabases.refresh();
  }, [aws.localDatabases.refresh]);
  const onDataCleared = useCallback(
    (dataType: string) => {
      if (dataType === "recentTables") void recent.reload();
      else if (dataType === "columnSets") tableView.current?.reloadColumnSets();
      else if (dataType === "pendingDocuments") void pending.refresh();
    },
    [recent.reload, pending.refresh],
  );

  const toggleHistory = () =>
    setHistoryOpen((open) => {
      if (!open) usageTelemetry.trackUsage("history_open");
      return !open;
    });

  const onViewStaged = () => {
    if (viewingStaged) {
      setViewingStaged(false);
      if (stagedReturnTable) tabs.openTab(stagedReturnTable);
    } else {
      setStagedReturnTable(activeTableName);
      setViewingStaged(true);
    }
  };

  const refetch = async () => {
    if (refetching) return;
    setRefetching(true);
    try {
      await tableView.current?.refetchTableInfo();
    } finally {
      setRefetching(false);
    }
  };

  useKeyboardShortcuts({
    tablesList: () => tablesList.current,
    isModalOpen: status.isDeleteModalOpen,
    isEditorWindowOpen: status.isEditorWindowOpen,
    isColumnManagerOpen: status.isColumnManagerOpen,
    showCreateItem: status.showCreateItem,
    showTableInfo: status.showTableInfo,
    closeColumnManager: () => tableView.current?.closeColumnManager(),
    closeCreateItem: () => tableView.current?.closeCreateItem(),
    closeTableInfoPanel: () => tableView.current?.closeTableInfoPanel(),
    setSpotlight,
    deleteSelected: () => tableView.current?.deleteSelected(),
    clearSelection: () => tableView.current?.clearSelection(),
    openResultsSearch: () => tableView.current?.openSearch(),
    openSettings: () => openSettings(),
    tabs: tabs.tabs,
    switchTab: tabs.switchTab,
  });

  // Dragging the sidebar's edge: every change is stored, within 160 to 480 px.
  const startResize = (e: ReactMouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = sidebarWidth;
    const body = document.body.style;
    const before = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (m: MouseEvent) => setSidebarWidth(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, w0 + m.clientX - x0)));
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      body.cursor = before.cursor;
      body.userSelect = before.userSelect;
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  return (
    <div className="flex h-screen flex-col overflow-hidden">
      {spotlight && <div data-testid="spotlight" aria-hidden className="pointer-events-none fixed inset-0 z-50 bg-slate-900/30 dark:bg-black/50" />}
      <MainTitleBar
        profile={profile}
        availableProfiles={aws.availableProfiles}
        profileInfoMap={aws.profileInfoMap}
        onProfileChange={(p) => void changeProfile(p)}
        onAddConnection={() => setAddConnectionOpen(true)}
        tabs={tabs.tabs}
        activeTabId={tabs.activeTabId}
        onSelectTab={onSelectTab}
        onCloseTab={tabs.closeTab}
        activeTableInfo={status.tableInfo && status.tableInfo.name === activeTableName ? status.tableInfo : null}
        showTableInfo={status.showTableInfo}
        onToggleTableInfo={() => tableView.current?.toggleTableInfo()}
        onRefetchTableInfo={() => void refetch()}
        isRefetching={refetching}
        saveGroup={groups.saveGroup}
        onToggleWatches={() => tableView.current?.toggleWatchSidebar()}
        activeWatchCount={status.activeWatchCount}
        onToggleHistory={toggleHistory}
        onOpenSettings={() => openSettings()}
        onOpenReport={() => setReportOpen(true)}
      />
      <div className="flex min-h-0 flex-1">
        <aside data-testid="sidebar" className="relative shrink-0 border-r border-slate-200 bg-slate-50 dark:border-slate-700 dark:bg-slate-800/60" style={{ width: sidebarWidth }}>
          <div className="h-full overflow-hidden">
            <TablesList
              ref={tablesList}
              selectedTable={activeTableName}
              onTableSelect={onTableSelect}
              recentDatabases={recent.recentTables}
              awsProfile={profile}
              ssoNeedsLogin={ssoBlocking}
              ssoState={sso.state}
              ssoUserCode={sso.userCode}
              ssoErrorMessage={sso.errorMessage}
              profileInfoMap={aws.profileInfoMap}
              onSsoStartLogin={() => void sso.startLogin()}
              onSsoCancelLogin={sso.cancelLogin}
              onSsoSignOut={() => void sso.signOut()}
              onTablesChange={onTablesChange}
              onRemoveRecentDatabase={(name) => recent.removeRecentTable(name).catch((e) => console.error("Failed to remove recent table:", e))}
              onTableOpenInWindow={onTableOpenInWindow}
              onTableHover={(name) => prefetchTableDescription(name, profile)}
              watchedTables={status.watchedTables}
              tableGroups={groups.groups}
              onOpenGroup={(id) => {
                groups.openGroup(id);
                hideStaged();
              }}
              onDeleteGroup={groups.deleteGroup}
              onRenameGroup={groups.renameGroup}
              noProfileConfigured={noProfile}
              onLoadFailed={setTablesFailed}
            />
          </div>
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label="Resize sidebar"
            data-testid="sidebar-handle"
            onMouseDown={startResize}
            className="absolute -right-1 top-0 z-10 h-full w-2 cursor-col-resize hover:bg-teal-500/30 active:bg-teal-500/50"
          />
        </aside>
        <main className="flex min-w-0 flex-1 flex-col">
          {/* The settings, problem report, add-connection and update dialogs open here. */}
          <ConnectionHubProvider availableProfiles={aws.availableProfiles} localConnections={aws.localConnections} active={settingsOpen !== null || newLocalDbOpen}>
            <SettingsDialog
              isOpen={settingsOpen !== null}
              onClose={closeSettings}
              initialTab={settingsOpen?.section}
              focusField={settingsOpen?.field}
              profile={profile}
              onDataCleared={onDataCleared}
              connections={aws.localConnections.connections}
              onCheckForUpdate={update.manualCheck}
              checkingForUpdate={update.checking}
              renderMcpPane={(showLocal) => <AssistantAccessPane showLocal={showLocal} />}
            />
            <MainWindowLocalDatabaseDialog
              isOpen={newLocalDbOpen}
              onClose={() => setNewLocalDbOpen(false)}
              onReady={(db) => void aws.localDatabases.refresh().then(() => changeProfile(LOCAL_DB_PREFIX + db.id))}
            />
          </ConnectionHubProvider>
          <AddConnectionDialog isOpen={addConnectionOpen} onClose={() => setAddConnectionOpen(false)} addConnection={aws.localConnections.addConnection} />
          <ReportDialog isOpen={reportOpen} onClose={() => setReportOpen(false)} />
          <UpdateBadge update={update} dialogOpen={updateDialogOpen} onOpen={() => setUpdateDialogOpen(true)} />
          <UpdateDialog update={update} isOpen={updateDialogOpen} onClose={() => setUpdateDialogOpen(false)} />
          <StartupOverlay />
          <StartupNotices />
          {status.error && (
            <div role="alert" data-testid="error-strip" className="shrink-0 break-words border-b border-red-200 bg-red-50 px-4 py-2 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/60 dark:text-red-300">
              {`Error: ${status.error}`}
            </div>
          )}
          {!activeTableName && !viewingStaged && noProfile && tablesFailed && (
            <NoProfileScreen
              endpoints={aws.localConnections.connections}
              isDetecting={aws.localConnections.isDetecting}
              onAddEndpoint={() => setAddConnectionOpen(true)}
              onConnectEndpoint={(c) => void changeProfile(LOCAL_PREFIX + c.endpoint)}
              onNewLocalDatabase={() => setNewLocalDbOpen(true)}
            />
          )}
          {!activeTableName && !viewingStaged && !(noProfile && tablesFailed) && <div className="flex flex-1 items-center justify-center text-sm text-slate-500 dark:text-slate-400">{NO_TABLE_TEXT}</div>}
          {viewingStaged && (
            <StagedDocumentsPanel
              pendingDocuments={pending.pendingDocuments}
              theme={theme === "dark" ? "dark" : "light"}
              onBack={onViewStaged}
              onWrite={(r) => void writes.handleWriteSingleDocument(r)}
              onUndo={writes.handleRemoveStagedDocument}
              onClearAll={() => void writes.handleClearAllStagedDocuments()}
              refusals={writes.refusals}
              refusalKey={refusalKey}
            />
          )}
          <SingleTableView
            ref={tableView}
            profile={profile}
            tableName={activeTableName ?? ""}
            hidden={viewingStaged}
            settings={settings}
            scanLimit={scan.scanLimit}
            onSkipHighLimitConfirmChange={(skip) => updateSettings({ skipHighLimitConfirm: skip })}
        onSkipExternalLinkConfirmChange={(skip) => updateSettings({ skipExternalLinkConfirm: skip })}
            theme={theme}
            pendingSnapshot={pendingSnapshot}
            onSnapshotConsumed={() => setPendingSnapshot(null)}
            onOpenSettings={openSettings}
            isHistoryOpen={isHistoryOpen}
            onHistoryOpenChange={setHistoryOpen}
            onOpenInNewWindow={onOpenInNewWindow}
            onReplayInOtherTable={onReplayInOtherTable}
            pending={pending}
            onViewStaged={onViewStaged}
            onWriteStaged={() => void writes.handleWritePendingDocuments()}
            viewingStaged={viewingStaged}
            onContextChange={onContextChange}
            onWatchOnTableSwitchChange={(policy) => updateSettings({ watchOnTableSwitch: policy })}
          />
        </main>
      </div>
    </div>
  );
}
