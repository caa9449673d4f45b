// What the settings dialog shows about connections, held by the main window: the local
// databases and their operations, the last bind failure at start-up, and the endpoint
// connections' add and remove.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../shared/bridge";
import { useEvent } from "../shared/events";
import { BIND_FAILED_EVENT, listLocalDbs, type BindFailure, type LocalDbView } from "../shared/connectionCommands";
import { LOCAL_DB_PREFIX, LOCAL_PREFIX } from "../shared/connections";
import { useLocalDatabaseOps, type LocalDatabaseOps } from "./useLocalDatabases";
import type { LocalConnections } from "./useLocalConnections";
import { useAssistantAccess, type AssistantAccess, type AssistantConnection } from "./useAssistantAccess";

export interface HubConnection {
  id: string;
  kind: "aws" | "endpoint" | "sandbox";
  name: string;
}

export interface Sandboxes extends LocalDatabaseOps {
  databases: LocalDbView[];
  loading: boolean;
  error: string | null;
  bindFailure: BindFailure | null;
  clearBindFailure: () => void;
}

/** The assistant members (server, policies, contexts, saved queries) come with every connection. */
export interface ConnectionHubValue extends AssistantAccess {
  connections: AssistantConnection[];
  sandboxes: Sandboxes;
  endpoints: {
    add: LocalConnections["addConnection"];
    remove: LocalConnections["removeConnection"];
    isDetecting: boolean;
  };
}

const HubContext = createContext<ConnectionHubValue | null>(null);

export function ConnectionHubProvider({ availableProfiles, localConnections, active, children }: { availableProfiles: string[]; localConnections: LocalConnections; active: boolean; children: ReactNode }) {
  const [databases, setDatabases] = useState<LocalDbView[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [bindFailure, setBindFailure] = useState<BindFailure | null>(null);
  const loaded = useRef(false);
  const ops = useLocalDatabaseOps(setDatabases);

  // The list is read the first time the dialog opens, once for the main window's lifetime;
  // later it changes through the operations only.
  useEffect(() => {
    if (!active || loaded.current) return;
    loaded.current = true;
    listLocalDbs().then(
      (list) => setDatabases(Array.isArray(list) ? list : []),
      (e) => setError(errorText(e)),
    ).finally(() => setLoading(false));
  }, [active]);

  useEvent<BindFailure>(BIND_FAILED_EVENT, (payload) => setBindFailure(payload));
  const clearBindFailure = useCallback(() => setBindFailure(null), []);

  const connections = useMemo<HubConnection[]>(() => {
    const out: HubConnection[] = [];
    for (const p of availableProfiles) {
      if (!p.startsWith(LOCAL_PREFIX) && !p.startsWith(LOCAL_DB_PREFIX)) out.push({ id: p, kind: "aws", name: p });
    }
    for (const c of localConnections.connections) out.push({ id: LOCAL_PREFIX + c.endpoint, kind: "endpoint", name: c.name });
    for (const d of databases) out.push({ id: LOCAL_DB_PREFIX + d.id, kind: "sandbox", name: d.name });
    return out;
  }, [availableProfiles, localConnections.connections, databases]);

  const assistant = useAssistantAccess(connections, localConnections.connections, databases, active);

  const value = useMemo<ConnectionHubValue>(
    () => ({
      ...assistant,
      sandboxes: { databases, loading, error, bindFailure, clearBindFailure, ...ops },
      endpoints: { add: localConnections.addConnection, remove: localConnections.removeConnection, isDetecting: localConnections.isDetecting },
    }),
    [assistant, databases, loading, error, bindFailure, clearBindFailure, ops, localConnections.addConnection, localConnections.removeConnection, localConnections.isDetecting],
  );
  return <HubContext.Provider value={value}>{children}</HubContext.Provider>;
}

export function useConnectionHub(): ConnectionHubValue {
  const value = useContext(HubContext);
  if (!value) throw new Error("useConnectionHub must be used within a ConnectionHubProvider");
  return value;
}
