import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import { SingleTableView } from "./SingleTableView";
import { useSavedQueries } from "./useSavedQueries";
import { renderHook } from "@testing-library/react";

afterEach(() => setBridgeForTesting(undefined));

const INFO = {
  name: "Orders", status: "ACTIVE", itemCount: 2, tableSizeBytes: 10, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
  keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }],
  attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "sk", attributeType: "N" }],
  globalSecondaryIndexes: [], localSecondaryIndexes: [],
};

function setup(handlers: Record<string, Handler> = {}, props: Record<string, unknown> = {}) {
  const s = scriptedBridge({ describe_table: () => INFO, get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }), ...handlers });
  setBridgeForTesting(s.bridge);
  const onContextChange = vi.fn();
  const view = render(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} onContextChange={onContextChange} {...props} />);
  const page = (callIndex: number, items: unknown[]) => {
    const id = Number(String(s.calls.filter((c) => c.name.endsWith("_stream"))[callIndex].args.onEvent).split(":")[1]);
    act(() => {
      s.bridge.deliver(id, { index: 0, message: { type: "pageReceived", items, count: items.length, scannedCount: items.length, consumedCapacity: null, pageNumber: 1 } });
      s.bridge.deliver(id, { index: 1, message: { type: "complete", totalItems: items.length, totalScanned: items.length, totalRcu: 0, avgPageMs: 1, avgPageRcu: 0, durationMs: 2 } });
    });
  };
  /** Ends the scan the view starts on opening, with these rows. */
  const opened = async (items: unknown[] = []) => {
    await waitFor(() => expect(s.named("scan_table_stream").length).toBeGreaterThan(0));
    await screen.findByRole("textbox", { name: "pk value" });
    page(0, items);
  };
  return { s, view, page, onContextChange, opened };
}

describe("SingleTableView", () => {
  it("describes and scans at once, with the settings' page size and scan limit", async () => {
    const { s, opened } = setup();
    await opened([{ pk: "a", sk: 1 }, { pk: "b", sk: 2 }]);
    expect(s.named("scan_table_stream")[0]).toEqual({ tableName: "Orders", pageSize: 50, totalLimit: 100, onEvent: expect.any(String), profile: "p" });
    expect(screen.getByTestId("footer-returned").textContent).toBe("2 returned");
  });

  it("hidden while the staged documents show, it keeps its rows and runs nothing again; its open drawer stays the same element", async () => {
    const props = { profile: "p", tableName: "Orders", settings: {}, scanLimit: 100, onContextChange: vi.fn(), isHistoryOpen: true };
    const { s, view, opened } = setup({}, props);
    await opened([{ pk: "a", sk: 1 }, { pk: "b", sk: 2 }]);
    const section = screen.getByTestId("table-view");
    const drawer = screen.getByTestId("history-panel");
    view.rerender(<SingleTableView {...props} hidden />);
    expect(section.hidden).toBe(true);
    expect(screen.getByTestId("history-panel")).toBe(drawer);
    view.rerender(<SingleTableView {...props} />);
    expect(screen.getByTestId("table-view")).toBe(section);
    expect(section.hidden).toBe(false);
    expect(screen.getByTestId("history-panel")).toBe(drawer);
    expect(screen.getByTestId("footer-returned").textContent).toBe("2 returned");
    expect(s.named("scan_table_stream")).toHaveLength(1);
    // With no table named the drawer still shows, the same element again.
    view.rerender(<SingleTableView {...props} tableName="" />);
    expect(screen.queryByTestId("table-view")).toBeNull();
    expect(screen.getByTestId("history-panel")).toBe(drawer);
  });

  it("known columns go to the table the rows were read from, whatever the view shows when they arrive", async () => {
    const info = (name: string) => ({ ...INFO, name });
    const s = scriptedBridge({ describe_table: (a) => info(a.tableName), get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }), get_column_sets: () => null, merge_known_columns: () => null });
    setBridgeForTesting(s.bridge);
    const props = { profile: "p", settings: { rescanOnTableLoad: true }, scanLimit: 100, onContextChange: vi.fn() };
    const view = render(<SingleTableView {...props} tableName="Alpha" />);
    const deliver = (callIndex: number, items: unknown[]) => {
      const id = Number(String(s.named("scan_table_stream")[callIndex].onEvent).split(":")[1]);
      act(() => s.bridge.deliver(id, { index: 0, message: { type: "pageReceived", items, count: items.length, scannedCount: items.length, consumedCapacity: null, pageNumber: 1 } }));
    };
    await waitFor(() => expect(s.named("scan_table_stream")).toHaveLength(1));
    // Beta is opened before Alpha's scan answers: Alpha's late page is not Beta's.
    view.rerender(<SingleTableView {...props} tableName="Beta" />);
    await waitFor(() => expect(s.named("scan_table_stream")).toHaveLength(2));
    deliver(0, [{ pk: "a", sk: 1, alpha_only: 1 }]);
    deliver(1, [{ pk: "b", sk: 1, beta_only: 1 }]);
    await waitFor(() => expect(s.named("merge_known_columns")).toHaveLength(1));
    // Back to Alpha without a new scan: Beta's rows still on screen are not Alpha's either.
    view.rerender(<SingleTableView {...props} settings={{ rescanOnTableLoad: false }} tableName="Alpha" />);
    await waitFor(() => expect(s.named("describe_table").map((a) => a.tableName)).toContain("Alpha"));
    await act(async () => {});
    expect(s.named("merge_known_columns").map((a) => [a.tableName, a.newColumns])).toEqual([["Beta", ["beta_only"]]]);
  });

  it("a scan above 1,000 asks first; Cancel runs nothing", async () => {
    const { s, opened } = setup({}, { scanLimit: 1001 });
    await opened();
    await screen.findByRole("button", { name: "Scan" });
    fireEvent.click(screen.getByRole("button", { name: "Scan" }));
    expect(screen.getByRole("dialog").textContent).toContain("You're about to scan up to 1,001 items. This may consume significant read capacity and take longer to complete.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(s.named("scan_table_stream")).toHaveLength(1);
  });

  it("Create Doc never replaces an item; the refusal shows in the form, which keeps the text", async () => {
    const { s } = setup({ put_item: () => Promise.reject("The conditional request failed") });
    fireEvent.click(await screen.findByRole("button", { name: "Create Doc" }));
    const box = screen.getByRole("textbox", { name: "Document JSON" });
    fireEvent.change(box, { target: { value: '{"pk":"a","sk":12345678901234567890123}' } });
    fireEvent.click(screen.getByRole("button", { name: "Store Document" }));
    await screen.findByText("The conditional request failed");
    expect(s.named("put_item")[0]).toEqual({ tableName: "Orders", item: { pk: "a", sk: expect.anything() }, conditionExpression: "attribute_not_exists(#pk)", expressionAttributeNames: { "#pk": "pk" }, profile: "p" });
    expect(JSON.stringify(s.bridge.sent.find((m: any) => m.cmd === "put_item"))).not.toContain("e+22");
    expect((screen.getByRole("textbox", { name: "Document JSON" }) as HTMLTextAreaElement).value).toContain("12345678901234567890123");
  });

  it("a failed export shows in the view; a cancelled one is silent", async () => {
    let path: string | null = null;
    const { opened } = setup({ "dialog.save": () => path, export_results: () => Promise.reject("cannot write /x.csv") });
    await opened([{ pk: "a", sk: 1 }]);
    const exportAs = async (label: string) => {
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      fireEvent.click(screen.getByRole("menuitem", { name: label }));
    };
    await exportAs("CSV");
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByTestId("export-error")).toBeNull();
    path = "/x.csv";
    await exportAs("CSV");
    expect((await screen.findByTestId("export-error")).textContent).toContain("Export failed: cannot write /x.csv");
  });

  it("a snapshot that arrives after the description is applied once", async () => {
    const consumed = vi.fn();
    const { s, view, opened } = setup({}, { onSnapshotConsumed: consumed });
    await opened();
    const snapshot = { query: { keyConditionExpression: "#pk = :pk", expressionAttributeNames: { "#pk": "pk" }, expressionAttributeValues: { ":pk": "a" }, limit: 5 }, scan: null, searchTerm: null, mappingFn: null };
    view.rerender(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} pendingSnapshot={snapshot} onSnapshotConsumed={consumed} />);
    await waitFor(() => expect(s.named("query_table_stream")).toHaveLength(1));
    view.rerender(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} pendingSnapshot={null} onSnapshotConsumed={consumed} />);
    expect(s.named("query_table_stream")).toHaveLength(1);
    expect(consumed).toHaveBeenCalledTimes(1);
    expect(s.named("query_table_stream")[0]).toMatchObject({ keyConditionExpression: "#pk = :pk", totalLimit: 5 });
  });

  it("reports its status only when a member changed", async () => {
    const { onContextChange, view, opened } = setup();
    await opened();
    const n = onContextChange.mock.calls.length;
    view.rerender(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} onContextChange={onContextChange} />);
    expect(onContextChange.mock.calls.length).toBe(n);
    expect(onContextChange.mock.calls.at(-1)?.[0].tableInfo?.name).toBe("Orders");
  });

  it("query form messages reach the form, and the Query button stays disabled while invalid", async () => {
    const { opened } = setup({ describe_table: () => ({ ...INFO, attributeDefinitions: [{ attributeName: "pk", attributeType: "N" }, { attributeName: "sk", attributeType: "N" }] }) });
    await opened();
    const pk = await screen.findByRole("textbox", { name: "pk value" });
    await userEvent.type(pk, "9007199254740993");
    expect(screen.getByTestId("validation-message").textContent).toBe("Partition key 'pk': 9007199254740993 is too large to send without losing precision");
    expect((screen.getByRole("button", { name: "Query" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the footer's last run", () => {
  afterEach(() => vi.useRealTimers());

  it("tells the newest scan of this table, moves on every 30 seconds and follows the mode", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date("2024-03-05T10:00:00Z"));
    const now = Date.now();
    const entry = (operationType: string, ago: number, tableName = "Orders") => ({ id: `${operationType}${ago}`, timestamp: now - ago, tableName, operationType, isRead: true });
    const history = [entry("put", 1000), entry("scan", 2000, "Other"), entry("scan", 45_000), entry("queryIndex", 3_600_000), entry("scan", 7_200_000)];
    const { s, opened } = setup({ get_operation_history: () => history });
    await opened([{ pk: "a", sk: 1 }]);
    expect(s.named("get_operation_history").at(-1)).toEqual({ tableName: "Orders", profile: "p" });
    await waitFor(() => expect(screen.getByTestId("footer-last-run").textContent).toBe("Last scan just now"));
    act(() => void vi.advanceTimersByTime(30_000));
    expect(screen.getByTestId("footer-last-run").textContent).toBe("Last scan 1m ago");
    // A recorded operation asks again.
    const asked = s.named("get_operation_history").length;
    act(() => s.bridge.fire("history-updated", null));
    await waitFor(() => expect(s.named("get_operation_history").length).toBe(asked + 1));
  });

  it("an answer for the table shown before is dropped", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { s, view, page } = setup({ get_operation_history: () => new Promise((r) => answers.push(r)) });
    await waitFor(() => expect(answers.length).toBeGreaterThan(0));
    view.rerender(<SingleTableView profile="p" tableName="Other" settings={{}} scanLimit={100} />);
    await waitFor(() => expect(s.named("scan_table_stream").length).toBe(2));
    page(1, [{ pk: "a", sk: 1 }]);
    await waitFor(() => expect(answers.length).toBeGreaterThan(1));
    const scan = [{ id: "x", timestamp: Date.now(), tableName: "Other", operationType: "scan", isRead: true }];
    await act(async () => answers[0]([{ ...scan[0], tableName: "Orders" }]));
    expect(screen.queryByTestId("footer-last-run")).toBeNull();
    await act(async () => answers.at(-1)?.(scan));
    expect(screen.getByTestId("footer-last-run").textContent).toBe("Last scan just now");
  });
});

describe("useSavedQueries", () => {
  it("only the newest load sets the list", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const s = scriptedBridge({ list_saved_queries: () => new Promise((r) => answers.push(r)) });
    setBridgeForTesting(s.bridge);
    const hook = renderHook(({ t }) => useSavedQueries("p", t), { initialProps: { t: "A" } });
    hook.rerender({ t: "B" });
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]([{ id: "b", name: "B" }]));
    await act(async () => answers[0]([{ id: "a", name: "A" }]));
    expect(hook.result.current.savedQueries).toEqual([{ id: "b", name: "B" }]);
  });
});
