import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { parseJson } from "../shared/json";
import { scriptedBridge, type Handler } from "../shared/testing";
import type { Row } from "../shared/cellValues";
import { allColumnsWithMapped, detectMappedColumns, gridVisibleList, nextMappedState, sameJsonText } from "./mappedColumns";
import { useMappingColumns, type MappingColumnsInput } from "./useMappingColumns";

const KEYS = ["pk"];
const rows: Row[] = [
  { pk: "u1", first: "Ada", last: "Lovelace", status: "active", tags: ["a"], big: parseJson("12345678901234567890123") as unknown },
  { pk: "u2", first: "Alan", last: "Turing", status: "inactive", tags: ["b"] },
];
const names = ["pk", "first", "last", "status", "tags", "big"];
const map = (f: (r: Row) => Row) => rows.map((r) => f({ ...r }));

describe("detectMappedColumns", () => {
  it.each<[string, Row[], string[], string[]]>([
    ["adding fullName and rewriting status", map((r) => ({ ...r, fullName: `${r.first} ${r.last}`, status: String(r.status).toUpperCase() })), KEYS, ["fullName", "status"]],
    ["returning every row unchanged (arrays and exact numbers compared as JSON)", map((r) => ({ ...r, tags: [...(r.tags as string[])], big: r.big === undefined ? undefined : parseJson("12345678901234567890123") })), KEYS, []],
    ["dropping an attribute marks it", map(({ last: _last, ...r }) => r), KEYS, ["last"]],
    ["null where there was no value marks it", map((r) => ({ ...r, missing: null })), KEYS, ["missing"]],
    ["a changed key leaves the row without a partner; only new names count", map((r) => ({ ...r, pk: `${r.pk}!`, status: "x", extra: 1 })), KEYS, ["extra"]],
    ["without key columns rows pair by position", map((r) => ({ ...r, status: "x" })).slice(0, 1), [], ["status"]],
  ])("%s", (_name, mapped, keys, expected) => {
    expect(detectMappedColumns(mapped, rows, keys, names)).toEqual(expected);
  });

  it("stops comparing once every candidate has changed", () => {
    let reads = 0;
    const spy = (r: Row) => new Proxy(r, { get: (t, k) => (reads++, t[k as string]) });
    const unmapped = Array.from({ length: 1000 }, (_, i) => spy({ pk: `k${i}`, a: 1 }));
    const mapped = Array.from({ length: 1000 }, (_, i) => ({ pk: `k${i}`, a: 2 }));
    expect(detectMappedColumns(mapped, unmapped, ["pk"], ["pk", "a"])).toEqual(["a"]);
    // The partner index reads each key once; only the first pair is compared.
    expect(reads).toBeLessThan(1000 + 10);
  });
});

describe("sameJsonText", () => {
  const exact = (t: string) => parseJson(t) as unknown;
  it.each<[unknown, unknown, boolean]>([
    [{ a: 1, b: [2, { c: "x" }] }, { a: 1, b: [2, { c: "x" }] }, true],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [exact("12345678901234567890123"), exact("12345678901234567890123"), true],
    [exact("12345678901234567890123"), exact("12345678901234567890124"), false],
    [exact("[1.0]"), [1], true],
    [{ a: null }, { a: null }, true],
    ["1", 1, false],
  ])("%j and %j: %s", (a, b, same) => expect(sameJsonText(a, b)).toBe(same));
});

describe("mapped-column lists", () => {
  it("a column the user hid stays hidden while a new one shows; nothing new keeps the lists", () => {
    const prev = { mapped: ["fullName", "status"], visible: ["fullName"] };
    expect(nextMappedState(prev, ["age", "fullName", "status"])).toEqual({ mapped: ["age", "fullName", "status"], visible: ["age", "fullName"] });
    const same = nextMappedState(prev, ["status", "fullName"]);
    expect(same.mapped).toBe(prev.mapped);
    expect(same.visible).toBe(prev.visible);
  });

  it.each<[string, string[], string[], string[], boolean, string[]]>([
    ["only mapped fields", ["a"], ["m1", "m2"], ["m2"], true, ["m2"]],
    ["only mapped fields with every mapped column unticked shows every column", ["a"], ["m1"], [], true, []],
    ["only mapped fields without mapped columns falls back", ["a"], [], [], true, ["a"]],
    ["all shown stays all shown", [], ["m1"], ["m1"], false, []],
    ["a choice then the visible mapped columns", ["a", ""], ["m1"], ["m1"], false, ["a", "", "m1"]],
  ])("grid list: %s", (_n, visible, mapped, visibleMapped, only, expected) => {
    expect(gridVisibleList(visible, mapped, visibleMapped, only)).toEqual(expected);
  });

  it("all columns: the unmapped names, then mapped ones not among them", () => {
    expect(allColumnsWithMapped(["pk", "status"], ["fullName", "status"])).toEqual(["pk", "status", "fullName"]);
  });
});

describe("useMappingColumns", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => {
    vi.useRealTimers();
    setBridgeForTesting(undefined);
  });
  const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const mapped = map((r) => ({ ...r, fullName: `${r.first} ${r.last}`, status: "ok" }));

  function setup(handlers: Record<string, Handler>, input: Partial<MappingColumnsInput> = {}) {
    const s = scriptedBridge(handlers);
    setBridgeForTesting(s.bridge);
    const base: MappingColumnsInput = { profile: "p", tableName: "Users", mappingFnId: "fn1", mappedRows: mapped, unmappedRows: rows, keyColumns: KEYS, allColumns: names, ...input };
    const hook = renderHook((props: MappingColumnsInput) => useMappingColumns(props), { initialProps: base });
    return { s, hook, base };
  }

  it("finds fullName and status, shows both, and stores them once", async () => {
    const { s, hook } = setup({ get_mapping_column_sets: () => null });
    await settle();
    expect(hook.result.current.mappedColumns).toEqual(["fullName", "status"]);
    expect(hook.result.current.visibleMappedColumns).toEqual(["fullName", "status"]);
    await settle(300);
    expect(s.named("save_mapping_column_sets")).toEqual([{ profile: "p", tableName: "Users", mappingFnId: "fn1", data: { knownColumns: ["fullName", "status"], visibleColumns: ["fullName", "status"], onlyShowMappedFields: false } }]);
  });

  it("keeps a stored choice: the hidden column stays hidden and the flag is read", async () => {
    const { s, hook } = setup({ get_mapping_column_sets: () => ({ knownColumns: ["fullName", "status"], visibleColumns: ["status"], onlyShowMappedFields: true }) });
    await settle(400);
    expect(hook.result.current.visibleMappedColumns).toEqual(["status"]);
    expect(hook.result.current.onlyShowMappedFields).toBe(true);
    // Loading what was stored writes nothing back.
    expect(s.named("save_mapping_column_sets")).toHaveLength(0);
    act(() => hook.result.current.toggleMappedColumn("fullName"));
    act(() => hook.result.current.setOnlyShowMappedFields(false));
    await settle(300);
    expect(s.named("save_mapping_column_sets").map((a) => a.data)).toEqual([{ knownColumns: ["fullName", "status"], visibleColumns: ["status", "fullName"], onlyShowMappedFields: false }]);
  });

  it("no map function: empty and nothing asked; a late reply for an earlier function is dropped", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { s, hook, base } = setup({ get_mapping_column_sets: () => new Promise((r) => answers.push(r)) }, { mappedRows: null });
    hook.rerender({ ...base, mappedRows: null, mappingFnId: "fn2" });
    await settle();
    await act(async () => answers[1]({ knownColumns: ["b"], visibleColumns: ["b"] }));
    await act(async () => answers[0]({ knownColumns: ["a"], visibleColumns: ["a"] }));
    expect(hook.result.current.mappedColumns).toEqual(["b"]);
    hook.rerender({ ...base, mappedRows: null, mappingFnId: null });
    expect(hook.result.current.mappedColumns).toEqual([]);
    expect(hook.result.current.isLoaded).toBe(false);
    expect(s.named("get_mapping_column_sets").map((a) => a.mappingFnId)).toEqual(["fn1", "fn2"]);
  });
});
