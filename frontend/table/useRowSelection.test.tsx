import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { sortRows } from "./gridModel";
import { useRowSelection } from "./useRowSelection";

const keys = ["pk", "sk"];
const rows = [
  { pk: "a", sk: 1, updatedAt: "2024-01" },
  { pk: "a", sk: 2, updatedAt: "2024-03" },
  { pk: "b", sk: 1, updatedAt: "2024-02" },
  { pk: "c", sk: 1, updatedAt: "2024-05" },
];

describe("useRowSelection names rows, not positions", () => {
  it("a range is taken in the shown order; a re-sort keeps the same rows", () => {
    const { result } = renderHook(() => useRowSelection(keys));
    const shown = sortRows(rows, { column: "updatedAt", direction: "desc" });
    act(() => result.current.setAnchor(shown[0]));
    act(() => result.current.rangeSelect(shown[2], shown));
    const picked = result.current.getSelectedItems(rows).map((r) => `${r.pk}${r.sk}`).sort();
    expect(picked).toEqual(["a2", "b1", "c1"]);
    const resorted = sortRows(rows, { column: "updatedAt", direction: "asc" });
    expect(result.current.getSelectedItems(resorted).map((r) => `${r.pk}${r.sk}`).sort()).toEqual(picked);
  });

  it("a new page under the updatedAt sort changes nothing selected", () => {
    const { result } = renderHook(() => useRowSelection(keys));
    act(() => result.current.toggleItem(rows[1]));
    act(() => result.current.toggleItem(rows[3]));
    const more = sortRows([...rows, { pk: "d", sk: 1, updatedAt: "2024-09" }, { pk: "e", sk: 1, updatedAt: "2023-01" }], { column: "updatedAt", direction: "desc" });
    expect(result.current.getSelectedItems(more).map((r) => String(r.pk) + String(r.sk))).toEqual(["c1", "a2"]);
    // Fresh copies of the same items (a new scan) are still the same documents.
    expect(result.current.isSelected({ ...rows[1] })).toBe(true);
  });

  it("shift without an anchor selects the row alone; keyless rows go by identity", () => {
    const { result } = renderHook(() => useRowSelection([]));
    const a = { x: 1 };
    const b = { x: 1 };
    act(() => result.current.rangeSelect(a, [a, b]));
    expect(result.current.getSelectedItems([a, b])).toEqual([a]);
    act(() => result.current.rangeSelect(b, [a, b]));
    expect(result.current.getSelectedItems([a, b])).toEqual([a, b]);
    act(() => result.current.clearSelection());
    expect(result.current.selected.size).toBe(0);
  });
});
