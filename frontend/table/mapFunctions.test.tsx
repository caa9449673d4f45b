import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { parseJson } from "../shared/json";
import { scriptedBridge, type Handler } from "../shared/testing";
import type { Row } from "../shared/cellValues";
import MapFunctionModal, { DELETE_SELECTED, type MapFunctionModalProps } from "./MapFunctionModal";
import {
  buildDocumentResultTypes,
  compileMappingSource,
  emptyLibrary,
  extractFunctionBody,
  extractParameterNames,
  mappingLabel,
  queryFingerprint,
  readLibrary,
  sampleRows,
  STARTING_TEXT,
  stringHash,
  withoutFunction,
  withSavedFunction,
  type MapFunction,
  type MapFunctionLibrary,
} from "./mapFunctions";
import { LOAD_FAILED, useMapFunctions } from "./useMapFunctions";

const imulHash = (t: string) => {
  let h = 0;
  for (let i = 0; i < t.length; i++) h = (Math.imul(h, 31) + t.charCodeAt(i)) | 0;
  return h >>> 0;
};

describe("queryFingerprint", () => {
  it.each(["", "a", "query|primary|u1|begins_with|", "query|byStatus|ünïcødé ✓|between|2024-01-01", "x".repeat(10000), "\uffff\ud83d\ude00"])("hashes %j as the Math.imul form does", (t) => {
    expect(stringHash(t)).toBe(imulHash(t));
  });

  it.each<[Parameters<typeof queryFingerprint>, string]>([
    [["scan", "byStatus", "u1", "=", "x"], "scan"],
    [["query", null, "u1", "begins_with", ""], "q_" + imulHash("query|primary|u1|begins_with|").toString(16)],
    [["query", "byStatus", "open", "=", "2024"], "q_" + imulHash("query|byStatus|open|=|2024").toString(16)],
  ])("%j gives %s", (args, expected) => expect(queryFingerprint(...args)).toBe(expected));
});

describe("function bodies and the program text", () => {
  it.each<[string, string, ReturnType<typeof extractFunctionBody>]>([
    ["a brace in a string", 'function MapRows(doc) { return { ...doc, s: "}" }; }', { body: 'return { ...doc, s: "}" };' }],
    ["a quote after a backslash in each kind of string", "function MapRows(d) { const a = '\\'}', b = \"\\\"}\", c = `\\`}`; return d; }", { body: "const a = '\\'}', b = \"\\\"}\", c = `\\`}`; return d;" }],
    ["a brace and an apostrophe in comments", "function MapRows(d) {\n  // the user's {name\n  /* } */ return d;\n}", { body: "// the user's {name\n  /* } */ return d;" }],
    ["the first declaration only, at a word boundary", "function XMapRows(d) { return 1; }\nfunction MapRows (d) { return 2; }\nfunction MapRows(d) { return 3; }", { body: "return 2;" }],
    ["no declaration", "const MapRows = (d) => d;", null],
    ["no opening brace", "function MapRows(d)", { error: "MapRows: missing opening brace" }],
    ["unclosed braces", "function MapRows(d) { if (d) { return d; }", { error: "MapRows: unclosed braces" }],
  ])("%s", (_n, text, expected) => expect(extractFunctionBody(text, "MapRows")).toEqual(expected));

  it("parameter names lose their annotations; missing ones take the defaults, extra ones are dropped", () => {
    expect(extractParameterNames("function MapRows(doc: DocumentResult, i: number) {}", "MapRows")).toEqual(["doc", "i"]);
    expect(compileMappingSource("function MapRows(doc: DocumentResult, i: number) { return doc; }")).toEqual({ source: "function MapRows(doc, i, arr) { return doc; }" });
    expect(compileMappingSource("function MapRows(a, b, c, d) { return a; }\nfunction FilterRows() { return true; }")).toEqual({
      source: 'function MapRows(a, b, c) { return a; }\nfunction FilterRows(doc, index, arr) { "use strict"; return true; }',
    });
  });

  it.each<[string, string, ReturnType<typeof compileMappingSource>]>([
    ["the starting text", STARTING_TEXT, { source: 'function MapRows(doc, index, arr) { return doc; }\nfunction FilterRows(doc, index, arr) { "use strict"; return true; }' }],
    ["MapRows only", "function MapRows(d) { return d; }", { source: "function MapRows(d, index, arr) { return d; }" }],
    ["no MapRows", "function FilterRows(d) { return true; }", { error: "MapRows function not found" }],
    ["MapRows unclosed", 'function MapRows(d) { return { s: "}" };', { error: "MapRows: unclosed braces" }],
    ["FilterRows malformed", "function MapRows(d) { return d; }\nfunction FilterRows(d)", { error: "FilterRows: missing opening brace" }],
  ])("compiles %s", (_n, text, expected) => expect(compileMappingSource(text)).toEqual(expected));

  it.each<[string, string]>([
    [STARTING_TEXT, "Mapping active"],
    ["function MapRows(row) { return row }\nfunction FilterRows(d) { return d.ok; }", "Filtering active"],
    ["function MapRows(d) { return { ...d, x: 1 }; }\nfunction FilterRows(d) { return d.ok; }", "Map and Filter active"],
    ["function MapRows(d) { return { ...d, x: 1 }; }", "Mapping active"],
  ])("labels %j as %s", (source, label) => expect(mappingLabel(source)).toBe(label));
});

describe("buildDocumentResultTypes", () => {
  it("infers kinds in order of first appearance, lists of objects as _element[], and quotes names as JSON texts", () => {
    const rows: Row[] = [
      { pk: "u1", code: "A1", orders: [{ id: 1, "ship-to": { city: "Oslo" } }], "first-name": "Ada", 'say "hi"\\': true },
      { pk: "u2", code: 7, orders: [], tags: [["x"], [1]], big: parseJson("12345678901234567890123") as unknown },
      { pk: "u3", code: null, orders: [{ id: 2, note: "x" }], tags: [] },
    ];
    const out = buildDocumentResultTypes(["pk", "code", "orders", "first-name", 'say "hi"\\', "tags", "big", "never"], ["pk"], rows);
    expect(out).toBe(
      [
        "interface DocumentResult_orders_element_ship_to {",
        "  city?: string;",
        "  [key: string]: any;",
        "}",
        "",
        "interface DocumentResult_orders_element {",
        "  id?: number;",
        '  "ship-to"?: DocumentResult_orders_element_ship_to;',
        "  note?: string;",
        "  [key: string]: any;",
        "}",
        "",
        "interface DocumentResult {",
        "  pk: string;",
        "  code?: string | number;",
        "  orders?: DocumentResult_orders_element[];",
        '  "first-name"?: string;',
        '  "say \\"hi\\"\\\\"?: boolean;',
        "  tags?: (string | number)[][];",
        "  big?: number;",
        "  never?: any;",
        "  [key: string]: any;",
        "}",
      ].join("\n"),
    );
  });

  it("gives any without samples, any[] for empty lists, and stops nesting at depth 5", () => {
    expect(buildDocumentResultTypes(["a"], [], [])).toBe("interface DocumentResult {\n  a?: any;\n  [key: string]: any;\n}");
    const deep = { l2: { l3: { l4: { l5: { l6: 1 } } } } };
    const out = buildDocumentResultTypes(["e", "d"], [], [{ e: [], d: deep }]);
    expect(out).toContain("  e?: any[];");
    expect(out).toContain("interface DocumentResult_d_l2_l3_l4 {\n  l5?: any;");
    expect(out).not.toContain("DocumentResult_d_l2_l3_l4_l5 {");
  });

  it("samples ten rows spread over a long list", () => {
    const rows = Array.from({ length: 95 }, (_, i) => ({ i }));
    expect(sampleRows(rows).map((r) => r.i)).toEqual([0, 9, 19, 28, 38, 47, 57, 66, 76, 85]);
  });
});

const fn = (id: string, scope: "table" | "query" = "table", source = "function MapRows(d) { return { ...d, fullName: 1 }; }"): MapFunction => ({ id, name: id, source, scope, updatedAt: "2026-01-01T00:00:00.000Z" });

describe("the library", () => {
  it("saving a function from the query lists moves it to the table functions; deleting removes it everywhere", () => {
    let lib: MapFunctionLibrary = { tableFunctions: [fn("t1")], queryFunctions: { q_1: [fn("q1", "query")], q_2: [fn("q2", "query"), fn("q3", "query")] } };
    lib = withSavedFunction(lib, { ...fn("q1"), name: "renamed" }, "q_9");
    expect(lib).toEqual({ tableFunctions: [fn("t1"), { ...fn("q1"), name: "renamed" }], queryFunctions: { q_2: [fn("q2", "query"), fn("q3", "query")] } });
    lib = withSavedFunction(lib, fn("t1", "query"), "q_2");
    expect(lib.tableFunctions.map((f) => f.id)).toEqual(["q1"]);
    expect(lib.queryFunctions.q_2.map((f) => f.id)).toEqual(["q2", "q3", "t1"]);
    expect(withoutFunction(lib, "q2").queryFunctions).toEqual({ q_2: [fn("q3", "query"), fn("t1", "query")] });
  });

  it("reads what it cannot use as empty", () => {
    expect(readLibrary(null)).toEqual(emptyLibrary());
    expect(readLibrary({ tableFunctions: "x", queryFunctions: { a: [1], b: [fn("b", "query")] } })).toEqual({ tableFunctions: [], queryFunctions: { b: [fn("b", "query")] } });
  });
});

describe("useMapFunctions", () => {
  afterEach(() => setBridgeForTesting(undefined));
  const rowsA: Row[] = [{ pk: "a", first: "Ada" }];
  const rowsB: Row[] = [{ pk: "b", first: "Bob" }];

  function setup(handlers: Record<string, Handler>, rows = rowsA) {
    const s = scriptedBridge(handlers);
    setBridgeForTesting(s.bridge);
    const hook = renderHook((p: { table: string; rows: Row[] }) => useMapFunctions("local:x", p.table, "scan", p.rows), { initialProps: { table: "Users", rows } });
    return { s, hook };
  }
  const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

  it("drops the reply of a run a newer change overtook, even when it arrives last", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { s, hook } = setup({ get_mapping_functions: () => null, apply_mapping: () => new Promise((r) => answers.push(r)) });
    await flush();
    act(() => hook.result.current.activateFunction(fn("f")));
    await flush();
    hook.rerender({ table: "Users", rows: rowsB });
    await flush();
    expect(s.named("apply_mapping").map((a) => a.rows)).toEqual([rowsA, rowsB]);
    const reply = (rows: Row[]) => ({ mapped_rows: rows.map((r) => ({ ...r, fullName: r.first })), errors: [], filter_count: 0, fatal: false });
    await act(async () => answers[1](reply(rowsB)));
    expect(hook.result.current.isMappingApplying).toBe(false);
    await act(async () => answers[0](reply(rowsA)));
    expect(hook.result.current.mappedItems).toEqual([{ pk: "b", first: "Bob", fullName: "Bob" }]);
  });

  it("a compile error and a failed command leave the rows unmapped and fatal; a function without MapRows sends nothing", async () => {
    const { s, hook } = setup({ get_mapping_functions: () => null, apply_mapping: () => Promise.reject("Source evaluation failed: SyntaxError: x") });
    await flush();
    act(() => hook.result.current.activateFunction(fn("f", "table", 'function MapRows(d) { return "}";')));
    expect(hook.result.current.activeMapping?.error).toBe("MapRows: unclosed braces");
    expect(hook.result.current.mappedItems).toBe(rowsA);
    act(() => hook.result.current.activateFunction(fn("g")));
    await flush();
    expect(hook.result.current).toMatchObject({ mappedItems: rowsA, mappingErrors: ["Source evaluation failed: SyntaxError: x"], mappingFatal: true, filterCount: 0 });
    act(() => hook.result.current.activateFunction(fn("h", "table", "function FilterRows(d) { return true; }")));
    expect(hook.result.current.activeMapping?.error).toBe("MapRows function not found");
    expect(s.named("apply_mapping")).toHaveLength(1);
  });

  it("a change made before the stored library arrives is laid over it, not in its place", async () => {
    let answer: (v: unknown) => void = () => {};
    const { s, hook } = setup({ get_mapping_functions: () => new Promise((r) => (answer = r)) });
    act(() => hook.result.current.saveFunction(fn("new")));
    expect(s.named("save_mapping_functions")).toHaveLength(0);
    await act(async () => answer({ tableFunctions: [fn("old")], queryFunctions: {} }));
    expect(s.named("save_mapping_functions").map((a) => a.library.tableFunctions.map((f: MapFunction) => f.id))).toEqual([["old", "new"]]);
    expect(hook.result.current.library.tableFunctions.map((f) => f.id)).toEqual(["old", "new"]);
  });

  it("deleting the active function deactivates it; another table drops the mapping and a late load reply", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const loads: Record<string, (v: unknown) => void> = {};
    const { s, hook } = setup({ get_mapping_functions: (a) => new Promise((r) => (loads[a.tableName] = r)), apply_mapping: (a) => ({ mapped_rows: a.rows, errors: [], filter_count: 0, fatal: false }) });
    await act(async () => loads.Users({ tableFunctions: [fn("f")], queryFunctions: {} }));
    act(() => hook.result.current.activateFunction(fn("f")));
    await flush();
    act(() => hook.result.current.deleteFunction("f"));
    expect(hook.result.current.activeMapping).toBeNull();
    expect(s.named("save_mapping_functions").at(-1)?.library).toEqual(emptyLibrary());
    act(() => hook.result.current.activateFunction(fn("g")));
    hook.rerender({ table: "Orders", rows: rowsA });
    expect(hook.result.current.activeMapping).toBeNull();
    hook.rerender({ table: "Users", rows: rowsA });
    await act(async () => loads.Orders({ tableFunctions: [fn("orders-only")], queryFunctions: {} }));
    expect(hook.result.current.library).toEqual(emptyLibrary());
    expect(spy).not.toHaveBeenCalledWith(LOAD_FAILED, expect.anything());
    spy.mockRestore();
  });
});

describe("MapFunctionModal", () => {
  const props = (over: Partial<MapFunctionModalProps> = {}): MapFunctionModalProps => ({
    isOpen: true,
    onClose: vi.fn(),
    onApply: vi.fn(),
    onSave: vi.fn(),
    onDelete: vi.fn(),
    onClear: vi.fn(),
    library: { tableFunctions: [fn("t1")], queryFunctions: { q_1: [{ ...fn("q1", "query"), name: "" }] } },
    activeMapping: null,
    knownColumns: ["pk"],
    keyColumns: ["pk"],
    rows: [],
    ...over,
  });

  it("loads a saved function, saves it under its id, deletes it back to the starting text", () => {
    const p = props();
    render(<MapFunctionModal {...p} />);
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Load saved..." }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["t1", "Unnamed"]);
    fireEvent.click(screen.getByRole("option", { name: "Unnamed" }));
    expect(screen.getByRole("button", { name: "Unnamed" })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Function name"), { target: { value: "kept" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(p.onSave).toHaveBeenCalledWith(expect.objectContaining({ id: "q1", name: "kept", scope: "table", source: fn("q1").source }));
    fireEvent.click(screen.getByRole("button", { name: DELETE_SELECTED }));
    expect(p.onDelete).toHaveBeenCalledWith("q1");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(p.onApply).toHaveBeenCalledWith(expect.objectContaining({ name: "", source: STARTING_TEXT }));
    expect((p.onApply as ReturnType<typeof vi.fn>).mock.calls[0][0].id).not.toBe("q1");
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the active function's error; Escape closes the list first, then the dialog", () => {
    const p = props({ activeMapping: { fn: fn("a", "table", "function MapRows(d) {"), error: "MapRows: unclosed braces" } });
    render(<MapFunctionModal {...p} />);
    expect(screen.getByRole("alert").textContent).toBe("MapRows: unclosed braces");
    fireEvent.click(screen.getByRole("button", { name: "Load saved..." }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });
});
