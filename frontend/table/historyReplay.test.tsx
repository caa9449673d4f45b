import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { SingleTableView } from "./SingleTableView";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => setBridgeForTesting(undefined));

const INFO = {
  name: "Orders", status: "ACTIVE", itemCount: 2, tableSizeBytes: 10, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
  keySchema: [{ attributeName: "pk", keyType: "HASH" }], attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }],
  globalSecondaryIndexes: [{ indexName: "byStatus", keySchema: [{ attributeName: "status", keyType: "HASH" }], projectionType: "ALL", indexStatus: "ACTIVE" }],
  localSecondaryIndexes: [],
};
const base = { profile: "p", isRead: true, durationMs: 3, consumedRcu: 1, consumedWcu: null, itemCount: 2, scannedCount: 2 };
const SCAN = { ...base, id: "s1", timestamp: Date.now(), tableName: "Orders", operationType: "scan", replayParams: { indexName: "byStatus", filterExpression: "#s = :s", expressionAttributeNames: { "#s": "status" }, expressionAttributeValues: { ":s": "open" }, limit: 7 } };
const QUERY = { ...base, id: "q1", timestamp: Date.now() - 1000, tableName: "Orders", operationType: "query", replayParams: { keyConditionExpression: "#pk = :pk", expressionAttributeNames: { "#pk": "pk" }, expressionAttributeValues: { ":pk": "a" }, limit: 20 } };
const OTHER = { ...QUERY, id: "o1", tableName: "orders-2024", timestamp: Date.now() - 2000 };

function open(entries: unknown[]) {
  const s = scriptedBridge({ describe_table: () => INFO, get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }), get_operation_history: () => entries });
  setBridgeForTesting(s.bridge);
  const calls = { window: [] as unknown[][], other: [] as unknown[][], closed: 0 };
  render(
    <SingleTableView
      profile="p"
      tableName="Orders"
      settings={{}}
      scanLimit={100}
      isHistoryOpen
      onHistoryOpenChange={(o) => !o && calls.closed++}
      onOpenInNewWindow={(...a) => calls.window.push(a)}
      onReplayInOtherTable={(...a) => calls.other.push(a)}
    />,
  );
  return { s, calls };
}

const runOf = async (table: string, type: string) => {
  await waitFor(() => expect(screen.getAllByTestId("history-card").length).toBeGreaterThan(0));
  const card = screen.getAllByTestId("history-card").find((c) => c.textContent!.includes(type) && c.textContent!.includes(table))!;
  return card.querySelector("button")!;
};

describe("replaying from the history drawer", () => {
  it("a scan entry scans again with its index, filter and limit", async () => {
    const { s, calls } = open([SCAN]);
    await waitFor(() => expect(s.named("scan_table_stream")).toHaveLength(1));
    fireEvent.click(await runOf("Orders", "Scan"));
    await waitFor(() => expect(s.named("scan_table_stream")).toHaveLength(2));
    expect(s.named("scan_table_stream")[1]).toMatchObject({ tableName: "Orders", indexName: "byStatus", filterExpression: "#s = :s", expressionAttributeNames: { "#s": "status" }, expressionAttributeValues: { ":s": "open" }, totalLimit: 7 });
    expect(calls.closed).toBe(1);
    expect(s.named("track_telemetry_event")).toContainEqual({ category: "usage", action: "history_replay:inline" });
  });

  it("Ctrl+Run opens a table window even for this table; another table's query goes to the host", async () => {
    const { s, calls } = open([QUERY, OTHER]);
    fireEvent.click(await runOf("Orders", "Query"), { ctrlKey: true });
    expect(calls.window).toEqual([["Orders", QUERY.replayParams]]);
    fireEvent.click(await runOf("orders-2024", "Query"));
    expect(calls.other).toEqual([["orders-2024", OTHER.replayParams]]);
    expect(s.named("query_table_stream")).toHaveLength(0);
    fireEvent.click(await runOf("Orders", "Query"));
    await waitFor(() => expect(s.named("query_table_stream")).toHaveLength(1));
    expect(s.named("query_table_stream")[0]).toMatchObject({ keyConditionExpression: "#pk = :pk", expressionAttributeValues: { ":pk": "a" }, totalLimit: 20 });
    expect(s.named("track_telemetry_event").map((e) => e.action).filter((a: string) => a.startsWith("history_replay"))).toEqual(["history_replay:window", "history_replay:inline", "history_replay:inline"]);
  });
});
