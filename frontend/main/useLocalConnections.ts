// Endpoint connections: the servers the native detector finds, merged with the ones the user
// added by hand (kept whole, in the order added, under the store key "localConnections").
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getStoreValue, setStoreValue } from "../shared/commands";
import { useEvent } from "../shared/events";
import { checkLocalEndpoint, getDetectedInstances, LOCAL_CONNECTIONS_CHANGED_EVENT, type DetectedInstance } from "../shared/connectionCommands";

export const LOCAL_CONNECTIONS_KEY = "localConnections";

export interface LocalConnection {
  id: string;
  name: string;
  host: string;
  port: number;
  endpoint: string;
  isAutoDetected: boolean;
  isOnline: boolean;
}

export const connectionId = (host: string, port: number) => `${host}:${port}`;

export function fromDetected(d: DetectedInstance): LocalConnection {
  return { id: connectionId(d.host, d.port), name: `${d.label}:${d.port}`, host: d.host, port: d.port, endpoint: d.endpoint, isAutoDetected: true, isOnline: true };
}

/** Detected connections not shadowed by a manual one of the same endpoint, then the manual ones. */
export function mergeConnections(detected: LocalConnection[], manual: LocalConnection[]): LocalConnection[] {
  const taken = new Set(manual.map((m) => m.endpoint));
  return [...detected.filter((d) => !taken.has(d.endpoint)), ...manual];
}

const asList = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export interface LocalConnections {
  connections: LocalConnection[];
  addConnection: (name: string, host: string, port: number) => Promise<void>;
  removeConnection: (id: string) => Promise<void>;
  isDetecting: boolean;
}

export function useLocalConnections(): LocalConnections {
  const [detected, setDetected] = useState<LocalConnection[]>([]);
  const [manual, setManualState] = useState<LocalConnection[]>([]);
  const [isDetecting, setDetecting] = useState(true);
  // The latest manual list, updated with the state, so back-to-back operations build on each
  // other's result rather than on a stale render.
  const manualRef = useRef<LocalConnection[]>([]);
  const setManual = useCallback((list: LocalConnection[]) => {
    manualRef.current = list;
    setManualState(list);
  }, []);
  const gone = useRef(false);

  useEffect(() => {
    gone.current = false;
    (async () => {
      try {
        const [found, stored] = await Promise.all([
          getDetectedInstances().catch(() => [] as DetectedInstance[]),
          getStoreValue<LocalConnection[]>(LOCAL_CONNECTIONS_KEY).catch(() => null),
        ]);
        if (gone.current) return;
        setDetected(asList<DetectedInstance>(found).map(fromDetected));
        setManual(asList<LocalConnection>(stored));
      } catch (e) {
        console.error("[useLocalConnections] Failed to initialize:", e);
      }
      if (!gone.current) setDetecting(false);
    })();
    return () => {
      gone.current = true;
    };
  }, [setManual]);

  useEvent<DetectedInstance[]>(LOCAL_CONNECTIONS_CHANGED_EVENT, (payload) => {
    setDetected(asList<DetectedInstance>(payload).map(fromDetected));
    const current = manualRef.current;
    if (current.length === 0) return;
    void Promise.all(current.map((c) => checkLocalEndpoint(c.host, c.port).then((ok) => ok === true, () => false))).then((online) => {
      if (gone.current) return;
      // Only the online marks change; connections added or removed meanwhile stay as they are.
      const byId = new Map(current.map((c, i) => [c.id, online[i]]));
      setManual(manualRef.current.map((c) => (byId.has(c.id) ? { ...c, isOnline: byId.get(c.id)! } : c)));
    });
  });

  const addConnection = useCallback(
    async (name: string, host: string, port: number) => {
      const id = connectionId(host, port);
      const added: LocalConnection = { id, name: name !== "" ? name : id, host, port, endpoint: `http://${host}:${port}`, isAutoDetected: false, isOnline: true };
      const next = [...manualRef.current.filter((c) => c.id !== id), added];
      setManual(next);
      await setStoreValue(LOCAL_CONNECTIONS_KEY, next);
    },
    [setManual],
  );

  const removeConnection = useCallback(
    async (id: string) => {
      const before = manualRef.current;
      const next = before.filter((c) => c.id !== id);
      setManual(next);
      try {
        await setStoreValue(LOCAL_CONNECTIONS_KEY, next);
      } catch (e) {
        // The stored list still holds it, so it would come back at the next start: keep it in
        // view too, where it was, unless the list changed meanwhile.
        if (manualRef.current === next) setManual(before);
        throw e;
      }
    },
    [setManual],
  );

  const connections = useMemo(() => mergeConnections(detected, manual), [detected, manual]);
  return { connections, addConnection, removeConnection, isDetecting };
}
