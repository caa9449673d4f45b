// Column widths per connection and table, kept in the key-value store and saved 300 ms after
// the last change.
import { useCallback, useEffect, useRef, useState } from "react";
import { getStoreValue, setStoreValue } from "../shared/commands";

export const DEFAULT_COLUMN_WIDTH = 150;
export const WIDTHS_SAVE_DELAY_MS = 300;
export const columnWidthsKey = (profile: string, table: string) => `columnWidths::${profile}::${table}`;

export type ColumnWidths = Record<string, number>;

export function useColumnWidths(profile: string | null, tableName: string) {
  const [widths, setWidths] = useState<ColumnWidths>({});
  const [loaded, setLoaded] = useState(false);
  const seq = useRef(0);
  const dirty = useRef(false);

  useEffect(() => {
    const n = ++seq.current;
    dirty.current = false;
    setWidths({});
    setLoaded(false);
    if (!profile || !tableName) return;
    getStoreValue<ColumnWidths>(columnWidthsKey(profile, tableName)).then(
      (v) => {
        if (n !== seq.current) return;
        setWidths(v && typeof v === "object" ? v : {});
        setLoaded(true);
      },
      (e) => {
        if (n !== seq.current) return;
        console.error("Failed to load column widths:", e);
        setLoaded(true);
      },
    );
  }, [profile, tableName]);

  useEffect(() => {
    if (!loaded || !dirty.current || !profile || !tableName) return;
    const key = columnWidthsKey(profile, tableName);
    const timer = setTimeout(() => {
      setStoreValue(key, widths).catch((e) => console.error("Failed to save column widths:", e));
    }, WIDTHS_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [widths, loaded, profile, tableName]);

  const setWidth = useCallback((column: string, width: number) => {
    dirty.current = true;
    setWidths((w) => (w[column] === width ? w : { ...w, [column]: width }));
  }, []);
  const removeWidth = useCallback((column: string) => {
    dirty.current = true;
    setWidths((w) => {
      if (!(column in w)) return w;
      const n = { ...w };
      delete n[column];
      return n;
    });
  }, []);
  return { widths, setWidth, removeWidth, loaded };
}
