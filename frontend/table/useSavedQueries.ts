// The saved queries of one connection and table: loaded (newest load wins), followed through
// "saved-queries-changed", changed optimistically and then by the command's answer.
import { useCallback, useEffect, useRef, useState } from "react";
import { deleteSavedQuery, listSavedQueries, onSavedQueriesChanged, upsertSavedQuery } from "../shared/commands";
import type { SavedQuery } from "./keyQuery";

export function useSavedQueries(profile: string | null, tableName: string) {
  const [savedQueries, setSavedQueries] = useState<SavedQuery[]>([]);
  const loadSeq = useRef(0);
  const current = useRef({ profile, tableName });
  current.current = { profile, tableName };

  const load = useCallback(() => {
    const n = ++loadSeq.current;
    if (!profile || !tableName) {
      setSavedQueries([]);
      return;
    }
    listSavedQueries(profile, tableName).then(
      (list) => n === loadSeq.current && setSavedQueries((list ?? []) as SavedQuery[]),
      (e) => {
        if (n !== loadSeq.current) return;
        console.error("Failed to load saved queries:", e);
        setSavedQueries([]);
      },
    );
  }, [profile, tableName]);

  useEffect(() => {
    load();
    if (!profile || !tableName) return;
    let gone = false;
    let release: (() => void) | null = null;
    onSavedQueriesChanged<{ profile: string; tableName: string | null }>((p) => {
      if (!gone && p && p.profile === profile && (p.tableName === null || p.tableName === tableName)) load();
    }).then(
      (r) => (gone ? r() : (release = r)),
      (e) => console.error("Failed to watch saved queries:", e),
    );
    return () => {
      gone = true;
      release?.();
    };
  }, [load, profile, tableName]);

  const settle = useCallback(
    (call: Promise<unknown[]>, asked: { profile: string; tableName: string }) => {
      call.then(
        (list) => {
          if (current.current.profile !== asked.profile || current.current.tableName !== asked.tableName) return;
          loadSeq.current += 1;
          setSavedQueries((list ?? []) as SavedQuery[]);
        },
        (e) => console.error("Failed to save queries:", e),
      );
    },
    [],
  );

  const saveQuery = useCallback(
    (q: SavedQuery) => {
      if (!profile || !tableName) return;
      setSavedQueries((list) => (list.some((x) => x.id === q.id) ? list.map((x) => (x.id === q.id ? q : x)) : [...list, q]));
      settle(upsertSavedQuery(profile, tableName, q), { profile, tableName });
    },
    [profile, tableName, settle],
  );

  const deleteQuery = useCallback(
    (id: string) => {
      if (!profile || !tableName) return;
      setSavedQueries((list) => list.filter((x) => x.id !== id));
      settle(deleteSavedQuery(profile, tableName, id), { profile, tableName });
    },
    [profile, tableName, settle],
  );

  const renameQuery = useCallback(
    (id: string, name: string) => {
      const q = savedQueries.find((x) => x.id === id);
      if (q) saveQuery({ ...q, name, updatedAt: new Date().toISOString() });
    },
    [savedQueries, saveQuery],
  );

  return { savedQueries, saveQuery, deleteQuery, renameQuery };
}
