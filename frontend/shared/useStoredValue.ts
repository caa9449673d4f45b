// One top-level key of the key-value store as view state.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "./bridge";
import { getStoreValue, setStoreValue } from "./commands";

/**
 * Writes of one key, in the order they were made: at most one set_store_value per key is in
 * flight, and a newer value replaces one not yet sent. Native writes run as separate tasks, so
 * two writes in flight could land in either order and leave an older value stored.
 */
interface KeyWriter {
  inFlight: Promise<void> | null;
  next: { value: unknown } | null;
  idle: Promise<void>;
  settle: () => void;
}

const writers = new Map<string, KeyWriter>();

function writerOf(key: string): KeyWriter {
  let w = writers.get(key);
  if (!w) {
    w = { inFlight: null, next: null, idle: Promise.resolve(), settle: () => {} };
    writers.set(key, w);
  }
  return w;
}

function pump(key: string, w: KeyWriter): void {
  if (w.inFlight || !w.next) return;
  const { value } = w.next;
  w.next = null;
  w.inFlight = setStoreValue(key, value)
    .catch((e) => console.error(`[useStoredValue] Failed to save ${key}:`, errorText(e)))
    .finally(() => {
      w.inFlight = null;
      if (w.next) pump(key, w);
      else w.settle();
    });
}

/** Queues a write of `value` under `key`. */
export function writeStoreValue(key: string, value: unknown): void {
  const w = writerOf(key);
  if (!w.inFlight && !w.next) {
    w.idle = new Promise<void>((resolve) => (w.settle = resolve));
  }
  w.next = { value };
  pump(key, w);
}

/** Resolves once every write of `key` made so far has ended. */
export function storeWritesSettled(key: string): Promise<void> {
  const w = writers.get(key);
  return !w || (!w.inFlight && !w.next) ? Promise.resolve() : w.idle;
}

function describe(value: unknown): unknown {
  return Array.isArray(value) ? `Array(${value.length})` : value;
}

export type StoredValue<T> = [T, (next: T | ((latest: T) => T)) => void, boolean, () => Promise<void>];

export function useStoredValue<T>(key: string, defaultValue: T): StoredValue<T> {
  const fallback = useRef(defaultValue).current;
  const [value, setValue] = useState<T>(fallback);
  const [loading, setLoading] = useState(true);
  const latest = useRef<T>(fallback);
  const alive = useRef(true);
  const currentKey = useRef(key);
  currentKey.current = key;

  const load = useCallback(
    async (k: string) => {
      let next = fallback;
      try {
        const stored = await getStoreValue<T>(k);
        if (stored !== null && stored !== undefined) next = stored;
      } catch (e) {
        console.error(`[useStoredValue] Failed to load ${k}:`, errorText(e));
      }
      if (!alive.current || currentKey.current !== k) return;
      console.debug(`[useStoredValue] ${k} loaded:`, describe(next));
      latest.current = next;
      setValue(next);
      setLoading(false);
    },
    [fallback],
  );

  useEffect(() => {
    alive.current = true;
    void load(key);
    return () => {
      alive.current = false;
    };
  }, [key, load]);

  const set = useCallback((next: T | ((latest: T) => T)) => {
    const resolved = typeof next === "function" ? (next as (l: T) => T)(latest.current) : next;
    latest.current = resolved;
    setValue(resolved);
    console.debug(`[useStoredValue] ${currentKey.current} set:`, describe(resolved));
    writeStoreValue(currentKey.current, resolved);
  }, []);

  const refresh = useCallback(async () => {
    const k = currentKey.current;
    await storeWritesSettled(k);
    console.debug(`[useStoredValue] ${k} refresh`);
    await load(k);
  }, [load]);

  return [value, set, loading, refresh];
}
