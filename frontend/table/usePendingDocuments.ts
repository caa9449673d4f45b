// The staged changes of the selected connection as a window holds them. The stored list is the
// shared truth between windows: every change here is applied to the stored list as it is at
// that moment (by identity), never by writing back this window's copy, so records another
// window staged meanwhile survive and removed records never come back.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  changePendingDocuments,
  hasPendingChangeIn,
  readPendingDocuments,
  sameIdentity,
  sameRecord,
  withRecord,
  type KeyedTable,
  type PendingDocument,
} from "../shared/pendingDocuments";

export const FOCUS_DEBOUNCE_MS = 1000;

export interface PendingDocumentsState {
  pendingDocuments: PendingDocument[];
  addPending: (record: PendingDocument) => void;
  removePending: (tableName: string, partitionKey: string, sortKey: string | null) => void;
  /** Drops these records from the stored list, each only while it is still the same record. */
  removeRecords: (records: readonly PendingDocument[]) => void;
  clearAll: () => void;
  findPending: (tableName: string, partitionKey: string, sortKey: string | null) => PendingDocument | undefined;
  hasPendingChange: (tableName: string, table: KeyedTable | null | undefined, item: Record<string, unknown>) => boolean;
  isLoading: boolean;
  refresh: () => Promise<void>;
}

export interface PendingDocumentsSyncState extends PendingDocumentsState {
  markLocalChange: () => void;
  startOperation: () => void;
  endOperation: () => void;
}

export function usePendingDocuments(profile: string | null): PendingDocumentsState {
  const [pendingDocuments, setList] = useState<PendingDocument[]>([]);
  const [isLoading, setLoading] = useState(false);
  // The latest list, so that several changes in one turn each start from the previous one.
  const latest = useRef<PendingDocument[]>([]);
  const profileRef = useRef(profile);
  profileRef.current = profile;
  const writing = useRef<Promise<unknown> | null>(null);
  // Changes of this window not yet stored: the stored answer replaces the list only after the last.
  const queued = useRef(0);

  const show = useCallback((list: PendingDocument[]) => {
    latest.current = list;
    setList(list);
  }, []);

  useEffect(() => {
    if (!profile) {
      show([]);
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    readPendingDocuments(profile)
      .then(
        (list) => current && show(list),
        (e) => {
          if (!current) return;
          console.error("[usePendingDocuments] Error loading pending documents:", e);
          show([]);
        },
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [profile, show]);

  /** Shows the change at once, then applies it to the stored list and shows what was stored. */
  const change = useCallback(
    (apply: (list: PendingDocument[]) => PendingDocument[]) => {
      show(apply(latest.current));
      const p = profileRef.current;
      if (!p) return;
      queued.current += 1;
      const run = changePendingDocuments(p, apply).then(
        (stored) => {
          queued.current -= 1;
          if (queued.current === 0 && profileRef.current === p) show(stored);
        },
        (e) => {
          queued.current -= 1;
          console.error("[usePendingDocuments] Error saving pending documents:", e);
        },
      );
      writing.current = run;
      void run.finally(() => {
        if (writing.current === run) writing.current = null;
      });
    },
    [show],
  );

  const addPending = useCallback((record: PendingDocument) => change((list) => withRecord(list, record)), [change]);

  const removePending = useCallback(
    (tableName: string, partitionKey: string, sortKey: string | null) => {
      const id = { table_name: tableName, partition_key: partitionKey, sort_key: sortKey };
      console.log("[usePendingDocuments] removePending called:", tableName, partitionKey, sortKey);
      const shown = latest.current.find((r) => sameIdentity(r, id));
      console.log("[usePendingDocuments] Current count:", latest.current.length);
      // A record another window re-staged under this key since this window read it stays.
      change((list) => list.filter((r) => !(sameIdentity(r, id) && (!shown || sameRecord(r, shown)))));
      console.log("[usePendingDocuments] Filtered count:", latest.current.length);
    },
    [change],
  );

  const removeRecords = useCallback(
    (records: readonly PendingDocument[]) => {
      if (records.length === 0) return;
      change((list) => list.filter((r) => !records.some((w) => sameRecord(r, w))));
    },
    [change],
  );

  const clearAll = useCallback(() => {
    const shown = latest.current;
    change((list) => list.filter((r) => !shown.some((s) => sameRecord(r, s))));
  }, [change]);

  const findPending = useCallback(
    (tableName: string, partitionKey: string, sortKey: string | null) =>
      latest.current.find((r) => sameIdentity(r, { table_name: tableName, partition_key: partitionKey, sort_key: sortKey })),
    // The list itself is a dependency so that views re-render with a fresh finder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pendingDocuments],
  );

  const hasPendingChange = useCallback(
    (tableName: string, table: KeyedTable | null | undefined, item: Record<string, unknown>) => hasPendingChangeIn(latest.current, tableName, table, item),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pendingDocuments],
  );

  const refresh = useCallback(async () => {
    const p = profileRef.current;
    if (writing.current) await writing.current.catch(() => undefined);
    if (!p) return;
    try {
      const list = await readPendingDocuments(p);
      if (profileRef.current === p && queued.current === 0) show(list);
    } catch (e) {
      console.error("[usePendingDocuments] Error refreshing pending documents:", e);
    }
  }, [show]);

  return { pendingDocuments, addPending, removePending, removeRecords, clearAll, findPending, hasPendingChange, isLoading, refresh };
}

/** The list hook plus the re-read when the window gains the focus, after a 1000 ms debounce. */
export function usePendingDocumentsWithSync(profile: string | null): PendingDocumentsSyncState {
  const state = usePendingDocuments(profile);
  const lastLocalChange = useRef(0);
  const inOperation = useRef(false);
  const refreshRef = useRef(state.refresh);
  refreshRef.current = state.refresh;

  const markLocalChange = useCallback(() => {
    lastLocalChange.current = Date.now();
  }, []);
  const startOperation = useCallback(() => {
    inOperation.current = true;
  }, []);
  const endOperation = useCallback(() => {
    inOperation.current = false;
    lastLocalChange.current = Date.now();
  }, []);

  useEffect(() => {
    const onFocus = () => {
      if (inOperation.current) {
        console.log("[usePendingDocumentsWithSync] Focus event, but operation in progress - skipping refresh");
        return;
      }
      const since = Date.now() - lastLocalChange.current;
      console.log("[usePendingDocumentsWithSync] Focus event, time since last local change:", since, "ms, debounce:", FOCUS_DEBOUNCE_MS, "ms");
      if (since < FOCUS_DEBOUNCE_MS) {
        console.log("[usePendingDocumentsWithSync] Skipping refresh (within debounce window)");
        return;
      }
      console.log("[usePendingDocumentsWithSync] Calling refresh...");
      void refreshRef.current();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  return { ...state, markLocalChange, startOperation, endOperation };
}
