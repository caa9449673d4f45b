// The assistant pane's small hooks: a debounced value, a connection's table names and the key
// layouts of one table.
import { useEffect, useRef, useState } from "react";
import { describeTable, listTables, type TableInfo } from "../shared/commands";
import { indexKeySchemas, type IndexKeySchema } from "../table/keyQuery";

export const SEARCH_DELAY_MS = 300;

/** The value, applied `delay` ms after its last change. */
export function useDebouncedValue<T>(value: T, delay: number): T {
  const [shown, setShown] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setShown(value), delay);
    return () => clearTimeout(t);
  }, [value, delay]);
  return shown;
}

export type IndexDiscovery = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "loaded"; layouts: IndexKeySchema[] };

/** The key layouts of one table, read once per connection-and-table pair. */
export function useIndexDiscovery(connection: string | null, table: string | null): IndexDiscovery {
  const [result, setResult] = useState<{ key: string; value: IndexDiscovery } | null>(null);
  const cache = useRef(new Map<string, IndexDiscovery>());
  const key = connection && table ? `${connection}\n${table}` : null;
  useEffect(() => {
    if (!key || !connection || !table) return;
    const known = cache.current.get(key);
    if (known) return setResult({ key, value: known });
    let current = true;
    describeTable(table, connection).then(
      (info: TableInfo) => {
        const value: IndexDiscovery = info && Array.isArray(info.keySchema) ? { state: "loaded", layouts: indexKeySchemas({ ...info, globalSecondaryIndexes: info.globalSecondaryIndexes ?? [], localSecondaryIndexes: info.localSecondaryIndexes ?? [], attributeDefinitions: info.attributeDefinitions ?? [] }) } : { state: "failed" };
        cache.current.set(key, value);
        if (current) setResult({ key, value });
      },
      () => {
        cache.current.set(key, { state: "failed" });
        if (current) setResult({ key, value: { state: "failed" } });
      },
    );
    return () => {
      current = false;
    };
  }, [key, connection, table]);
  if (!key) return { state: "idle" };
  return result && result.key === key ? result.value : { state: "loading" };
}

/** The table names of a connection: null while listing, "failed" when the listing failed. */
export function useTableNames(connection: string): string[] | null | "failed" {
  const [names, setNames] = useState<string[] | null | "failed">(null);
  useEffect(() => {
    let current = true;
    setNames(null);
    listTables(connection).then(
      (list) => current && setNames(Array.isArray(list) ? list : "failed"),
      () => current && setNames("failed"),
    );
    return () => {
      current = false;
    };
  }, [connection]);
  return names;
}

