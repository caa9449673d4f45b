import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { fuzzyMatch } from "../shared/fuzzyMatch";
import { scriptedBridge } from "../shared/testing";
import { filterHistory, groupHistoryEntries, parseReplayKeys, relativeTimeAgo, type OperationHistoryEntry } from "./history";
import { FILTER_DELAY_MS, HISTORY_EMPTY, HISTORY_NO_MATCH, OperationHistoryPanel } from "./OperationHistoryPanel";
import { useOperationHistory } from "./useOperationHistory";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

let n = 0;
function entry(over: Partial<OperationHistoryEntry> = {}, pk = "u1"): OperationHistoryEntry {
  n += 1;
  return {
    id: `e${n}`,
    timestamp: Date.now() - n * 1000,
    profile: "local:http://127.0.0.1:8000",
    tableName: "orders",
    operationType: "query",
    isRead: true,
    durationMs: 12,
    consumedRcu: 0.5,
    consumedWcu: null,
    itemCount: 3,
    scannedCount: 3,
    replayParams: { indexName: null, keyConditionExpression: "#pk = :pk", expressionAttributeNames: { "#pk": "userId" }, expressionAttributeValues: { ":pk": pk }, limit: 50 },
    ...over,
  };
}

describe("history rules", () => {
  it("three runs of one query form one card with two previous runs; another :pk value is a card of its own", () => {
    const list = [entry(), entry(), entry(), entry({}, "u2")];
    const groups = groupHistoryEntries(list);
    expect(groups.map((g) => [g.entry.id, g.previous.length])).toEqual([
      [list[0].id, 2],
      [list[3].id, 0],
    ]);
  });

  it.each([
    ["qi", "queryIndex", "plain", true],
    ["QI", "scan", "QuickInventory", true],
    ["qi", "scan", "plain", false],
    ["", "scan", "plain", true],
    ["iq", "queryIndex", "plain", false],
  ])("search %j over type %s and table %s matches: %s", (text, operationType, tableName, matches) => {
    const e = entry({ operationType, tableName, replayParams: null });
    expect(filterHistory([e], text).length === 1).toBe(matches);
  });

  it("fuzzyMatch skips absent texts and keeps the order of the characters", () => {
    expect(fuzzyMatch("abc", [null, undefined, "xaxbxc"])).toBe(true);
    expect(fuzzyMatch("abc", [null, "cba"])).toBe(false);
    expect(fuzzyMatch("", [])).toBe(true);
  });

  it.each([
    ["#pk = :pk AND #sk BETWEEN :skStart AND :skEnd", { ":pk": "u1", ":skStart": "2024-01", ":skEnd": "2024-12" }, "between", "2024-01 AND 2024-12"],
    ["#pk = :pk AND begins_with(#sk, :sk)", { ":pk": "u1", ":sk": "ord#" }, "begins_with", "ord#"],
    ["#pk = :pk AND #sk>=:sk", { ":pk": "u1", ":sk": 5 }, ">=", "5"],
    ["#pk = :pk AND #sk < :sk", { ":pk": "u1", ":sk": "b" }, "<", "b"],
  ])("key lines of %s", (expr, values, op, value) => {
    const k = parseReplayKeys({ keyConditionExpression: expr, expressionAttributeNames: { "#pk": "userId", "#sk": "sortKey" }, expressionAttributeValues: values });
    expect(k).toEqual({ pkName: "userId", pkValue: "u1", skName: "sortKey", skOperator: op, skValue: value });
  });

  it.each([
    [30_000, "just now"],
    [90_000, "1m ago"],
    [3 * 3_600_000 + 5, "3h ago"],
    [25 * 3_600_000, "1d ago"],
  ])("%i ms ago reads %s", (age, text) => {
    expect(relativeTimeAgo(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });
});

function Panel({ history, onReplay, capacity = null }: { history: OperationHistoryEntry[]; onReplay?: (e: OperationHistoryEntry, w: boolean) => void; capacity?: { totalRcu: number; totalWcu: number } | null }) {
  const [text, setText] = useState("");
  return <OperationHistoryPanel isOpen onClose={() => {}} history={history} capacityStats={capacity} onReplay={onReplay ?? (() => {})} onClear={() => {}} searchText={text} onSearchText={setText} />;
}

describe("OperationHistoryPanel", () => {
  it("says which of the two empty states applies, and shows Clear only with entries", async () => {
    const { rerender } = render(<Panel history={[]} />);
    expect(screen.getByText(HISTORY_EMPTY)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    rerender(<Panel history={[entry()]} />);
    fireEvent.change(screen.getByPlaceholderText("Search history..."), { target: { value: "zzz" } });
    expect(screen.getAllByTestId("history-card")).toHaveLength(1);
    await waitFor(() => expect(screen.getByText(HISTORY_NO_MATCH)).toBeTruthy(), { timeout: FILTER_DELAY_MS * 5 });
    expect(screen.getByRole("button", { name: "Clear" })).toBeTruthy();
  });

  it("one card of three runs: '2 previous runs' opens the earlier runs; the Session line waits for a total above 0", () => {
    const { rerender } = render(<Panel history={[entry(), entry(), entry()]} capacity={{ totalRcu: 0, totalWcu: 0 }} />);
    expect(screen.getAllByTestId("history-card")).toHaveLength(1);
    expect(screen.queryByTestId("history-totals")).toBeNull();
    fireEvent.click(screen.getByText("2 previous runs"));
    expect(screen.getAllByTestId("history-previous-run")).toHaveLength(2);
    rerender(<Panel history={[entry()]} capacity={{ totalRcu: 1.25, totalWcu: 0 }} />);
    expect(screen.getByTestId("history-totals").textContent).toBe("Session:1.3 RCU0.0 WCU");
  });

  it("a newer run of the same operation keeps its card: the same Run button, the earlier runs still open, Run replays the newest", () => {
    const got: string[] = [];
    const earlier = [entry(), entry()];
    const { rerender } = render(<Panel history={earlier} onReplay={(e) => got.push(e.id)} />);
    const card = screen.getByTestId("history-card");
    const run = screen.getByRole("button", { name: /Run/ });
    fireEvent.click(screen.getByText("1 previous run"));
    const newest = entry({ id: "newest", timestamp: Date.now() });
    rerender(<Panel history={[newest, ...earlier]} onReplay={(e) => got.push(e.id)} />);
    expect(screen.getByTestId("history-card")).toBe(card);
    expect(screen.getByRole("button", { name: /Run/ })).toBe(run);
    expect(screen.getAllByTestId("history-previous-run")).toHaveLength(2);
    fireEvent.click(run);
    expect(got).toEqual(["newest"]);
  });

  it("a failed write is a card of its own that says it failed and why, with no count of items written", () => {
    const write = { operationType: "batchWrite", isRead: false, replayParams: null, itemCount: 2 };
    const error = "One or more parameter values were invalid: Type mismatch for key pk expected: S actual: N";
    render(<Panel history={[entry({ ...write, error }), entry({ ...write, error: null })]} />);
    const cards = screen.getAllByTestId("history-card");
    expect(cards).toHaveLength(2);
    expect(cards[0].getAttribute("data-failed")).toBe("true");
    expect(cards[0].textContent).toContain("Failed");
    expect(screen.getByTestId("history-error").textContent).toBe(error);
    expect(cards[0].textContent).not.toContain("items");
    expect(cards[1].getAttribute("data-failed")).toBeNull();
    expect(cards[1].textContent).toContain("2 items");
  });

  it.each([
    [1, "1 item"],
    [2, "2 items"],
    [0, "0 items"],
  ])("a run of %i rows reads %s", (count, text) => {
    render(<Panel history={[entry({ itemCount: count })]} />);
    expect(screen.getByTestId("history-card").textContent).toContain(text);
    if (count === 1) expect(screen.getByTestId("history-card").textContent).not.toContain("1 items");
  });

  it("Run replays inline, Ctrl+Run asks for a window; writes have no Run", () => {
    const got: [string, boolean][] = [];
    render(<Panel history={[entry(), entry({ operationType: "put", isRead: false, replayParams: null, tableName: "other" })]} onReplay={(e, w) => got.push([e.id, w])} />);
    const run = screen.getByRole("button", { name: /Run/ });
    expect(screen.getAllByRole("button", { name: /Run/ })).toHaveLength(1);
    fireEvent.click(run);
    fireEvent.keyDown(window, { key: "Control", ctrlKey: true });
    expect(run.getAttribute("title")).toBe("Open in table window");
    fireEvent.click(run, { ctrlKey: true });
    expect(got.map((g) => g[1])).toEqual([false, true]);
  });
});

describe("useOperationHistory", () => {
  function Probe({ profile }: { profile: string | null }) {
    const h = useOperationHistory(profile);
    return (
      <div>
        <span data-testid="count">{h.history.length}</span>
        <span data-testid="rcu">{h.capacityStats ? h.capacityStats.totalRcu : "none"}</span>
        <button onClick={() => void h.clearHistory()}>clear</button>
      </div>
    );
  }

  it("loads the whole history and totals of the connection, again on history-updated; a failed clear keeps the list", async () => {
    let entries = [entry()];
    let clearFails = true;
    const s = scriptedBridge({
      get_operation_history: () => entries,
      get_capacity_stats: () => ({ totalRcu: 2, totalWcu: 0, perTable: {} }),
      clear_operation_history: () => {
        if (clearFails) throw "locked";
        return null;
      },
    });
    setBridgeForTesting(s.bridge);
    render(<Probe profile="p1" />);
    await waitFor(() => expect(screen.getByTestId("count").textContent).toBe("1"));
    expect(s.named("get_operation_history")[0]).toEqual({ profile: "p1" });
    entries = [entry(), entry()];
    act(() => s.bridge.fire("history-updated", null));
    await waitFor(() => expect(screen.getByTestId("count").textContent).toBe("2"));
    fireEvent.click(screen.getByText("clear"));
    await waitFor(() => expect(s.named("clear_operation_history")).toHaveLength(1));
    expect(screen.getByTestId("count").textContent).toBe("2");
    clearFails = false;
    fireEvent.click(screen.getByText("clear"));
    await waitFor(() => expect(screen.getByTestId("count").textContent).toBe("0"));
    expect(screen.getByTestId("rcu").textContent).toBe("2");
  });

  it("a failed load empties the list and the totals", async () => {
    const s = scriptedBridge({ get_operation_history: () => [entry()], get_capacity_stats: () => { throw "no stats"; } });
    setBridgeForTesting(s.bridge);
    render(<Probe profile="p1" />);
    await waitFor(() => expect(s.named("get_capacity_stats")).toHaveLength(1));
    await waitFor(() => expect(screen.getByTestId("rcu").textContent).toBe("none"));
    expect(screen.getByTestId("count").textContent).toBe("0");
  });
});
