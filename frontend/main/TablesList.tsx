// The tables of the current connection, with its recent tables and saved groups, in the sidebar.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDownAZ, ArrowUpAZ, ChevronDown, ExternalLink, Eye, Layers, Trash2, X } from "lucide-react";
import { errorText } from "../shared/bridge";
import { NO_PROFILE_SIDEBAR_TEXT } from "./NoProfileScreen";
import { listTables } from "../shared/commands";
import { Badge, Button, cx, IconButton, Modal } from "../shared/controls";
import { hasMod, isMacPlatform } from "../shared/platform";
import { useWindowKeys } from "../shared/useWindowKeys";
import { prefetchTableDescriptions } from "./prefetch";
import { SsoCodeOverlay, SsoStatusCard, type SsoState } from "./SsoStatusCard";
import { detectStageTag, STAGE_RANK, stageOf, type Stage, type StageTag } from "./stageTag";
import { isSsoProfile, type ProfileInfo } from "../shared/connections";
import type { TableGroup } from "./useOpenTabs";
import { useTablePreferences, type TablePreferences } from "./useTablePreferences";

export const ROW_HEIGHT_PX = 32;
export const OVERSCAN_ROWS = 15;
const VISIBLE_PREFETCH_MARGIN = 10;
const SEARCH_PREFETCH_COUNT = 25;
const SEARCH_PREFETCH_DELAY_MS = 150;
const HOVER_DELAY_MS = 50;
const TOOLTIP_DELAY_MS = 1000;
/** After a tooltip hides, the next row entered within this time shows its own at once. */
const TOOLTIP_WARM_MS = 300;
const GROUP_PREVIEW_DELAY_MS = 500;
const SPOTLIGHT_MS = 500;

const STAGE_LABEL: Record<Stage, string> = { prod: "Prod", staging: "Stage", dev: "Dev", none: "Other" };
const CHIP_ON: Record<Stage, string> = {
  prod: "border-red-500 bg-red-500 text-white",
  staging: "border-amber-500 bg-amber-500 text-white",
  dev: "border-green-600 bg-green-600 text-white",
  none: "border-slate-500 bg-slate-500 text-white",
};

export type TablesListRow =
  | { kind: "header"; label: string; collapsible: boolean; collapsed: boolean }
  | { kind: "item"; name: string; recent: boolean }
  | { kind: "divider" };

export const rowKey = (r: TablesListRow) => (r.kind === "divider" ? "__divider__" : r.kind === "header" ? `__header__${r.label}` : r.recent ? `recent:${r.name}` : r.name);

const collator = new Intl.Collator(undefined);

export function sortTables(names: string[], prefs: TablePreferences, tags: Map<string, StageTag | null>): string[] {
  const out = [...names];
  if (prefs.sortBy === "alpha") {
    out.sort((a, b) => collator.compare(a, b));
    if (prefs.sortDirection === "desc") out.reverse();
  } else {
    const dir = prefs.sortDirection === "asc" ? 1 : -1;
    out.sort((a, b) => dir * (STAGE_RANK[stageOf(tags.get(a) ?? null)] - STAGE_RANK[stageOf(tags.get(b) ?? null)]) || collator.compare(a, b));
  }
  return out;
}

export interface TablesListHandle {
  focusSearch: () => void;
  refreshTables: () => void;
  navigateUp: () => void;
  navigateDown: () => void;
}

export interface TablesListProps {
  selectedTable: string | null;
  onTableSelect: (name: string) => void;
  recentDatabases: string[];
  awsProfile: string | null;
  ssoNeedsLogin: boolean;
  ssoState: SsoState;
  ssoUserCode: string | null;
  ssoErrorMessage: string | null;
  profileInfoMap: Record<string, ProfileInfo>;
  onSsoStartLogin: () => void;
  onSsoCancelLogin: () => void;
  onSsoSignOut: () => void;
  onTablesChange: (names: string[]) => void;
  onRemoveRecentDatabase: (name: string) => void;
  onTableOpenInWindow?: (name: string) => void;
  onTableHover: (name: string) => void;
  watchedTables: Set<string>;
  tableGroups: TableGroup[];
  onOpenGroup: (id: string) => void;
  onDeleteGroup: (id: string) => void;
  onRenameGroup: (id: string, name: string) => void;
  /** The connection is the stand-in "default" of a machine without AWS files: a failure is told in plain words. */
  noProfileConfigured?: boolean;
  /** Told after every load whether it failed. */
  onLoadFailed?: (failed: boolean) => void;
}

export const TablesList = forwardRef<TablesListHandle, TablesListProps>(function TablesList(props, ref) {
  const { selectedTable, onTableSelect, recentDatabases, awsProfile, ssoNeedsLogin, profileInfoMap, onTablesChange, onTableOpenInWindow, onTableHover, watchedTables, tableGroups } = props;
  const [tables, setTables] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [recentCollapsed, setRecentCollapsed] = useState(false);
  const [groupsCollapsed, setGroupsCollapsed] = useState(false);
  const [modHeld, setModHeld] = useState(false);
  const [hovered, setHovered] = useState<string | null>(null);
  const [tooltip, setTooltip] = useState<{ name: string; x: number; y: number } | null>(null);
  const [spotlight, setSpotlight] = useState<DOMRect | null>(null);
  const loadNumber = useRef(0);
  const lastProfile = useRef<string | null>(null);
  const cursor = useRef<number | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tooltipTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tooltipWarmUntil = useRef(0);
  const latestOnTablesChange = useRef(onTablesChange);
  latestOnTablesChange.current = onTablesChange;
  const latestOnLoadFailed = useRef(props.onLoadFailed);
  latestOnLoadFailed.current = props.onLoadFailed;
  const { preferences, isStageActive, toggleStageFilter, toggleSortBy, toggleSortDirection } = useTablePreferences(awsProfile);
  const canOpenInWindow = !!onTableOpenInWindow;

  const loadTables = useCallback(async () => {
    console.log("[TablesList] loadTables called with profile:", awsProfile);
    if (!awsProfile) {
      console.log("[TablesList] Skipping loadTables - awsProfile not yet loaded from storage");
      return;
    }
    const n = ++loadNumber.current;
    if (ssoNeedsLogin) {
      console.log("[TablesList] Skipping loadTables - SSO login required");
      setError(null);
      setLoading(false);
      if (lastProfile.current !== awsProfile) setTables([]);
      lastProfile.current = awsProfile;
      return;
    }
    lastProfile.current = awsProfile;
    setLoading(true);
    setError(null);
    setTables([]);
    try {
      const names = await listTables(awsProfile);
      if (n !== loadNumber.current) return;
      setTables(names);
      latestOnTablesChange.current(names);
      latestOnLoadFailed.current?.(false);
    } catch (e) {
      if (n !== loadNumber.current) return;
      setError(errorText(e));
      latestOnLoadFailed.current?.(true);
    } finally {
      if (n === loadNumber.current) setLoading(false);
    }
  }, [awsProfile, ssoNeedsLogin]);

  useEffect(() => {
    void loadTables();
  }, [loadTables]);

  // Stage tags once per change of the names.
  const tags = useMemo(() => {
    const m = new Map<string, StageTag | null>();
    for (const n of tables) m.set(n, detectStageTag(n));
    for (const n of recentDatabases) if (!m.has(n)) m.set(n, detectStageTag(n));
    return m;
  }, [tables, recentDatabases]);

  const filterActive = preferences.stageFilters.length < 4;
  const lowerSearch = search.toLowerCase();
  const passes = useCallback(
    (name: string) => name.toLowerCase().includes(lowerSearch) && (!filterActive || preferences.stageFilters.includes(stageOf(tags.get(name) ?? null))),
    [lowerSearch, filterActive, preferences.stageFilters, tags],
  );
  const recentShown = useMemo(() => sortTables(recentDatabases.filter(passes), preferences, tags), [recentDatabases, passes, preferences, tags]);
  const allShown = useMemo(() => sortTables(tables.filter(passes), preferences, tags), [tables, passes, preferences, tags]);
  const presentStages = useMemo(() => {
    const s = new Set<Stage>();
    for (const n of [...tables, ...recentDatabases]) s.add(stageOf(tags.get(n) ?? null));
    return (["prod", "staging", "dev", "none"] as Stage[]).filter((x) => s.has(x));
  }, [tables, recentDatabases, tags]);
  const groupsShown = useMemo(
    () => tableGroups.filter((g) => g.name.toLowerCase().includes(lowerSearch) || g.tables.some((t) => t.toLowerCase().includes(lowerSearch))),
    [tableGroups, lowerSearch],
  );

  const rows = useMemo(() => {
    const out: TablesListRow[] = [];
    if (recentShown.length > 0) {
      out.push({ kind: "header", label: "Recent", collapsible: true, collapsed: recentCollapsed });
      if (!recentCollapsed) for (const name of recentShown) out.push({ kind: "item", name, recent: true });
    }
    if (recentShown.length > 0 && allShown.length > 0) out.push({ kind: "divider" });
    if (allShown.length > 0) {
      out.push({ kind: "header", label: "All Tables", collapsible: false, collapsed: false });
      for (const name of allShown) out.push({ kind: "item", name, recent: false });
    }
    return out;
  }, [recentShown, allShown, recentCollapsed]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT_PX,
    overscan: OVERSCAN_ROWS,
    getItemKey: (i) => rowKey(rows[i]),
  });

  // Visible rows, 10 rows either side, as one batch whenever the set changes.
  const lastVisibleBatch = useRef("");
  const range = virtualizer.range;
  useEffect(() => {
    if (!range || rows.length === 0) return;
    const from = Math.max(0, range.startIndex - VISIBLE_PREFETCH_MARGIN);
    const to = Math.min(rows.length - 1, range.endIndex + VISIBLE_PREFETCH_MARGIN);
    const names: string[] = [];
    for (let i = from; i <= to; i++) {
      const r = rows[i];
      if (r.kind === "item") names.push(r.name);
    }
    const joined = names.join(",");
    if (joined === lastVisibleBatch.current || names.length === 0) return;
    lastVisibleBatch.current = joined;
    prefetchTableDescriptions(names, awsProfile);
  }, [range?.startIndex, range?.endIndex, rows, awsProfile]);

  // The first 25 matches of a search, after 150 ms of quiet, each once per search.
  const searchPrefetched = useRef(new Set<string>());
  useEffect(() => {
    if (search === "") {
      searchPrefetched.current = new Set();
      return;
    }
    const timer = setTimeout(() => {
      const todo = allShown.filter((n) => !searchPrefetched.current.has(n)).slice(0, SEARCH_PREFETCH_COUNT);
      if (todo.length === 0) return;
      todo.forEach((n) => searchPrefetched.current.add(n));
      prefetchTableDescriptions(todo, awsProfile);
    }, SEARCH_PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, allShown, awsProfile]);

  // The modifier that opens a table in its own window.
  useWindowKeys(!!canOpenInWindow, {
    down: (e) => hasMod(e) && setModHeld(true),
    up: (e) => !hasMod(e) && setModHeld(false),
    blur: () => setModHeld(false),
  });

  useEffect(
    () => () => {
      if (hoverTimer.current) clearTimeout(hoverTimer.current);
      if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
    },
    [],
  );

  const activate = (name: string, mod: boolean) => {
    if (mod && onTableOpenInWindow) onTableOpenInWindow(name);
    else onTableSelect(name);
  };

  const navigation = useMemo(() => [...recentShown, ...allShown], [recentShown, allShown]);
  const scrollToTable = (name: string) => {
    const i = rows.findIndex((r) => r.kind === "item" && r.name === name);
    if (i >= 0) virtualizer.scrollToIndex(i, { align: "auto" });
  };
  const step = (dir: 1 | -1) => {
    if (navigation.length === 0) return;
    let start: number | null = cursor.current;
    if (start !== null && start >= navigation.length) start = navigation.length;
    if (start === null && selectedTable) {
      const i = navigation.indexOf(selectedTable);
      start = i >= 0 ? i : null;
    }
    let next: number;
    if (dir === -1) next = start === null || start === 0 ? navigation.length - 1 : Math.min(start, navigation.length) - 1;
    else next = start === null ? 0 : start >= navigation.length - 1 ? 0 : start + 1;
    cursor.current = next;
    onTableSelect(navigation[next]);
    scrollToTable(navigation[next]);
  };

  useImperativeHandle(ref, () => ({
    focusSearch: () => {
      const el = searchField.current;
      if (!el) return;
      el.focus();
      setSpotlight(el.getBoundingClientRect());
      setTimeout(() => setSpotlight(null), SPOTLIGHT_MS);
    },
    refreshTables: () => void loadTables(),
    navigateUp: () => step(-1),
    navigateDown: () => step(1),
  }));

  const enterRow = (name: string, target: HTMLElement) => {
    setHovered(name);
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = setTimeout(() => onTableHover(name), HOVER_DELAY_MS);
    const place = () => {
      const r = target.getBoundingClientRect();
      setTooltip({ name, x: r.right + 8, y: r.top + r.height / 2 });
    };
    if (tooltip || Date.now() < tooltipWarmUntil.current) place();
    else {
      if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
      tooltipTimer.current = setTimeout(() => target.isConnected && place(), TOOLTIP_DELAY_MS);
    }
  };
  // The tooltip belongs to the row under the pointer: leaving the row hides it.
  const leaveRow = () => {
    setHovered(null);
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
    if (tooltip) tooltipWarmUntil.current = Date.now() + TOOLTIP_WARM_MS;
    setTooltip(null);
  };
  const leaveList = () => {
    leaveRow();
    setTooltip(null);
  };

  const ssoBlock = awsProfile && isSsoProfile(profileInfoMap[awsProfile]);
  const placeholder = isMacPlatform() ? "Search tables... (⌘K)" : "Search tables... (Ctrl+K)";

  return (
    <div className="flex h-full min-h-0 flex-col p-3" onMouseLeave={leaveList}>
      {ssoBlock && (
        <SsoStatusCard
          state={props.ssoState}
          needsLogin={ssoNeedsLogin}
          errorMessage={props.ssoErrorMessage}
          onStartLogin={props.onSsoStartLogin}
          onCancelLogin={props.onSsoCancelLogin}
          onSignOut={props.onSsoSignOut}
        />
      )}
      {(props.ssoState === "awaiting_browser" || props.ssoState === "polling") && props.ssoUserCode && <SsoCodeOverlay userCode={props.ssoUserCode} onCancel={props.onSsoCancelLogin} />}
      <div className="mb-2 flex items-center justify-between gap-2">
        <h2 data-testid="tables-heading" className="text-sm font-semibold">{`Tables (${tables.length})`}</h2>
        <Button size="xs" inline disabled={loading} onClick={() => void loadTables()}>
          {loading ? "Loading..." : "Refresh"}
        </Button>
      </div>
      {error !== null && props.noProfileConfigured && (
        <p data-testid="no-profile-note" className="mb-2 text-xs text-slate-500 dark:text-slate-400">
          {NO_PROFILE_SIDEBAR_TEXT}
        </p>
      )}
      {error !== null && !props.noProfileConfigured && (
        <div role="alert" className="mb-2 break-words rounded-md border border-red-300 bg-red-50 p-2 text-xs text-red-700 dark:border-red-800 dark:bg-red-950/50 dark:text-red-300">
          {`Error: ${error}`}
        </div>
      )}
      <div className="relative mb-2">
        <input
          ref={searchField}
          type="text"
          value={search}
          placeholder={placeholder}
          aria-label="Search tables"
          onChange={(e) => setSearch(e.target.value)}
          className={cx(
            "w-full rounded-md border border-slate-300 bg-white py-1 pl-2 text-[13px] placeholder:text-slate-400 focus:border-teal-500 focus:outline-none focus:ring-1 focus:ring-teal-500 dark:border-slate-600 dark:bg-slate-800 dark:placeholder:text-slate-500",
            search === "" ? "pr-1.5" : "pr-7",
            spotlight && "relative z-[61] animate-pulse ring-2 ring-teal-500 ring-offset-2",
          )}
        />
        {search !== "" && (
          <button type="button" aria-label="Clear search" onClick={() => setSearch("")} className="absolute right-1.5 top-1/2 z-[62] flex h-4 w-4 -translate-y-1/2 items-center justify-center rounded-full bg-slate-300 text-slate-700 hover:bg-slate-400 dark:bg-slate-600 dark:text-slate-200">
            <X size={10} />
          </button>
        )}
      </div>
      {spotlight && <div aria-hidden className="pointer-events-none fixed z-[60] rounded-md bg-slate-100 dark:bg-slate-900" style={{ left: spotlight.left - 6, top: spotlight.top - 6, width: spotlight.width + 12, height: spotlight.height + 12 }} />}
      <div className="mb-2 flex items-center gap-1">
        {presentStages.map((s) => {
          const on = isStageActive(s);
          return (
            <button
              key={s}
              type="button"
              aria-pressed={on}
              aria-label={`${on ? "Hide" : "Show"} ${STAGE_LABEL[s]} tables`}
              onClick={() => toggleStageFilter(s)}
              className={cx("rounded-full border px-2 py-px text-[11px] font-medium", on ? CHIP_ON[s] : "border-dashed border-slate-400 text-slate-500 dark:border-slate-500 dark:text-slate-400")}
            >
              {STAGE_LABEL[s]}
            </button>
          );
        })}
        <span className="flex-1" />
        <IconButton
          size="xs"
          variant="borderless"
          aria-label={preferences.sortBy === "alpha" ? "Sort by stage" : "Sort by name"}
          icon={preferences.sortBy === "alpha" ? <span className="px-0.5 text-[11px] font-semibold leading-3">Az</span> : <Layers size={12} />}
          onClick={toggleSortBy}
        />
        <IconButton
          size="xs"
          variant="borderless"
          aria-label={preferences.sortDirection === "asc" ? "Sort descending" : "Sort ascending"}
          icon={preferences.sortDirection === "asc" ? <ArrowDownAZ size={12} /> : <ArrowUpAZ size={12} />}
          onClick={toggleSortDirection}
        />
      </div>
      {groupsShown.length > 0 && (
        <div className="mb-2 border-b border-slate-200 pb-2 dark:border-slate-700">
          <button type="button" onClick={() => setGroupsCollapsed((c) => !c)} className="flex w-full items-center gap-1 py-1 text-[11px] font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">
            <ChevronDown size={12} className={cx("transition-transform", groupsCollapsed && "-rotate-90")} />
            Groups
          </button>
          {!groupsCollapsed && groupsShown.map((g) => <GroupRow key={g.id} group={g} onOpen={props.onOpenGroup} onDelete={props.onDeleteGroup} onRename={props.onRenameGroup} />)}
        </div>
      )}
      {loading && tables.length === 0 ? (
        <p className="px-1 text-sm text-slate-500 dark:text-slate-400">Loading tables...</p>
      ) : rows.length === 0 ? (
        <p className="px-1 text-sm text-slate-500 dark:text-slate-400">{search !== "" || filterActive ? "No tables match your search" : "No tables found"}</p>
      ) : (
        <div ref={scroller} data-testid="tables-scroller" className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1">
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((v) => {
              const row = rows[v.index];
              const style = { position: "absolute" as const, top: 0, left: 0, width: "100%", height: v.size, transform: `translateY(${v.start}px)` };
              if (row.kind === "divider") return <div key={v.key} style={style} className="flex items-center" aria-hidden><div className="h-px w-full bg-slate-200 dark:bg-slate-700" /></div>;
              if (row.kind === "header")
                return (
                  <div key={v.key} style={style} className="flex items-center">
                    {row.collapsible ? (
                      <button type="button" onClick={() => setRecentCollapsed((c) => !c)} className="flex items-center gap-1 text-[11px] font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">
                        <ChevronDown size={12} className={cx("transition-transform", row.collapsed && "-rotate-90")} />
                        {row.label}
                      </button>
                    ) : (
                      <span className="text-[11px] font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">{row.label}</span>
                    )}
                  </div>
                );
              const tag = tags.get(row.name) ?? null;
              const selected = row.name === selectedTable;
              const showWindowIcon = hovered === row.name && modHeld && canOpenInWindow;
              return (
                <div
                  key={v.key}
                  style={style}
                  role="button"
                  tabIndex={0}
                  data-table-row={row.name}
                  aria-current={selected || undefined}
                  onClick={(e: ReactMouseEvent) => activate(row.name, hasMod(e))}
                  onKeyDown={(e: KeyboardEvent) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      activate(row.name, hasMod(e));
                    }
                  }}
                  onMouseEnter={(e) => enterRow(row.name, e.currentTarget)}
                  onMouseLeave={leaveRow}
                  className={cx(
                    "group flex cursor-pointer items-center gap-1.5 rounded-md px-2 text-sm focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-teal-500",
                    selected ? "bg-blue-100 font-semibold text-blue-800 dark:bg-blue-900/50 dark:text-blue-200" : "hover:bg-slate-200/70 dark:hover:bg-slate-700/60",
                  )}
                >
                  <span className="min-w-0 flex-1 truncate">{row.name}</span>
                  {tag && <Badge color={tag.color}>{tag.badge}</Badge>}
                  {watchedTables.has(row.name) && <Eye size={14} aria-label="Watched" className="shrink-0 animate-pulse text-orange-500" />}
                  {showWindowIcon && <ExternalLink size={13} aria-hidden className="shrink-0 text-slate-500" />}
                  {row.recent && (
                    <button
                      type="button"
                      aria-label={`Remove ${row.name} from recent databases`}
                      onClick={(e) => {
                        e.stopPropagation();
                        props.onRemoveRecentDatabase(row.name);
                      }}
                      className="invisible shrink-0 rounded p-0.5 text-slate-400 hover:text-slate-700 group-hover:visible dark:hover:text-slate-200"
                    >
                      <X size={12} />
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      )}
      {tooltip && (
        <div role="status" aria-live="polite" className="pointer-events-none fixed z-[70] max-w-[320px] -translate-y-1/2 break-words rounded-md bg-slate-900 px-2 py-1 text-xs text-white shadow-lg dark:bg-slate-700" style={{ left: tooltip.x, top: tooltip.y }}>
          {tooltip.name}
        </div>
      )}
    </div>
  );
});

function GroupRow({ group, onOpen, onDelete, onRename }: { group: TableGroup; onOpen: (id: string) => void; onDelete: (id: string) => void; onRename: (id: string, name: string) => void }) {
  const [preview, setPreview] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [text, setText] = useState(group.name);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    document.addEventListener("click", close);
    return () => document.removeEventListener("click", close);
  }, [menu]);
  useEffect(() => {
    if (editing) field.current?.select();
  }, [editing]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const commit = () => {
    const t = text.trim();
    if (t !== "" && t !== group.name) onRename(group.id, t);
    setEditing(false);
  };

  return (
    <div
      data-group-row={group.id}
      className="group relative rounded-md px-2 py-1 text-sm hover:bg-slate-200/70 dark:hover:bg-slate-700/60"
      onMouseEnter={() => (timer.current = setTimeout(() => setPreview(true), GROUP_PREVIEW_DELAY_MS))}
      onMouseLeave={() => {
        if (timer.current) clearTimeout(timer.current);
        setPreview(false);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      onClick={() => !editing && onOpen(group.id)}
    >
      <div className="flex cursor-pointer items-center gap-1.5">
        {editing ? (
          <input
            ref={field}
            value={text}
            aria-label="Group name"
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => setText(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
              else if (e.key === "Escape") {
                setText(group.name);
                setEditing(false);
              }
            }}
            className="min-w-0 flex-1 rounded border border-teal-500 bg-white px-1 text-sm focus:outline-none dark:bg-slate-800"
          />
        ) : (
          <span className="min-w-0 flex-1 truncate">{group.name}</span>
        )}
        <span className="shrink-0 text-xs text-slate-500 dark:text-slate-400">({group.tables.length})</span>
        <Badge color="teal">Group</Badge>
        <button
          type="button"
          aria-label={`Delete group ${group.name}`}
          onClick={(e) => {
            e.stopPropagation();
            setConfirming(true);
          }}
          className="invisible shrink-0 rounded p-0.5 text-slate-400 hover:text-red-600 group-hover:visible"
        >
          <Trash2 size={12} />
        </button>
      </div>
      {preview && !editing && (
        <ul className="mt-1 pl-2 text-xs text-slate-500 dark:text-slate-400">
          {group.tables.map((t) => (
            <li key={t} className="truncate">{t}</li>
          ))}
        </ul>
      )}
      {menu && (
        <div role="menu" className="fixed z-[70] min-w-[8rem] rounded-md border border-slate-200 bg-white py-1 text-sm shadow-lg dark:border-slate-600 dark:bg-slate-800" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          <button type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => { setMenu(null); setText(group.name); setEditing(true); }}>
            Rename
          </button>
          <button type="button" role="menuitem" className="block w-full px-3 py-1 text-left text-red-600 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => { setMenu(null); setConfirming(true); }}>
            Delete
          </button>
        </div>
      )}
      {confirming && <DeleteGroupDialog name={group.name} onCancel={() => setConfirming(false)} onDelete={() => { setConfirming(false); onDelete(group.id); }} />}
    </div>
  );
}

function DeleteGroupDialog({ name, onCancel, onDelete }: { name: string; onCancel: () => void; onDelete: () => void }) {
  return (
    <Modal title="Delete group" onClose={onCancel} escape={false} closeOn="click" backdrop="z-[90] bg-black/40" className="w-80 rounded-lg bg-white p-4 text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100">
      <p className="mb-1 break-words font-semibold">{`Delete group "${name}"?`}</p>
      <p className="mb-4 text-sm text-slate-600 dark:text-slate-300">This will remove the group. Your tables will not be affected.</p>
      <div className="flex justify-end gap-2">
        <Button inline size="sm" onClick={onCancel}>Cancel</Button>
        <Button inline size="sm" color="red" onClick={onDelete}>Delete</Button>
      </div>
    </Modal>
  );
}


