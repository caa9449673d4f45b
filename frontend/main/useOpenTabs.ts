// The open tabs of the current connection, written 300 ms after the last change.
import { useCallback, useEffect, useRef, useState } from "react";
import { getOpenTable, getOpenTabs, getTableGroups, setOpenTabs, setTableGroups } from "../shared/commands";

export interface OpenTab {
  id: string;
  tableName: string;
  createdAt: number;
  /** The connection the tab was opened on, when it is known. */
  profile?: string;
}

export interface OpenTabsState {
  tabs: OpenTab[];
  activeTabId: string | null;
}

export const TAB_WRITE_DELAY_MS = 300;
const EMPTY: OpenTabsState = { tabs: [], activeTabId: null };

export const newId = () =>
  typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (c) => {
        const r = (Math.random() * 16) | 0;
        return (c === "x" ? r : (r & 0x3) | 0x8).toString(16);
      });

/** The state after closing `id`: the right neighbour becomes active, else the new last tab. */
export function closeTabIn(state: OpenTabsState, id: string): OpenTabsState {
  const at = state.tabs.findIndex((t) => t.id === id);
  if (at < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  let activeTabId = state.activeTabId;
  if (activeTabId === id) activeTabId = tabs.length === 0 ? null : (tabs[at] ?? tabs[tabs.length - 1]).id;
  return { tabs, activeTabId };
}

export function useOpenTabs(profile: string | null) {
  const [state, setState] = useState<OpenTabsState>(EMPTY);
  const latest = useRef<OpenTabsState>(EMPTY);
  const currentProfile = useRef(profile);
  currentProfile.current = profile;
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelWrite = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
  };

  // The write goes to the connection current when it was scheduled.
  const commit = useCallback((next: OpenTabsState) => {
    latest.current = next;
    setState(next);
    cancelWrite();
    const p = currentProfile.current;
    if (!p) return;
    pending.current = setTimeout(() => {
      pending.current = null;
      setOpenTabs(p, { tabs: next.tabs, activeTabId: next.activeTabId }).catch(() => {});
    }, TAB_WRITE_DELAY_MS);
  }, []);

  useEffect(() => cancelWrite, []);

  const openTab = useCallback(
    (tableName: string) => {
      const s = latest.current;
      const existing = s.tabs.find((t) => t.tableName === tableName);
      if (existing) commit({ tabs: s.tabs, activeTabId: existing.id });
      else {
        const tab = { id: newId(), tableName, createdAt: Date.now() };
        commit({ tabs: [...s.tabs, tab], activeTabId: tab.id });
      }
    },
    [commit],
  );

  const closeTab = useCallback(
    (id: string) => {
      if (!latest.current.tabs.some((t) => t.id === id)) return;
      commit(closeTabIn(latest.current, id));
    },
    [commit],
  );

  const switchTab = useCallback(
    (id: string) => {
      if (!latest.current.tabs.some((t) => t.id === id)) return;
      commit({ tabs: latest.current.tabs, activeTabId: id });
    },
    [commit],
  );

  const clearAll = useCallback(() => {
    cancelWrite();
    latest.current = EMPTY;
    setState(EMPTY);
  }, []);

  const restore = useCallback(async (p: string) => {
    let next: OpenTabsState = EMPTY;
    try {
      const stored = (await getOpenTabs(p)) as OpenTabsState | null;
      if (stored && typeof stored === "object" && Array.isArray(stored.tabs) && stored.tabs.length > 0) {
        next = { tabs: stored.tabs, activeTabId: stored.activeTabId ?? null };
      }
    } catch {
      /* fall back to the single stored table */
    }
    if (next.tabs.length === 0) {
      try {
        const table = await getOpenTable(p);
        if (typeof table === "string" && table) {
          const tab = { id: newId(), tableName: table, createdAt: Date.now() };
          next = { tabs: [tab], activeTabId: tab.id };
        }
      } catch {
        /* no tabs */
      }
    }
    latest.current = next;
    setState(next);
  }, []);

  const activeTableName = state.tabs.find((t) => t.id === state.activeTabId)?.tableName ?? null;
  return { tabs: state.tabs, activeTabId: state.activeTabId, activeTableName, openTab, closeTab, switchTab, clearAll, restore };
}

export interface TableGroup {
  id: string;
  name: string;
  tables: string[];
  createdAt: number;
  updatedAt: number;
}

export function useTabGroups(profile: string | null, openTab: (name: string) => void) {
  const [groups, setGroups] = useState<TableGroup[]>([]);
  const [isLoading, setLoading] = useState(false);
  const latest = useRef<TableGroup[]>([]);
  const current = useRef(profile);
  current.current = profile;

  useEffect(() => {
    latest.current = [];
    setGroups([]);
    if (!profile) return;
    setLoading(true);
    getTableGroups(profile)
      .then(
        (stored) => (Array.isArray(stored) ? (stored as TableGroup[]) : []),
        () => [] as TableGroup[],
      )
      .then((list) => {
        if (current.current !== profile) return;
        latest.current = list;
        setGroups(list);
        setLoading(false);
      });
  }, [profile]);

  const write = useCallback((next: TableGroup[]) => {
    latest.current = next;
    setGroups(next);
    const p = current.current;
    if (p) setTableGroups(p, next).catch(() => {});
  }, []);

  const saveGroup = useCallback(
    (name: string, tables: string[]) => {
      const now = Date.now();
      write([...latest.current, { id: newId(), name: name.trim(), tables, createdAt: now, updatedAt: now }]);
    },
    [write],
  );
  const deleteGroup = useCallback((id: string) => write(latest.current.filter((g) => g.id !== id)), [write]);
  const renameGroup = useCallback(
    (id: string, name: string) => write(latest.current.map((g) => (g.id === id ? { ...g, name: name.trim(), updatedAt: Date.now() } : g))),
    [write],
  );
  const openGroup = useCallback(
    (id: string) => {
      const group = latest.current.find((g) => g.id === id);
      group?.tables.forEach((t) => openTab(t));
    },
    [openTab],
  );

  return { groups, isLoading, saveGroup, deleteGroup, renameGroup, openGroup };
}
