import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import type { Row } from "../shared/cellValues";
import { useColumnSets, type ColumnSetsInput } from "./useColumnSets";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => {
  vi.useRealTimers();
  setBridgeForTesting(undefined);
});

const KEYS = ["pk", "sk"];
const ROWS: Row[] = [{ pk: "a", sk: 1, name: "x", email: null }, { pk: "b", sk: 2, total: 3 }];
const STORED = { knownColumns: ["email", "name", "pk", "total"], visibleColumns: [], indexes: { byEmail: { knownColumns: ["email", "name"], visibleColumns: ["name"] } } };

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function setup(handlers: Record<string, Handler> = {}, input: Partial<ColumnSetsInput> = {}) {
  const s = scriptedBridge({ get_column_sets: () => STORED, merge_known_columns: () => STORED, ...handlers });
  setBridgeForTesting(s.bridge);
  const initialProps: ColumnSetsInput = { profile: "p", tableName: "Orders", mode: "scan", indexName: null, keyColumns: KEYS, rows: ROWS, ...input };
  const hook = renderHook((props: ColumnSetsInput) => useColumnSets(props), { initialProps });
  await settle();
  const rerender = (change: Partial<ColumnSetsInput>) => hook.rerender({ ...initialProps, ...change });
  return { s, hook, rerender, cs: () => hook.result.current };
}

describe("useColumnSets", () => {
  it("splits the known columns by data in the shown rows, keys left out; with no rows all count as having data", async () => {
    const { cs, rerender } = await setup();
    expect(cs().isInitialized).toBe(true);
    expect(cs().knownColumns).toEqual(["email", "name", "total"]);
    expect(cs().columnsWithData).toEqual(["name", "total"]);
    expect(cs().columnsWithoutData).toEqual(["email"]);
    rerender({ rows: [] });
    expect(cs().columnsWithData).toEqual(["email", "name", "total"]);
    expect(cs().columnsWithoutData).toEqual([]);
  });

  it.each([
    ["select none", (c: ReturnType<typeof useColumnSets>) => c.selectNone(), [""]],
    ["select all", (c: ReturnType<typeof useColumnSets>) => c.selectAll(), ["name", "total", "email"]],
    ["hiding one while all show keeps the rest, with data first", (c: ReturnType<typeof useColumnSets>) => c.toggleColumn("name"), ["total", "email"]],
    ["reorder", (c: ReturnType<typeof useColumnSets>) => c.setVisibleColumns(["total", "name"]), ["total", "name"]],
  ])("%s gives the list and stores it once, 300 ms later", async (_name, act1, expected) => {
    const { s, cs } = await setup();
    act(() => act1(cs()));
    expect(cs().visibleColumns).toEqual(expected);
    await wait(299);
    expect(s.named("save_column_sets")).toHaveLength(0);
    await wait(1);
    expect(s.named("save_column_sets")).toEqual([{ profile: "p", tableName: "Orders", columnSets: { ...STORED, visibleColumns: expected } }]);
  });

  it("three quick toggles are stored by one save", async () => {
    const { s, cs } = await setup();
    act(() => cs().selectNone());
    await wait(100);
    act(() => cs().toggleColumn("name"));
    await wait(100);
    act(() => cs().toggleColumn("total"));
    await wait(300);
    expect(s.named("save_column_sets")).toHaveLength(1);
    expect(s.named("save_column_sets")[0].columnSets.visibleColumns).toEqual(["", "name", "total"]);
  });

  it("a table never opened before shows every column and stores nothing until the user chooses", async () => {
    const { s, cs } = await setup({ get_column_sets: () => null, merge_known_columns: () => ({ knownColumns: ["name"], visibleColumns: [], indexes: {} }) });
    expect(cs().visibleColumns).toEqual([]);
    act(() => cs().mergeDiscoveredColumns(["name"]));
    await wait(1000);
    expect(s.named("merge_known_columns")).toEqual([{ profile: "p", tableName: "Orders", indexName: null, newColumns: ["name"] }]);
    expect(cs().knownColumns).toEqual(["name"]);
    expect(s.named("save_column_sets")).toHaveLength(0);
  });

  it("a query on an index has its own choice; going back restores the table's; a change lands in its own scope", async () => {
    const { s, cs, rerender } = await setup({ get_column_sets: () => ({ ...STORED, visibleColumns: ["total"] }) });
    expect(cs().visibleColumns).toEqual(["total"]);
    rerender({ mode: "query", indexName: "byEmail", keyColumns: ["email", "pk", "sk"] });
    expect(cs().visibleColumns).toEqual(["name"]);
    expect(cs().knownColumns).toEqual(["name"]);
    // An index scan uses the table's choice.
    rerender({ mode: "scan", indexName: "byEmail" });
    expect(cs().visibleColumns).toEqual(["total"]);
    // A change in the index scope, then a move away before the save: written to the index.
    rerender({ mode: "query", indexName: "byEmail", keyColumns: ["email", "pk", "sk"] });
    act(() => cs().selectNone());
    rerender({ mode: "scan", indexName: null });
    await wait(0);
    expect(cs().visibleColumns).toEqual(["total"]);
    const saved = s.named("save_column_sets");
    expect(saved).toHaveLength(1);
    expect(saved[0].columnSets.visibleColumns).toEqual(["total"]);
    expect(saved[0].columnSets.indexes.byEmail.visibleColumns).toEqual([""]);
  });

  it("a merge answered while a change waits to be saved keeps the change", async () => {
    const { s, cs } = await setup();
    act(() => cs().selectNone());
    act(() => cs().mergeDiscoveredColumns(["extra"]));
    await wait(10);
    expect(cs().visibleColumns).toEqual([""]);
    await wait(300);
    expect(s.named("save_column_sets")[0].columnSets.visibleColumns).toEqual([""]);
  });

  it("failures are logged and leave a usable state", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { cs } = await setup({ get_column_sets: () => Promise.reject("store locked"), merge_known_columns: () => Promise.reject("nope") });
    expect(cs().isInitialized).toBe(true);
    expect(cs().knownColumns).toEqual([]);
    act(() => cs().mergeDiscoveredColumns(["a"]));
    await settle();
    expect(error.mock.calls.map((c) => c[0])).toEqual(["Failed to load column sets:", "Failed to merge known columns:"]);
    error.mockRestore();
  });

  it("a load answered after the table changed is dropped", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const s = scriptedBridge({ get_column_sets: () => new Promise((r) => answers.push(r)) });
    setBridgeForTesting(s.bridge);
    const base: ColumnSetsInput = { profile: "p", tableName: "A", mode: "scan", indexName: null, keyColumns: KEYS, rows: ROWS };
    const hook = renderHook((props: ColumnSetsInput) => useColumnSets(props), { initialProps: base });
    hook.rerender({ ...base, tableName: "B" });
    await settle();
    await act(async () => answers[1]({ knownColumns: ["b"], visibleColumns: ["b"], indexes: {} }));
    await act(async () => answers[0]({ knownColumns: ["a"], visibleColumns: ["a"], indexes: {} }));
    expect(hook.result.current.visibleColumns).toEqual(["b"]);
  });
});
