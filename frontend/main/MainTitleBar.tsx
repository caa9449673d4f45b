// The main window's title bar: report, connection, tabs, groups, watches, history, settings.
import type { ReactNode } from "react";
import { Bug, Eye, History, Settings } from "lucide-react";
import type { TableInfo } from "../shared/commands";
import { IconButton, TableTabStrip } from "../shared/controls";
import { ConnectionSelector } from "./ConnectionSelector";
import { profileLabel, type ProfileInfo } from "../shared/connections";
import { TabGroupSaveControl } from "./TabGroupSaveControl";
import type { OpenTab } from "./useOpenTabs";

export interface MainTitleBarProps {
  profile: string | null;
  availableProfiles: string[];
  profileInfoMap: Record<string, ProfileInfo>;
  onProfileChange: (profile: string) => void;
  onAddConnection?: () => void;
  tabs: OpenTab[];
  activeTabId: string | null;
  onSelectTab: (id: string) => void;
  onCloseTab: (id: string) => void;
  activeTableInfo: TableInfo | null;
  showTableInfo: boolean;
  onToggleTableInfo: () => void;
  onRefetchTableInfo: () => void;
  isRefetching: boolean;
  saveGroup: (name: string, tables: string[]) => void;
  onToggleWatches: () => void;
  activeWatchCount: number;
  onToggleHistory: () => void;
  onOpenSettings: () => void;
  onOpenReport: () => void;
  /** Where the connection selector's neighbours may add their own controls. */
  extra?: ReactNode;
}

export function MainTitleBar(p: MainTitleBarProps) {
  return (
    <header data-testid="title-bar" className="flex h-[38px] shrink-0 items-center gap-2 border-b border-slate-200 bg-slate-50 px-2 dark:border-slate-700 dark:bg-slate-800/80">
      <IconButton size="sm" icon={<Bug size={14} />} aria-label="Report a bug or request a feature" onClick={p.onOpenReport} />
      <ConnectionSelector profile={p.profile} availableProfiles={p.availableProfiles} profileInfoMap={p.profileInfoMap} onProfileChange={p.onProfileChange} onAddConnection={p.onAddConnection} />
      <TableTabStrip
        tabs={p.tabs.map((t) => ({ ...t, connection: profileLabel(t.profile ?? p.profile ?? "", p.profileInfoMap) }))}
        activeTabId={p.activeTabId}
        onSelect={p.onSelectTab}
        onClose={p.onCloseTab}
        activeTableInfo={p.activeTableInfo}
        showTableInfo={p.showTableInfo}
        onToggleTableInfo={p.onToggleTableInfo}
        onRefetchTableInfo={p.onRefetchTableInfo}
        isRefetching={p.isRefetching}
      />
      {p.extra}
      <TabGroupSaveControl tabs={p.tabs} saveGroup={p.saveGroup} />
      <IconButton variant="borderless" icon={<Eye size={16} />} aria-label="Active watches" onClick={p.onToggleWatches}>
        {p.activeWatchCount > 0 && (
          <span className="absolute -right-0.5 -top-0.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-teal-600 px-1 text-[10px] font-semibold leading-none text-white">{p.activeWatchCount}</span>
        )}
      </IconButton>
      <IconButton variant="borderless" icon={<History size={16} />} aria-label="Operation history" onClick={p.onToggleHistory} />
      <IconButton variant="borderless" icon={<Settings size={16} />} aria-label="Settings" onClick={p.onOpenSettings} />
    </header>
  );
}
