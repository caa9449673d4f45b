import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { closeTabIn, useOpenTabs, useTabGroups } from "./useOpenTabs";

const tab = (id: string) => ({ id, tableName: `T${id}`, createdAt: 0 });

describe("closing a tab", () => {
  const three = { tabs: [tab("1"), tab("2"), tab("3")], activeTabId: "2" };
  it.each([
    ["the active middle tab activates its right neighbour", three, "2", "3"],
    ["the active last tab activates the new last tab", { ...three, activeTabId: "3" }, "3", "2"],
    ["an inactive tab keeps the active tab", three, "1", "2"],
    ["the only tab leaves no active tab", { tabs: [tab("1")], activeTabId: "1" }, "1", null],
    ["an unknown id changes nothing", three, "9", "2"],
  ])("%s", (_what, state, close, active) => {
    expect(closeTabIn(state, close).activeTabId).toBe(active);
  });
});

describe("useOpenTabs", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("writes once, 300 ms after the last change, to the profile current when scheduled", async () => {
    const s = scriptedBridge();
    setBridgeForTesting(s.bridge);
    const { result, rerender } = renderHook(({ p }) => useOpenTabs(p), { initialProps: { p: "A" as string | null } });
    act(() => {
      result.current.openTab("Orders");
      result.current.openTab("Users");
      result.current.openTab("Orders");
    });
    expect(result.current.tabs.map((t) => t.tableName)).toEqual(["Orders", "Users"]);
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(s.named("set_open_tabs")).toEqual([]);
    rerender({ p: "B" });
    await act(() => vi.advanceTimersByTimeAsync(1));
    const writes = s.named("set_open_tabs");
    expect(writes).toHaveLength(1);
    expect(writes[0].profile).toBe("A");
    expect(writes[0].tabs.tabs.map((t: { tableName: string }) => t.tableName)).toEqual(["Orders", "Users"]);
    expect(writes[0].tabs.activeTabId).toBe(result.current.tabs[0].id);
  });

  it("clearAll drops a waiting write and writes nothing", async () => {
    const s = scriptedBridge();
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => useOpenTabs("A"));
    act(() => result.current.openTab("Orders"));
    act(() => result.current.clearAll());
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(s.named("set_open_tabs")).toEqual([]);
    expect(result.current.activeTableName).toBeNull();
  });

  it.each([
    ["stored tabs", { tabs: [tab("1"), tab("2")], activeTabId: "2" }, "Old", ["T1", "T2"], "T2"],
    ["an empty stored list falls back to the open table", { tabs: [], activeTabId: null }, "Old", ["Old"], "Old"],
    ["neither", null, null, [], null],
  ])("restore from %s", async (_what, openTabs, openTable, names, active) => {
    vi.useRealTimers();
    const s = scriptedBridge({ get_open_tabs: () => openTabs, get_open_table: () => openTable });
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => useOpenTabs("A"));
    await act(() => result.current.restore("A"));
    expect(result.current.tabs.map((t) => t.tableName)).toEqual(names);
    expect(result.current.activeTableName).toBe(active);
    expect(s.named("set_open_tabs")).toEqual([]);
  });
});

describe("useTabGroups", () => {
  it("opening a group keeps the open tabs and activates its last table; only the final state is written", async () => {
    vi.useFakeTimers();
    const group = { id: "g", name: "Pair", tables: ["B", "C"], createdAt: 1, updatedAt: 1 };
    const s = scriptedBridge({ get_table_groups: () => [group] });
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => {
      const tabs = useOpenTabs("A");
      return { tabs, groups: useTabGroups("A", tabs.openTab) };
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.groups.groups).toEqual([group]);
    act(() => result.current.tabs.openTab("X"));
    act(() => result.current.groups.openGroup("g"));
    expect(result.current.tabs.tabs.map((t) => t.tableName)).toEqual(["X", "B", "C"]);
    expect(result.current.tabs.activeTableName).toBe("C");
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(s.named("set_open_tabs")).toHaveLength(1);
    act(() => result.current.groups.saveGroup("  Trio ", ["X", "B", "C"]));
    const written = s.named("set_table_groups").at(-1);
    expect(written.profile).toBe("A");
    expect(written.groups.map((g: { name: string }) => g.name)).toEqual(["Pair", "Trio"]);
    vi.useRealTimers();
    await waitFor(() => expect(result.current.groups.groups).toHaveLength(2));
  });
});
