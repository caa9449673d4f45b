// The connection hub's assistant side: the tool server's status and operations, each
// connection's policy, context and saved queries, read once per connection for the main
// window's life, the policy saved optimistically and the context saved 400 ms after its last
// change (at once when the settings dialog closes).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import {
  deleteSavedQuery as deleteSavedQueryCommand,
  disableMcpServer,
  enableMcpServer,
  getConnectionContext,
  getConnectionPolicy,
  getMcpStatus,
  listConnectionSavedQueries,
  onSavedQueriesChanged,
  setConnectionContext,
  setConnectionPolicy,
  setMcpLimits,
  setMcpPort,
  setMcpStartAtBoot,
  upsertSavedQueries as upsertSavedQueriesCommand,
  upsertSavedQuery as upsertSavedQueryCommand,
} from "../shared/commands";
import type { SavedQuery } from "../table/keyQuery";
import { DEFAULT_POLICY, normalizeContext, policyKindOf, summarize, type ConnectionContext, type ConnectionPolicy, type ContextSummary, type McpStatus, type SavedQueryMap } from "./assistantAccess";
import type { LocalDbView } from "../shared/connectionCommands";
import type { LocalConnection } from "./useLocalConnections";

export const CONTEXT_SAVE_DELAY_MS = 400;
export const CONTEXT_SAVE_FAILED_LOG = "[ConnectionHub] Error saving context:";
export const RELOAD_QUERIES_FAILED_LOG = "[ConnectionHub] Error reloading saved queries:";

export interface BaseConnection {
  id: string;
  kind: "aws" | "endpoint" | "sandbox";
  name: string;
}

export interface AssistantConnection extends BaseConnection {
  policy: ConnectionPolicy;
  contextSummary: ContextSummary;
  endpoint?: LocalConnection;
  sandbox?: LocalDbView;
}

export interface McpControl {
  status: McpStatus | null;
  loading: boolean;
  error: string | null;
  enable: () => Promise<void>;
  disable: () => Promise<void>;
  saveLimits: (items: number | null, bytes: number | null) => Promise<void>;
  savePort: (port: number) => Promise<void>;
  saveStartAtBoot: (on: boolean) => Promise<void>;
}

export interface AssistantAccess {
  connections: AssistantConnection[];
  error: string | null;
  mcp: McpControl;
  savePolicy: (id: string, policy: ConnectionPolicy) => Promise<void>;
  getContext: (id: string) => ConnectionContext | undefined;
  updateContext: (id: string, context: ConnectionContext) => void;
  getSavedQueries: (id: string) => SavedQueryMap | undefined;
  upsertSavedQuery: (id: string, table: string, query: SavedQuery) => Promise<void>;
  upsertSavedQueries: (id: string, table: string, queries: SavedQuery[]) => Promise<void>;
  deleteSavedQuery: (id: string, table: string, queryId: string) => Promise<void>;
}

const asQueryMap = (v: unknown): SavedQueryMap => {
  const out: SavedQueryMap = {};
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [t, list] of Object.entries(v as Record<string, unknown>)) if (Array.isArray(list) && list.length) out[t] = list as SavedQuery[];
  return out;
};

const asPolicy = (v: unknown): ConnectionPolicy => {
  if (!v || typeof v !== "object") return { ...DEFAULT_POLICY };
  const p = v as Partial<ConnectionPolicy>;
  return {
    kind: p.kind === "local" ? "local" : "aws",
    mcpExposed: p.mcpExposed === true,
    access: p.access === "readWrite" ? "readWrite" : "readOnly",
    exposeAllTables: p.exposeAllTables === true,
  };
};

export function useAssistantAccess(base: BaseConnection[], endpoints: LocalConnection[], databases: LocalDbView[], active: boolean): AssistantAccess {
  const [policies, setPolicies] = useState<Record<string, ConnectionPolicy>>({});
  const [contexts, setContexts] = useState<Record<string, ConnectionContext>>({});
  const [queries, setQueries] = useState<Record<string, SavedQueryMap>>({});
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [mcpLoading, setMcpLoading] = useState(true);
  const [mcpError, setMcpError] = useState<string | null>(null);
  const loaded = useRef(new Set<string>());
  const statusRead = useRef(false);
  const policiesRef = useRef(policies);
  policiesRef.current = policies;
  const contextsRef = useRef(contexts);
  contextsRef.current = contexts;
  const queriesRef = useRef(queries);
  queriesRef.current = queries;
  const pending = useRef(new Map<string, { context: ConnectionContext; timer: ReturnType<typeof setTimeout> }>());
  const alive = useRef(true);

  const sendContext = useCallback((id: string, context: ConnectionContext) => {
    setConnectionContext(id, context).catch((e) => console.error(CONTEXT_SAVE_FAILED_LOG, e));
  }, []);

  const flush = useCallback(() => {
    const entries = [...pending.current.entries()];
    pending.current.clear();
    for (const [id, p] of entries) {
      clearTimeout(p.timer);
      sendContext(id, p.context);
    }
  }, [sendContext]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      flush();
    };
  }, [flush]);

  // The dialog closing makes the hub inactive: every pending save goes out now.
  useEffect(() => {
    if (!active) flush();
  }, [active, flush]);

  useEffect(() => {
    if (!active || statusRead.current) return;
    statusRead.current = true;
    getMcpStatus<McpStatus>().then(
      (s) => alive.current && setStatus(s),
      (e) => alive.current && setMcpError(errorText(e)),
    ).finally(() => alive.current && setMcpLoading(false));
  }, [active]);

  const idsKey = base.map((c) => c.id).join("\n");
  useEffect(() => {
    if (!active) return;
    const fresh = base.map((c) => c.id).filter((id) => !loaded.current.has(id));
    if (fresh.length === 0) return;
    for (const id of fresh) loaded.current.add(id);
    Promise.all(
      fresh.map((id) =>
        Promise.all([
          getConnectionPolicy(id).then(asPolicy, () => ({ ...DEFAULT_POLICY })),
          getConnectionContext(id).then(normalizeContext, () => normalizeContext(null)),
          listConnectionSavedQueries(id).then(asQueryMap, () => ({})),
        ]),
      ),
    ).then((results) => {
      if (!alive.current) return;
      // One batch is stored together; a save that happened meanwhile wins over the read.
      setPolicies((prev) => ({ ...Object.fromEntries(fresh.map((id, i) => [id, results[i][0]])), ...prev }));
      setContexts((prev) => ({ ...Object.fromEntries(fresh.map((id, i) => [id, results[i][1]])), ...prev }));
      setQueries((prev) => ({ ...Object.fromEntries(fresh.map((id, i) => [id, results[i][2]])), ...prev }));
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, idsKey]);

  useEffect(() => {
    let release: (() => void) | null = null;
    let gone = false;
    onSavedQueriesChanged<{ profile?: string }>((payload) => {
      const id = payload?.profile;
      if (!id || !(id in queriesRef.current)) return;
      listConnectionSavedQueries(id).then(
        (map) => alive.current && setQueries((prev) => ({ ...prev, [id]: asQueryMap(map) })),
        (e) => console.error(RELOAD_QUERIES_FAILED_LOG, e),
      );
    }).then((r) => (gone ? r() : (release = r)), () => {});
    return () => {
      gone = true;
      release?.();
    };
  }, []);

  const serverOp = useCallback(async (run: () => Promise<McpStatus>) => {
    setMcpError(null);
    try {
      const s = await run();
      if (alive.current) setStatus(s);
    } catch (e) {
      if (alive.current) setMcpError(errorText(e));
      throw e;
    }
  }, []);

  const mcp = useMemo<McpControl>(
    () => ({
      status,
      loading: mcpLoading,
      error: mcpError,
      enable: () => serverOp(() => enableMcpServer<McpStatus>()),
      disable: () => serverOp(() => disableMcpServer<McpStatus>()),
      saveLimits: (items, bytes) => serverOp(() => setMcpLimits<McpStatus>(items, bytes)),
      savePort: (port) => serverOp(() => setMcpPort<McpStatus>(port)),
      saveStartAtBoot: (on) => serverOp(() => setMcpStartAtBoot<McpStatus>(on)),
    }),
    [status, mcpLoading, mcpError, serverOp],
  );

  const savePolicy = useCallback(async (id: string, policy: ConnectionPolicy) => {
    const next = { ...policy, kind: policyKindOf(id) };
    const previous = policiesRef.current[id];
    setError(null);
    setPolicies((prev) => ({ ...prev, [id]: next }));
    try {
      await setConnectionPolicy(id, next);
    } catch (e) {
      if (alive.current) {
        setPolicies((prev) => ({ ...prev, [id]: previous ?? { ...DEFAULT_POLICY } }));
        setError(errorText(e));
      }
      throw e;
    }
  }, []);

  const updateContext = useCallback(
    (id: string, context: ConnectionContext) => {
      setContexts((prev) => ({ ...prev, [id]: context }));
      const old = pending.current.get(id);
      if (old) clearTimeout(old.timer);
      const timer = setTimeout(() => {
        const p = pending.current.get(id);
        if (!p) return;
        pending.current.delete(id);
        sendContext(id, p.context);
      }, CONTEXT_SAVE_DELAY_MS);
      pending.current.set(id, { context, timer });
    },
    [sendContext],
  );

  const replaceList = useCallback((id: string, table: string, list: unknown) => {
    if (!alive.current) return;
    setQueries((prev) => {
      const map = { ...(prev[id] ?? {}) };
      if (Array.isArray(list) && list.length) map[table] = list as SavedQuery[];
      else delete map[table];
      return { ...prev, [id]: map };
    });
  }, []);

  const upsertSavedQuery = useCallback(async (id: string, table: string, q: SavedQuery) => replaceList(id, table, await upsertSavedQueryCommand(id, table, q)), [replaceList]);
  const upsertSavedQueries = useCallback(async (id: string, table: string, qs: SavedQuery[]) => replaceList(id, table, await upsertSavedQueriesCommand(id, table, qs)), [replaceList]);
  const deleteSavedQuery = useCallback(async (id: string, table: string, queryId: string) => replaceList(id, table, await deleteSavedQueryCommand(id, table, queryId)), [replaceList]);
  const getContext = useCallback((id: string) => contexts[id], [contexts]);
  const getSavedQueries = useCallback((id: string) => queries[id], [queries]);

  const connections = useMemo<AssistantConnection[]>(
    () =>
      base.map((c) => {
        const out: AssistantConnection = { ...c, policy: policies[c.id] ?? DEFAULT_POLICY, contextSummary: summarize(contexts[c.id], queries[c.id]) };
        if (c.kind === "endpoint") out.endpoint = endpoints.find((e) => `local:${e.endpoint}` === c.id);
        if (c.kind === "sandbox") out.sandbox = databases.find((d) => `localdb:${d.id}` === c.id);
        return out;
      }),
    [base, policies, contexts, queries, endpoints, databases],
  );

  return useMemo(
    () => ({ connections, error, mcp, savePolicy, getContext, updateContext, getSavedQueries, upsertSavedQuery, upsertSavedQueries, deleteSavedQuery }),
    [connections, error, mcp, savePolicy, getContext, updateContext, getSavedQueries, upsertSavedQuery, upsertSavedQueries, deleteSavedQuery],
  );
}
