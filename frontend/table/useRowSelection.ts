// Row selection by row, not by position: a row is named by its key attributes as JSON text
// (rows without them by identity), so a re-sort or a newly arrived page never changes which
// documents are selected. A range is taken in the order shown at the click.
import { useCallback, useMemo, useState } from "react";
import { stringifyJson } from "../shared/json";
import type { Row } from "../shared/cellValues";

const identities = new WeakMap<object, string>();
let nextIdentity = 0;

export function rowKeyOf(row: Row, keyAttributes: string[]): string {
  if (keyAttributes.length > 0 && keyAttributes.every((k) => row[k] !== undefined && row[k] !== null)) {
    return "key:" + stringifyJson(keyAttributes.map((k) => row[k]));
  }
  let id = identities.get(row);
  if (id === undefined) {
    id = `row:${nextIdentity++}`;
    identities.set(row, id);
  }
  return id;
}

export interface RowSelection {
  selected: ReadonlySet<string>;
  anchor: string | null;
  toggleItem: (row: Row) => void;
  rangeSelect: (row: Row, shown: Row[]) => void;
  setAnchor: (row: Row) => void;
  clearSelection: () => void;
  isSelected: (row: Row) => boolean;
  getSelectedItems: (rows: Row[]) => Row[];
}

export function useRowSelection(keyAttributes: string[]): RowSelection {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [anchor, setAnchorKey] = useState<string | null>(null);
  const keyOf = useCallback((row: Row) => rowKeyOf(row, keyAttributes), [keyAttributes]);

  const toggleItem = useCallback(
    (row: Row) => {
      const k = keyOf(row);
      setSelected((s) => {
        const n = new Set(s);
        if (n.has(k)) n.delete(k);
        else n.add(k);
        return n;
      });
      setAnchorKey(k);
    },
    [keyOf],
  );

  const rangeSelect = useCallback(
    (row: Row, shown: Row[]) => {
      const k = keyOf(row);
      const keys = shown.map(keyOf);
      const from = anchor === null ? -1 : keys.indexOf(anchor);
      const to = keys.indexOf(k);
      if (from < 0 || to < 0) {
        setSelected(new Set([k]));
        setAnchorKey(k);
        return;
      }
      const [a, b] = from <= to ? [from, to] : [to, from];
      setSelected(new Set(keys.slice(a, b + 1)));
    },
    [keyOf, anchor],
  );

  const setAnchor = useCallback(
    (row: Row) => {
      setSelected(new Set());
      setAnchorKey(keyOf(row));
    },
    [keyOf],
  );

  const clearSelection = useCallback(() => {
    setSelected(new Set());
    setAnchorKey(null);
  }, []);

  const isSelected = useCallback((row: Row) => selected.size > 0 && selected.has(keyOf(row)), [selected, keyOf]);
  const getSelectedItems = useCallback((rows: Row[]) => (selected.size === 0 ? [] : rows.filter((r) => selected.has(keyOf(r)))), [selected, keyOf]);

  return useMemo(() => ({ selected, anchor, toggleItem, rangeSelect, setAnchor, clearSelection, isSelected, getSelectedItems }), [selected, anchor, toggleItem, rangeSelect, setAnchor, clearSelection, isSelected, getSelectedItems]);
}
