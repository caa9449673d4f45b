import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { useResultStream } from "./useResultStream";

afterEach(() => setBridgeForTesting(undefined));

function setup(bound: string | null = "p1") {
  const s = scriptedBridge({});
  setBridgeForTesting(s.bridge);
  const hook = renderHook(({ p }) => useResultStream(p), { initialProps: { p: bound } });
  const channelOf = (i: number) => Number(String(s.calls.filter((c) => c.name.endsWith("_stream"))[i].args.onEvent).split(":")[1]);
  let index = new Map<number, number>();
  const send = (i: number, message: unknown) =>
    act(() => {
      const id = channelOf(i);
      const n = index.get(id) ?? 0;
      index.set(id, n + 1);
      s.bridge.deliver(id, { index: n, message });
    });
  return { s, hook, send };
}

const page = (n: number, items: unknown[], extra = {}) => ({ type: "pageReceived", items, count: items.length, scannedCount: items.length + 1, consumedCapacity: 0.5, pageNumber: n, ...extra });

describe("useResultStream", () => {
  it("sends exactly the argument objects of the stream commands", async () => {
    const { s, hook } = setup(null);
    act(() => hook.result.current.startStreamingScan("T", { pageSize: 50, totalLimit: 100 }));
    act(() => hook.result.current.startStreamingQuery("T", "#pk = :pk", { indexName: "g", pageSize: 50, totalLimit: 10, expressionAttributeValues: { ":pk": 1 }, expressionAttributeNames: { "#pk": "a" }, profile: "p" }));
    act(() => hook.result.current.startStreamingQuery("T", "#pk = :pk", { indexName: null, pageSize: 5, totalLimit: 7, profile: "p" }));
    await Promise.resolve();
    const [scan, idx, tbl] = s.calls.filter((c) => c.name.endsWith("_stream"));
    expect(scan).toEqual({ name: "scan_table_stream", args: { tableName: "T", pageSize: 50, totalLimit: 100, onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/) } });
    expect(idx).toEqual({ name: "query_index_stream", args: { tableName: "T", indexName: "g", keyConditionExpression: "#pk = :pk", expressionAttributeValues: { ":pk": 1 }, expressionAttributeNames: { "#pk": "a" }, pageSize: 50, totalLimit: 10, onEvent: expect.any(String), profile: "p" } });
    expect(tbl).toEqual({ name: "query_table_stream", args: { tableName: "T", keyConditionExpression: "#pk = :pk", pageSize: 5, totalLimit: 7, onEvent: expect.any(String), profile: "p" } });
  });

  it("a new run drops the old run's pages; three pages then complete report 3 pages", () => {
    const { hook, send } = setup();
    act(() => hook.result.current.startStreamingScan("T", { profile: "p1" }));
    act(() => hook.result.current.startStreamingScan("T", { profile: "p1" }));
    send(0, page(1, [{ a: 1 }]));
    expect(hook.result.current.scanResults).toBeNull();
    for (let i = 1; i <= 3; i++) send(1, page(i, [{ b: i }]));
    send(1, { type: "complete", totalItems: 3, totalScanned: 6, totalRcu: 1.5, avgPageMs: 2, avgPageRcu: 0.5, durationMs: 9 });
    expect(hook.result.current.scanResults).toEqual({ items: [{ b: 1 }, { b: 2 }, { b: 3 }], count: 3, scannedCount: 6, tableName: "T" });
    expect(hook.result.current.streamStats).toMatchObject({ pageCount: 3, isComplete: true, totalRcu: 1.5 });
    expect(hook.result.current.isStreaming).toBe(false);
  });

  it("drops pages of another connection", () => {
    const { hook, send } = setup();
    act(() => hook.result.current.startStreamingScan("T", { profile: "p1" }));
    hook.rerender({ p: "p2" });
    send(0, page(1, [{ a: 1 }]));
    expect(hook.result.current.scanResults).toBeNull();
  });

  it("removeItem lowers count, never scannedCount; an error keeps the rows", () => {
    const { hook, send } = setup();
    act(() => hook.result.current.startStreamingScan("T", { profile: "p1" }));
    send(0, page(1, [{ a: 1 }, { a: 2 }]));
    act(() => hook.result.current.removeItem((r) => r.a === 1));
    expect(hook.result.current.scanResults).toEqual({ items: [{ a: 2 }], count: 1, scannedCount: 3, tableName: "T" });
    send(0, { type: "error", message: "Failed to scan table 'T': boom" });
    expect(hook.result.current.error).toBe("Failed to scan table 'T': boom");
    expect(hook.result.current.scanResults?.items).toEqual([{ a: 2 }]);
  });

  it("a failed first call shows the error and no result record", async () => {
    const s = scriptedBridge({ scan_table_stream: () => Promise.reject("Profile 'x' not found") });
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => useResultStream("p"));
    await act(async () => result.current.startStreamingScan("T", { profile: "p" }));
    expect(result.current.error).toBe("Profile 'x' not found");
    expect(result.current.scanResults).toBeNull();
    expect(result.current.isStreaming).toBe(false);
  });
});
