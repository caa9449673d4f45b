import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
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

describe("the form after a replay, and after saving it", () => {
  const KEYED = {
    ...INFO,
    keySchema: [{ attributeName: "customerId", keyType: "HASH" }, { attributeName: "orderDate", keyType: "RANGE" }],
    attributeDefinitions: [{ attributeName: "customerId", attributeType: "S" }, { attributeName: "orderDate", attributeType: "S" }],
    globalSecondaryIndexes: [],
  };
  const names = { "#pk": "customerId", "#sk": "orderDate" };
  const query = (id: string, keyConditionExpression: string, values: Record<string, string>, ago: number) => ({
    ...base, id, timestamp: Date.now() - ago, tableName: "Orders", operationType: "query",
    replayParams: { keyConditionExpression, expressionAttributeNames: keyConditionExpression.includes("#sk") ? names : { "#pk": "customerId" }, expressionAttributeValues: values, limit: 20 },
  });
  const WITH_SK = query("q-sk", "#pk = :pk AND #sk BETWEEN :skStart AND :skEnd", { ":pk": "c1", ":skStart": "2024-01", ":skEnd": "2024-06" }, 1000);
  const PK_ONLY = query("q-pk", "#pk = :pk", { ":pk": "c2" }, 2000);
  const LESS = query("q-lt", "#pk = :pk AND #sk < :sk", { ":pk": "c3", ":sk": "2025" }, 3000);

  function mount() {
    let saved: unknown[] = [];
    const s = scriptedBridge({
      describe_table: () => KEYED,
      get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }),
      get_operation_history: () => [WITH_SK, PK_ONLY, LESS],
      list_saved_queries: () => saved,
      upsert_saved_query: (a) => (saved = [...saved.filter((q: any) => q.id !== a.query.id), a.query]),
    });
    setBridgeForTesting(s.bridge);
    render(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} isHistoryOpen onHistoryOpenChange={() => {}} onOpenInNewWindow={() => {}} onReplayInOtherTable={() => {}} />);
    return s;
  }
  const run = async (id: string) => {
    await waitFor(() => expect(screen.getAllByTestId("history-card")).toHaveLength(3));
    const text = { "q-sk": "c1", "q-pk": "c2", "q-lt": "c3" }[id]!;
    fireEvent.click(screen.getAllByTestId("history-card").find((c) => c.textContent!.includes(text))!.querySelector("button")!);
  };
  const field = (label: string) => (screen.getByRole("textbox", { name: label }) as HTMLInputElement).value;
  const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.getAttribute("aria-label"));

  it("sets the key texts and operator of each replay, clearing what the replay lacks; Query then runs what is shown", async () => {
    const s = mount();
    await run("q-sk");
    await waitFor(() => expect(field("customerId value")).toBe("c1"));
    expect([field("orderDate value"), field("orderDate end value")]).toEqual(["2024-01", "2024-06"]);
    expect(pressed()).toContain("Between operator");
    await run("q-pk");
    await waitFor(() => expect(field("customerId value")).toBe("c2"));
    expect(field("orderDate value")).toBe("");
    expect(screen.queryByRole("textbox", { name: "orderDate end value" })).toBeNull();
    await run("q-lt");
    await waitFor(() => expect(field("customerId value")).toBe("c3"));
    expect(field("orderDate value")).toBe("2025");
    expect(pressed()).toContain("< operator");
    await run("q-pk");
    await waitFor(() => expect(field("orderDate value")).toBe(""));
    const before = s.named("query_table_stream").length;
    // The open's scan and the replayed query end, so the form's button is Query again.
    for (const call of [s.named("scan_table_stream")[0], s.named("query_table_stream")[before - 1]]) {
      const id = Number(String(call.onEvent).split(":")[1]);
      act(() => s.bridge.deliver(id, { index: 0, message: { type: "complete", totalItems: 0, totalScanned: 0, totalRcu: 0, avgPageMs: 1, avgPageRcu: 0, durationMs: 1 } }));
    }
    fireEvent.click(screen.getByRole("button", { name: "Query" }));
    await waitFor(() => expect(s.named("query_table_stream")).toHaveLength(before + 1));
    expect(s.named("query_table_stream")[before]).toMatchObject({ keyConditionExpression: "#pk = :pk", expressionAttributeValues: { ":pk": "c2" } });
  });

  it("after Confirm save the form is linked to the saved query, and a second save offers to update it", async () => {
    const s = mount();
    await run("q-lt");
    await waitFor(() => expect(field("customerId value")).toBe("c3"));
    fireEvent.click(screen.getByRole("button", { name: "Save Query" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Saved query name" }), { target: { value: "late orders" } });
    fireEvent.click(screen.getByRole("button", { name: "Confirm save" }));
    await screen.findByText("Saved query: late orders");
    expect(s.named("upsert_saved_query")).toHaveLength(1);
    expect(s.named("upsert_saved_query")[0].query).toMatchObject({ partitionKeyValue: "c3", sortKeyValue: "2025", sortKeyOperator: "<" });
    fireEvent.click(screen.getByRole("button", { name: "Save Query" }));
    expect(screen.getByRole("button", { name: "Update saved query" }).textContent).toBe("Update “late orders”");
    expect(screen.queryByRole("button", { name: "Confirm save" })).toBeNull();
    expect(screen.queryByText(/Already saved as/)).toBeNull();
  });
});
