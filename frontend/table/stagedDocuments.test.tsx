import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { parseJson, stringifyJson } from "../shared/json";
import {
  applyPendingToResults,
  extractKeyValues,
  isStagedForDeletion,
  itemMatchesPending,
  NO_KEY_SCHEMA,
  NO_PARTITION_KEY,
  pendingMapKey,
  type PendingDocument,
} from "../shared/pendingDocuments";
import { scriptedBridge } from "../shared/testing";
import { changedLines, StagedDocumentsPanel } from "./StagedDocumentsPanel";
import { usePendingDocumentsWithSync } from "./usePendingDocuments";
import { refusalKey, useStagedDocumentWrites } from "./useStagedDocumentWrites";

const PK_SK = { keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }] };
const PK_ONLY = { keySchema: [{ attributeName: "id", keyType: "HASH" }] };

const put = (table: string, pk: string, sk: string | null, doc: Record<string, unknown> = {}): PendingDocument => ({
  table_name: table,
  partition_key: pk,
  sort_key: sk,
  document: sk === null ? { id: pk, ...doc } : { pk, sk: Number(sk), ...doc },
});
const del = (table: string, pk: string, sk: string | null): PendingDocument => ({ ...put(table, pk, sk), original_document: put(table, pk, sk).document, operation: "delete" });

describe("the overlay of staged changes", () => {
  const rows = [{ pk: "a", sk: 1, v: 0 }, { pk: "a", sk: 2, v: 0 }, { pk: "b", sk: 1, v: 0 }, { v: "no key" }];
  it.each([
    ["a staged put replaces its row in place", [put("T", "a", "2", { v: 9 })], [0, 9, 0, "no key"]],
    ["a staged delete leaves the row", [del("T", "a", "1")], [0, 0, 0, "no key"]],
    ["another table's put changes nothing", [put("U", "a", "1", { v: 9 })], [0, 0, 0, "no key"]],
    ["the later of two records of one key wins", [put("T", "b", "1", { v: 1 }), put("T", "b", "1", { v: 2 })], [0, 0, 2, "no key"]],
  ])("%s", (_what, list, values) => {
    expect(applyPendingToResults(rows, list, "T", PK_SK)!.map((r) => r.v)).toEqual(values);
  });

  it("returns the very results when nothing applies, and the rows without a description", () => {
    expect(applyPendingToResults(rows, [put("U", "a", "1")], "T", PK_SK)).toBe(rows);
    expect(applyPendingToResults(rows, [put("T", "a", "1")], "T", null)).toBe(rows);
  });

  it("a table without a sort key keys by the partition key text alone; number keys by their digits", () => {
    expect(pendingMapKey("a", null)).toBe("a");
    expect(pendingMapKey("a", "1")).toBe("a::1");
    const big = parseJson<Record<string, unknown>>('{"pk":12345678901234567890123,"sk":5}');
    expect(extractKeyValues(big, PK_SK)).toEqual({ partitionKey: "12345678901234567890123", sortKey: "5" });
    const r = put("T", "x", null);
    expect(applyPendingToResults([{ id: "x", v: 1 }], [{ ...r, document: { id: "x", v: 2 } }], "T", PK_ONLY)![0]).toEqual({ id: "x", v: 2 });
  });

  it.each([
    ["no key schema", { a: 1 }, { keySchema: [] }, { error: NO_KEY_SCHEMA }],
    ["a null partition key", { pk: null, sk: 1 }, PK_SK, { error: NO_PARTITION_KEY }],
    ["no sort key value", { pk: "p" }, PK_SK, { partitionKey: "p", sortKey: null }],
    ["a lower-case key type", { id: "p" }, { keySchema: [{ attributeName: "id", keyType: "hash" }] }, { partitionKey: "p", sortKey: null }],
  ])("extracting keys: %s", (_what, item, table, expected) => {
    expect(extractKeyValues(item, table)).toEqual(expected);
  });

  it("strikes through staged deletes only, and matches items by their key texts", () => {
    const list = [del("T", "a", "1"), put("T", "a", "2")];
    expect(isStagedForDeletion(list, "T", PK_SK, { pk: "a", sk: 1 })).toBe(true);
    expect(isStagedForDeletion(list, "T", PK_SK, { pk: "a", sk: 2 })).toBe(false);
    expect(isStagedForDeletion(list, "U", PK_SK, { pk: "a", sk: 1 })).toBe(false);
    expect(itemMatchesPending({ pk: "a", sk: 2 }, list[1], PK_SK)).toBe(true);
    expect(itemMatchesPending({ pk: "a", sk: 3 }, list[1], PK_SK)).toBe(false);
  });
});

/** A state store with one profile's list, that another window can change behind our back. */
function store(initial: PendingDocument[] = [], extra: Record<string, (args: any) => unknown> = {}) {
  let stored: unknown[] = initial;
  const s = scriptedBridge({
    get_pending_documents: () => stored,
    set_pending_documents: (a) => {
      stored = a.documents;
      return null;
    },
    "dialog.message": () => null,
    ...extra,
  });
  setBridgeForTesting(s.bridge);
  return {
    ...s,
    get stored() {
      return stored as PendingDocument[];
    },
    /** What another window writes. */
    set stored(list: PendingDocument[]) {
      stored = list;
    },
    messages: () => s.named("dialog.message").map((a) => a.message),
  };
}

interface Harness {
  table: string | null;
  info: typeof PK_SK | null;
}

function useHarness({ table, info }: Harness, rows: { update: unknown[]; remove: unknown[] }) {
  const pending = usePendingDocumentsWithSync("P");
  const writes = useStagedDocumentWrites({
    pending,
    profile: "P",
    tableName: table,
    tableInfo: info,
    updateItem: (_p, item) => rows.update.push(item),
    removeItem: (p) => rows.remove.push(p),
  });

  return { pending, writes };
}

async function mount(props: Harness = { table: "T", info: PK_SK }) {
  const rows = { update: [] as unknown[], remove: [] as unknown[] };
  const h = renderHook((p: Harness) => useHarness(p, rows), { initialProps: props });
  await waitFor(() => expect(h.result.current.pending.isLoading).toBe(false));
  return { ...h, rows };
}

const keys = (list: PendingDocument[]) => list.map((r) => `${r.table_name}/${r.partition_key}/${r.sort_key}`);

describe("staging and storing", () => {
  it("re-staging a key keeps one record, the later one, at the end", async () => {
    const s = store();
    const { result } = await mount();
    await act(async () => {
      result.current.pending.addPending(put("T", "a", "1", { v: 1 }));
      result.current.pending.addPending(put("T", "b", "1"));
      result.current.pending.addPending(put("T", "a", "1", { v: 2 }));
    });
    await waitFor(() => expect(keys(s.stored)).toEqual(["T/b/1", "T/a/1"]));
    expect(s.stored[1].document.v).toBe(2);
    expect(keys(result.current.pending.pendingDocuments)).toEqual(["T/b/1", "T/a/1"]);
  });

  it("a record another window added survives an add, a clear and a write", async () => {
    const s = store([put("T", "a", "1")], { batch_write_item: () => ({ processedCount: 1, unprocessedCount: 0 }) });
    const { result } = await mount();
    s.stored = [...s.stored, put("T", "x", "1")];
    await act(async () => result.current.pending.addPending(put("T", "mine", "1")));
    await waitFor(() => expect(keys(s.stored)).toEqual(["T/a/1", "T/x/1", "T/mine/1"]));
    // The add showed this window the stored list, x included.
    expect(keys(result.current.pending.pendingDocuments)).toEqual(["T/a/1", "T/x/1", "T/mine/1"]);

    s.stored = [...s.stored, put("T", "y", "1")];
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.named("batch_write_item")[0].operations).toHaveLength(3);
    await waitFor(() => expect(keys(s.stored)).toEqual(["T/y/1"]));

    s.stored = [...s.stored, put("T", "z", "1")];
    await act(async () => result.current.pending.clearAll());
    await waitFor(() => expect(keys(s.stored)).toEqual(["T/z/1"]));
  });

  it("an undo leaves a record that another window re-staged under the same key", async () => {
    const s = store([put("T", "a", "1", { v: 1 })]);
    const { result } = await mount();
    s.stored = [put("T", "a", "1", { v: 2 })];
    await act(async () => result.current.pending.removePending("T", "a", "1"));
    await waitFor(() => expect(s.named("set_pending_documents")).toHaveLength(1));
    expect(s.stored.map((r) => r.document.v)).toEqual([2]);
  });

  it("members that come back from the store in another order are still the same record", async () => {
    const rec = put("T", "a", "1", { z: 1, b: { y: 2, x: 1 } });
    const reordered = parseJson<PendingDocument>('{"document":{"b":{"x":1,"y":2},"pk":"a","sk":1,"z":1},"partition_key":"a","sort_key":"1","table_name":"T"}');
    const s = store([reordered]);
    const { result } = await mount();
    await act(async () => result.current.pending.removeRecords([rec]));
    await waitFor(() => expect(s.stored).toEqual([]));
  });
});

describe("writing staged changes", () => {
  it("60 puts go out as 25, 25 and 10, then the list is empty and the rows change", async () => {
    const list = Array.from({ length: 60 }, (_, i) => put("T", `p${i}`, "1"));
    const s = store(list, { batch_write_item: (a) => ({ processedCount: a.operations.length, unprocessedCount: 0 }) });
    const { result, rows } = await mount();
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.named("batch_write_item").map((a) => a.operations.length)).toEqual([25, 25, 10]);
    expect(s.named("batch_write_item").every((a) => a.profile === "P" && a.tableName === "T")).toBe(true);
    await waitFor(() => expect(s.stored).toEqual([]));
    expect(rows.update).toHaveLength(60);
    expect(s.messages()).toEqual(["Successfully saved 60 document(s) to DynamoDB."]);
  });

  it("two tables, the first failing: the second is still written and only the first stays staged", async () => {
    const list = [put("A", "a1", "1"), put("B", "b1", "1"), put("A", "a2", "1"), del("B", "b2", "2")];
    const s = store(list, {
      batch_write_item: (a) => {
        if (a.tableName === "A") throw "Requested resource not found";
        return { processedCount: a.operations.length, unprocessedCount: 0 };
      },
      describe_table: () => ({ name: "B", ...PK_SK }),
    });
    const { result, rows } = await mount({ table: "B", info: null });
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.named("batch_write_item").map((a) => a.tableName)).toEqual(["A", "B"]);
    // The delete of B is keyed by B's own key schema, read by describe_table.
    expect(s.named("describe_table").map((a) => a.tableName)).toEqual(["B"]);
    expect(s.named("batch_write_item")[1].operations).toEqual([
      { operation: "put", item: { pk: "b1", sk: 1 } },
      // A delete carries the item it was staged from, so a changed item is not deleted unseen.
      { operation: "delete", item: { pk: "b2", sk: 2 }, originalItem: { pk: "b2", sk: 2 } },
    ]);
    expect(s.messages()).toEqual(["Some documents failed to save:\n\nA: Requested resource not found"]);
    await waitFor(() => expect(keys(s.stored)).toEqual(["A/a1/1", "A/a2/1"]));
    // Without the selected table's description no row is touched.
    expect(rows.update).toEqual([]);
  });

  it("a slice with unprocessed items stays staged; the slices written around it leave", async () => {
    const list = Array.from({ length: 60 }, (_, i) => put("T", `p${i}`, "1"));
    let call = 0;
    const s = store(list, { batch_write_item: () => ({ processedCount: 20, unprocessedCount: ++call === 2 ? 5 : 0 }) });
    const { result } = await mount();
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.messages()).toEqual(["Some documents failed to save:\n\nT: 5 item(s) were not processed"]);
    await waitFor(() => expect(keys(s.stored)).toEqual(list.slice(25, 50).map((r) => `T/${r.partition_key}/1`)));
  });

  it("a number beyond a double's digits is written unchanged", async () => {
    const doc = parseJson<Record<string, unknown>>('{"pk":"a","sk":1,"n":12345678901234567890123}');
    const s = store([{ table_name: "T", partition_key: "a", sort_key: "1", document: doc }], { batch_write_item: () => ({ processedCount: 1, unprocessedCount: 0 }) });
    const { result } = await mount();
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(stringifyJson(s.named("batch_write_item")[0].operations)).toBe('[{"operation":"put","item":{"pk":"a","sk":1,"n":12345678901234567890123}}]');
  });

  it.each([
    ["3 puts", [put("T", "a", "1"), put("T", "b", "1"), put("T", "c", "1")], "Successfully saved 3 document(s) to DynamoDB."],
    ["2 deletes", [del("T", "a", "1"), del("T", "b", "1")], "Successfully deleted 2 document(s) from DynamoDB."],
    ["1 put and 1 delete", [put("T", "a", "1"), del("T", "b", "1")], "Successfully saved 1 document(s) and deleted 1 document(s)."],
  ])("the success message for %s", async (_what, list, text) => {
    const s = store(list, { batch_write_item: () => ({ processedCount: 1, unprocessedCount: 0 }) });
    const { result, rows } = await mount();
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.messages()).toEqual([text]);
    expect(rows.update.length + rows.remove.length).toBe(list.length);
  });

  it.each([
    ["a put", put("T", "a", "1"), { unprocessedCount: 0 }, "Successfully saved document to T.", 0],
    ["a delete", del("T", "a", "1"), { unprocessedCount: 0 }, "Successfully deleted document from T.", 0],
    ["an unprocessed delete", del("T", "a", "1"), { unprocessedCount: 1 }, "Failed to delete document: Item was not processed", 1],
    ["an unprocessed put", put("T", "a", "1"), { unprocessedCount: 1 }, "Failed to save document: Item was not processed", 1],
  ])("writing one card: %s", async (_what, record, reply, text, left) => {
    const s = store([record, put("T", "z", "9")], { batch_write_item: () => reply });
    const { result } = await mount();
    await act(() => result.current.writes.handleWriteSingleDocument(record));
    expect(s.named("batch_write_item")).toHaveLength(1);
    expect(s.messages()).toEqual([text]);
    await waitFor(() => expect(result.current.pending.pendingDocuments).toHaveLength(1 + left));
  });
});

const STALE = "The item has changed since it was loaded. Reload it to see the current version before saving.";

describe("writes refused because the stored item changed", () => {
  const edited = (pk: string, v: number): PendingDocument => ({ ...put("T", pk, "1", { v }), original_document: put("T", pk, "1", { v: 0 }).document });

  it("each operation carries its stored item; a refused record stays staged, says why, and is not counted as saved", async () => {
    const list = [edited("a", 1), edited("b", 2), edited("c", 3)];
    const s = store(list, { batch_write_item: () => ({ processedCount: 2, unprocessedCount: 0, consumedCapacity: null, failures: [{ index: 1, message: STALE }] }) });
    const { result, rows } = await mount();
    await act(() => result.current.writes.handleWritePendingDocuments());
    expect(s.named("batch_write_item")[0].operations.map((o: any) => o.originalItem)).toEqual([{ pk: "a", sk: 1, v: 0 }, { pk: "b", sk: 1, v: 0 }, { pk: "c", sk: 1, v: 0 }]);
    await waitFor(() => expect(keys(s.stored)).toEqual(["T/b/1"]));
    expect(s.messages()).toEqual([`Some documents failed to save:\n\nT (Partition: b | Sort: 1): ${STALE}`]);
    expect(s.messages().join()).not.toContain("Successfully");
    // Only the written rows change in the table view; open documents hear of the written ones.
    expect(rows.update).toEqual([list[0].document, list[2].document]);
    const announced = s.named("event.emit").filter((a) => a.event === "documents-written");
    expect(announced.map((a) => a.payload.records.map((r: any) => r.partition_key))).toEqual([["a", "c"]]);
    // The panel shows the reason on the refused record's card only.
    render(<StagedDocumentsPanel pendingDocuments={result.current.pending.pendingDocuments} refusals={result.current.writes.refusals} refusalKey={refusalKey} onBack={() => {}} onWrite={() => {}} onUndo={() => {}} onClearAll={() => {}} />);
    expect(screen.getAllByTestId("staged-refusal").map((e) => e.textContent)).toEqual([STALE]);
  });

  it("one card written on its own: refused, it stays with the reason; written later, the reason goes", async () => {
    const record = edited("a", 1);
    let refuse = true;
    const s = store([record], { batch_write_item: () => ({ processedCount: refuse ? 0 : 1, unprocessedCount: 0, consumedCapacity: null, failures: refuse ? [{ index: 0, message: STALE }] : [] }) });
    const { result } = await mount();
    await act(() => result.current.writes.handleWriteSingleDocument(record));
    expect(s.messages()).toEqual([`Failed to write document: ${STALE}`]);
    expect(keys(s.stored)).toEqual(["T/a/1"]);
    expect(result.current.writes.refusals.get(refusalKey(record))).toBe(STALE);
    refuse = false;
    await act(() => result.current.writes.handleWriteSingleDocument(record));
    expect(s.messages()[1]).toBe("Successfully saved document to T.");
    await waitFor(() => expect(s.stored).toEqual([]));
    expect(result.current.writes.refusals.size).toBe(0);
  });
});

describe("a staged put's card", () => {
  it("names a key attribute the change moved, and a member whose type changed", () => {
    const moved: PendingDocument = { table_name: "T", partition_key: "a", sort_key: "2", document: { pk: "a", sk: 2, tags: "x" }, original_document: { pk: "a", sk: 1, tags: ["x"] } };
    const same: PendingDocument = { table_name: "T", partition_key: "b", sort_key: "1", document: { pk: "b", sk: 1, v: 2 }, original_document: { pk: "b", sk: 1, v: 1 } };
    render(<StagedDocumentsPanel pendingDocuments={[moved, same]} onBack={() => {}} onWrite={() => {}} onUndo={() => {}} onClearAll={() => {}} />);
    expect(screen.getAllByTestId("staged-key-change").map((e) => e.textContent)).toEqual(["Key sk changed: 1 → 2"]);
    expect(screen.getAllByTestId("type-changes").map((e) => e.textContent)).toEqual(["tags Type changed from array to string"]);
  });
});

describe("clearing all and the focus re-read", () => {
  beforeEach(() => vi.spyOn(console, "log").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["Clear All", true, 0],
    ["Cancel", false, 2],
  ])("answered with %s", async (_what, answer, left) => {
    const s = store([put("T", "a", "1"), put("T", "b", "1")], { "dialog.ask": () => answer });
    const { result } = await mount();
    await act(() => result.current.writes.handleClearAllStagedDocuments());
    expect(s.named("dialog.ask")).toEqual([
      { message: "Are you sure you want to clear all 2 staged documents? This action cannot be undone.", title: "Clear All Staged Documents", kind: "warning", okLabel: "Clear All", cancelLabel: "Cancel" },
    ]);
    await waitFor(() => expect(result.current.pending.pendingDocuments).toHaveLength(left));
    // The focus the dialog gives back does not re-read.
    const reads = s.named("get_pending_documents").length;
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(s.named("get_pending_documents")).toHaveLength(reads);
  });

  it("re-reads on focus only 1000 ms after the last local change", async () => {
    const s = store([]);
    const { result } = await mount();
    s.stored = [put("T", "from-editor", "1")];
    act(() => result.current.pending.markLocalChange());
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(s.named("get_pending_documents")).toHaveLength(1);
    const now = Date.now();
    vi.spyOn(Date, "now").mockReturnValue(now + 1001);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(keys(result.current.pending.pendingDocuments)).toEqual(["T/from-editor/1"]));
  });
});

describe("the staged documents panel", () => {
  it("shows the count, the cards with their keys, and the empty text", () => {
    const list = [put("T", "a", "1", { v: 1 }), { ...put("U", "x", null), original_document: { id: "x", v: 0 } }, del("T", "b", "2")];
    const onWrite = vi.fn();
    const { rerender } = render(<StagedDocumentsPanel pendingDocuments={list} onBack={() => {}} onWrite={onWrite} onUndo={() => {}} onClearAll={() => {}} />);
    expect(screen.getByRole("heading").textContent).toBe("Staged Documents (3)");
    expect(screen.getByText("3 documents pending")).toBeTruthy();
    expect(screen.getByText("Partition: a | Sort: 1")).toBeTruthy();
    expect(screen.getByText("Partition: x")).toBeTruthy();
    expect(screen.getByTestId("staged-comparison")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
    expect(onWrite).toHaveBeenCalledWith(list[2]);
    rerender(<StagedDocumentsPanel pendingDocuments={[]} onBack={() => {}} onWrite={onWrite} onUndo={() => {}} onClearAll={() => {}} />);
    expect(screen.getByText("No staged documents.")).toBeTruthy();
  });

  it("undo fades the card out for 150 ms, then drops the record", async () => {
    vi.useFakeTimers();
    const onUndo = vi.fn();
    render(<StagedDocumentsPanel pendingDocuments={[put("T", "a", "1")]} onBack={() => {}} onWrite={() => {}} onUndo={onUndo} onClearAll={() => {}} />);
    const undo = screen.getByRole("button", { name: "Undo Changes" }) as HTMLButtonElement;
    fireEvent.click(undo);
    expect(undo.disabled).toBe(true);
    act(() => void vi.advanceTimersByTime(149));
    expect(onUndo).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onUndo).toHaveBeenCalledWith("T", "a", "1");
    vi.useRealTimers();
  });
});

describe("the comparison of a staged put", () => {
  it.each([
    ["an added line", ["{", "a", "}"], ["{", "a", "b", "}"], [false, false, false], [false, false, true, false]],
    ["a changed line", ["{", "a", "c", "}"], ["{", "a", "d", "}"], [false, false, true, false], [false, false, true, false]],
    ["a removed first line", ["x", "a"], ["a"], [true, false], [false]],
  ])("tints only %s", (_what, a, b, left, right) => {
    expect(changedLines(a, b)).toEqual({ left, right });
  });
});
