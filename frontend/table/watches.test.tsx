import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { useWatchEvents } from "./useWatchEvents";
import { WatchConfigDialog, REASSESS_DELAY_MS } from "./WatchConfigDialog";
import { WatchCard } from "./WatchSidebar";
import { diffHighlightsOf, estimateText, formatRunDuration, watchEstimate, watchItemKey, type WatchInfo } from "./watches";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

const P = "local:http://127.0.0.1:8000";
const watch = (over: Partial<WatchInfo> = {}): WatchInfo => ({
  id: "w1",
  profile: P,
  tableName: "orders",
  description: "Watch on orders",
  status: "active",
  intervalSeconds: 10,
  pkName: "userId",
  skName: "orderId",
  startedAt: Date.now() - 5000,
  stoppedAt: null,
  lastPollAt: null,
  consumedRcu: 0,
  pollCount: 0,
  reliability: "reliable",
  hasUnseenDiff: false,
  unseenDiffSummary: null,
  consecutiveFailures: 0,
  replayParams: { keyConditionExpression: "#pk = :pk", expressionAttributeNames: { "#pk": "userId" }, expressionAttributeValues: { ":pk": "u1" } },
  ...over,
});
const diff = (newItems: Record<string, unknown>[], changedItems: Record<string, unknown>[], removed: number) => ({
  watchId: "w1",
  profile: P,
  tableName: "orders",
  pollNumber: 2,
  newItems,
  changedItems,
  removedKeys: Array.from({ length: removed }, (_, i) => ({ userId: "u1", orderId: `gone${i}` })),
  totalChanges: newItems.length + changedItems.length + removed,
  consumedRcu: 0.5,
  totalConsumedRcu: 1.5,
});

describe("watch rules", () => {
  it.each([
    [{ userId: "u1", orderId: "o1" }, "orderId", "u1||o1"],
    [{ userId: "u1" }, "orderId", "u1"],
    [{ userId: 7, orderId: 3 }, null, "7"],
    [{}, null, ""],
  ])("composite key of %j (sort key %s) is %j", (item, sk, key) => {
    expect(watchItemKey(item, "userId", sk)).toBe(key);
  });

  it("a key both new and changed is highlighted as changed", () => {
    const m = diffHighlightsOf(diff([{ userId: "u1", orderId: "a" }, { userId: "u1", orderId: "b" }], [{ userId: "u1", orderId: "a" }], 0), "userId", "orderId");
    expect([...m]).toEqual([
      ["u1||a", "changed"],
      ["u1||b", "new"],
    ]);
  });

  it.each([
    [30, 60, 120],
    [10, 1, 6],
    [300, 7, 1],
  ])("every %i s for %i min counts %i polls", (interval, minutes, polls) => {
    expect(watchEstimate({ estimatedRcuPerPoll: 0.5 }, minutes, interval).polls).toBe(polls);
  });

  it("the estimate groups thousands", () => {
    expect(estimateText(watchEstimate({ estimatedRcuPerPoll: 12.5 }, 1440, 10), 1440)).toBe("Estimated: ~108,000 RCU over 1440 min (8640 polls)");
  });

  it.each([
    [59_999, "59s"],
    [61_000, "1m 1s"],
    [3_720_000, "1h 2m"],
  ])("%i ms runs as %s", (ms, text) => expect(formatRunDuration(ms)).toBe(text));
});

function Probe() {
  const w = useWatchEvents(P);
  return (
    <ul>
      {w.watches.map((x) => (
        <WatchCard key={x.id} watch={x} onViewResults={() => {}} onStop={() => {}} onResume={() => {}} onRemove={() => {}} />
      ))}
    </ul>
  );
}

describe("useWatchEvents and the card", () => {
  it("a 0/0/4 diff shows only '4 removed' and sends no notification; new items notify '{table} — Watch Update'", async () => {
    const s = scriptedBridge({ get_watches: () => [watch()], "notification.is_permission_granted": () => true });
    setBridgeForTesting(s.bridge);
    render(<Probe />);
    await screen.findByTestId("watch-card");
    act(() => s.bridge.fire("watch-diff", diff([], [], 4)));
    await waitFor(() => expect(screen.getByTestId("watch-unseen").textContent).toBe("4 removed"));
    await new Promise((r) => setTimeout(r, 20));
    expect(s.named("notification.notify")).toHaveLength(0);
    act(() => s.bridge.fire("watch-diff", diff([{ userId: "u1", orderId: "new1" }], [], 0)));
    await waitFor(() => expect(s.named("notification.notify")).toHaveLength(1));
    expect(s.named("notification.notify")[0]).toEqual({ title: "orders — Watch Update", body: "Watch on orders: 1 new", extra: { watchId: "w1", tableName: "orders" } });
    expect(screen.getByTestId("watch-unseen").textContent).toBe("1 new");
  });

  it("diffs of another connection are ignored; a status change for an unknown watch fetches the list again", async () => {
    const s = scriptedBridge({ get_watches: () => [watch()] });
    setBridgeForTesting(s.bridge);
    render(<Probe />);
    await screen.findByTestId("watch-card");
    act(() => s.bridge.fire("watch-diff", { ...diff([{ userId: "x" }], [], 0), profile: "other" }));
    act(() => s.bridge.fire("watch-status-changed", { watchId: "w-unknown", status: "stopped", reason: "user_stopped" }));
    await waitFor(() => expect(s.named("get_watches")).toHaveLength(2));
    expect(screen.queryByTestId("watch-unseen")).toBeNull();
    act(() => s.bridge.fire("watch-status-changed", { watchId: "w1", status: "stopped", reason: "consecutive_errors" }));
    await waitFor(() => expect(screen.getByTestId("watch-card").getAttribute("data-watch-status")).toBe("stopped"));
    expect(screen.getByText(/Removing in \d+s/)).toBeTruthy();
  });

  it("a failing poll shows its text; resume and a good poll clear the failures", async () => {
    const s = scriptedBridge({ get_watches: () => [watch()] });
    setBridgeForTesting(s.bridge);
    render(<Probe />);
    const card = await screen.findByTestId("watch-card");
    for (let n = 1; n <= 5; n++) act(() => s.bridge.fire("watch-error", { watchId: "w1", message: "Couldn't connect to server", consecutiveFailures: n }));
    await waitFor(() => expect(card.textContent).toContain("5 consecutive poll failures"));
    expect(screen.getByTestId("watch-last-error").textContent).toBe("Couldn't connect to server");
    act(() => s.bridge.fire("watch-status-changed", { watchId: "w1", status: "paused", reason: "consecutive_errors" }));
    // Stopped by the failures: the reason and the last error stay readable.
    await waitFor(() => expect(card.getAttribute("data-watch-status")).toBe("paused"));
    expect(screen.getByTestId("watch-last-error").textContent).toBe("Couldn't connect to server");
    act(() => s.bridge.fire("watch-status-changed", { watchId: "w1", status: "active" }));
    await waitFor(() => expect(card.getAttribute("data-watch-status")).toBe("active"));
    expect(card.textContent).not.toContain("consecutive poll");
    expect(screen.queryByTestId("watch-last-error")).toBeNull();
    // One more failure, then a good poll: the count and the text go.
    act(() => s.bridge.fire("watch-error", { watchId: "w1", message: "Couldn't connect to server", consecutiveFailures: 1 }));
    await waitFor(() => expect(card.textContent).toContain("1 consecutive poll failure"));
    act(() => s.bridge.fire("watch-poll-complete", { watchId: "w1", pollNumber: 7, itemCount: 1, durationMs: 3, hasMore: false, consumedRcu: 0.5, totalConsumedRcu: 2, reliability: "reliable" }));
    await waitFor(() => expect(card.textContent).not.toContain("consecutive poll"));
    expect(screen.queryByTestId("watch-last-error")).toBeNull();
  });

  it("a stopped watch older than 60 s is removed at once", async () => {
    const removed: string[] = [];
    render(<WatchCard watch={watch({ status: "stopped", stoppedAt: Date.now() - 61_000 })} onViewResults={() => {}} onStop={() => {}} onResume={() => {}} onRemove={(id) => removed.push(id)} />);
    await waitFor(() => expect(removed).toEqual(["w1"]));
  });
});

describe("WatchConfigDialog", () => {
  const settings = { defaultWatchIntervalSeconds: 30, maxWatchDurationMinutes: 60, maxWatchRcuBudget: null, showEstimatedCosts: true };
  function open(assessments: Record<string, unknown>[]) {
    let i = 0;
    const s = scriptedBridge({ get_watch_initial_assessment: () => assessments[Math.min(i++, assessments.length - 1)] });
    setBridgeForTesting(s.bridge);
    const started: unknown[] = [];
    render(
      <WatchConfigDialog
        isOpen
        onClose={() => {}}
        onStart={(c) => started.push(c)}
        tableName="orders"
        profile={P}
        replayParams={watch().replayParams}
        pkName="userId"
        skName={null}
        queryLimit={100}
        billingMode="PAY_PER_REQUEST"
        startError={null}
        settings={settings}
      />,
    );
    return { s, started };
  }

  it("counts 120 polls at 30 s over 60 min, prices on-demand tables and starts with the form's values", async () => {
    const { s, started } = open([{ reliabilityLevel: "reliable", reliabilityReason: "Key query", itemCount: 3, hasMore: false, estimatedRcuPerPoll: 0.5 }]);
    await screen.findByTestId("watch-estimate");
    expect(screen.getByTestId("watch-estimate").textContent).toContain("Estimated: ~60 RCU over 60 min (120 polls)");
    expect(screen.getByTestId("watch-estimate").textContent).toContain("~$0.000015");
    expect(s.named("get_watch_initial_assessment")[0]).toMatchObject({ tableName: "orders", watchLimit: 100, profile: P, pkName: "userId" });
    fireEvent.click(screen.getByRole("button", { name: "Start Watch" }));
    fireEvent.click(screen.getByRole("button", { name: "Poll interval" }));
    fireEvent.click(screen.getByRole("option", { name: "10 seconds" }));
    await screen.findByText("Estimated: ~180 RCU over 60 min (360 polls)");
    fireEvent.click(screen.getByRole("button", { name: "Start Watch" }));
    expect(started[1]).toMatchObject({ intervalSeconds: 10 });
    expect(started[0]).toMatchObject({ tableName: "orders", intervalSeconds: 30, description: "Watch on orders", maxDurationMinutes: 60, maxRcuBudget: null, watchIntent: "newItems", watchLimit: 100, forceStart: false, skName: null });
  });

  it("an unreliable level needs 'Start anyway'; the watch limit ignores 0 and re-assesses half a second after 250", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { s } = open([
        { reliabilityLevel: "unreliable", reliabilityReason: "Scan-like", itemCount: 100, hasMore: true, estimatedRcuPerPoll: 4 },
        { reliabilityLevel: "reliable", reliabilityReason: "ok", itemCount: 1, hasMore: false, estimatedRcuPerPoll: 1 },
      ]);
      await screen.findByText("Scan-like");
      const start = screen.getByRole("button", { name: "Start Watch" }) as HTMLButtonElement;
      expect(start.disabled).toBe(true);
      fireEvent.click(screen.getByText("Start anyway (results may be incomplete)"));
      expect(start.disabled).toBe(false);
      const limit = screen.getByLabelText("Watch limit");
      fireEvent.change(limit, { target: { value: "0" } });
      fireEvent.change(limit, { target: { value: "250" } });
      await act(async () => vi.advanceTimersByTime(REASSESS_DELAY_MS - 50));
      expect(s.named("get_watch_initial_assessment")).toHaveLength(1);
      await act(async () => vi.advanceTimersByTime(100));
      await waitFor(() => expect(s.named("get_watch_initial_assessment")).toHaveLength(2));
      expect(s.named("get_watch_initial_assessment")[1].watchLimit).toBe(250);
    } finally {
      vi.useRealTimers();
    }
  });
});
