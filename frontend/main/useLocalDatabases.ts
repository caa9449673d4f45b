// Local databases: the list and the operations, shared by the main window's hook and the
// settings dialog's connection hub (each keeps its own copy of the list).
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { errorText } from "../shared/bridge";
import {
  createLocalDb,
  deleteLocalDb,
  listLocalDbs,
  setSandboxRunMode,
  setSandboxStartOnBoot,
  suggestExposePort,
  type CreateInit,
  type ImportReport,
  type LocalDbView,
  type RunMode,
} from "../shared/connectionCommands";

/** The report members of a creation's answer, when it carries them. */
export function importReportOf(answer: ImportReport): ImportReport {
  const out: ImportReport = {};
  if (typeof answer.skippedLines === "number") out.skippedLines = answer.skippedLines;
  if (Array.isArray(answer.warnings)) out.warnings = answer.warnings.filter((w): w is string => typeof w === "string");
  return out;
}

export interface LocalDatabaseOps {
  create: (name: string, init: CreateInit) => Promise<(LocalDbView & ImportReport) | undefined>;
  remove: (id: string) => Promise<void>;
  setRunMode: (id: string, mode: RunMode, port?: number | null) => Promise<LocalDbView>;
  setStartOnBoot: (id: string, enabled: boolean) => Promise<LocalDbView>;
  suggestPort: () => Promise<number>;
}

const replaceById = (list: LocalDbView[], rec: LocalDbView) => list.map((d) => (d.id === rec.id ? rec : d));

/** The operations over one holder's list; each answer replaces only the record it names. */
export function useLocalDatabaseOps(setDatabases: Dispatch<SetStateAction<LocalDbView[]>>): LocalDatabaseOps {
  const create = useCallback(
    async (name: string, init: CreateInit) => {
      const made = await createLocalDb(name, init);
      const list = await listLocalDbs();
      setDatabases(list);
      const found = list.find((d) => d.id === made?.id);
      // The import's report travels only in the creation's answer.
      return found && made ? { ...found, ...importReportOf(made) } : found;
    },
    [setDatabases],
  );
  const remove = useCallback(
    async (id: string) => {
      await deleteLocalDb(id);
      setDatabases((list) => list.filter((d) => d.id !== id));
    },
    [setDatabases],
  );
  const setRunMode = useCallback(
    async (id: string, mode: RunMode, port?: number | null) => {
      const rec = await setSandboxRunMode(id, mode, port ?? null);
      setDatabases((list) => replaceById(list, rec));
      return rec;
    },
    [setDatabases],
  );
  const setStartOnBoot = useCallback(
    async (id: string, enabled: boolean) => {
      const rec = await setSandboxStartOnBoot(id, enabled);
      setDatabases((list) => replaceById(list, rec));
      return rec;
    },
    [setDatabases],
  );
  const suggestPort = useCallback(() => suggestExposePort(), []);
  return useMemo(() => ({ create, remove, setRunMode, setStartOnBoot, suggestPort }), [create, remove, setRunMode, setStartOnBoot, suggestPort]);
}

export interface LocalDatabases extends LocalDatabaseOps {
  databases: LocalDbView[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
}

/** The list of local databases loaded once on mount; `refresh` asks again. */
export function useLocalDatabases(): LocalDatabases {
  const [databases, setDatabases] = useState<LocalDbView[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const gone = useRef(false);
  const ops = useLocalDatabaseOps(setDatabases);

  const load = useCallback(async () => {
    try {
      const list = await listLocalDbs();
      if (!gone.current) setDatabases(Array.isArray(list) ? list : []);
    } catch (e) {
      if (!gone.current) setError(errorText(e));
    }
    if (!gone.current) setLoading(false);
  }, []);

  useEffect(() => {
    gone.current = false;
    void load();
    return () => {
      gone.current = true;
    };
  }, [load]);

  const refresh = useCallback(async () => {
    setError(null);
    setLoading(true);
    await load();
  }, [load]);

  return { databases, loading, error, refresh, ...ops };
}
