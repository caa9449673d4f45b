import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { ColumnManagerDialog, NO_SCAN_ROWS_MESSAGE, type ColumnManagerDialogProps } from "./ColumnManagerDialog";
import { SingleTableView } from "./SingleTableView";

afterEach(() => setBridgeForTesting(undefined));

function dialog(props: Partial<ColumnManagerDialogProps> = {}) {
  const p: ColumnManagerDialogProps = {
    open: true,
    onClose: vi.fn(),
    keyColumns: ["sk", "pk", "id"],
    columnsWithData: ["name", "total"],
    columnsWithoutData: ["email"],
    visibleColumns: ["total"],
    toggleColumn: vi.fn(),
    selectAll: vi.fn(),
    selectNone: vi.fn(),
    sampleValue: (c) => (c === "name" ? "Ada" : c === "sk" ? "7" : null),
    ...props,
  };
  render(<ColumnManagerDialog {...p} />);
  return p;
}

const section = (name: string) => within(screen.getByRole("region", { name }));
const ticked = (name: string) => screen.getByRole("checkbox", { name }).getAttribute("aria-checked");

describe("ColumnManagerDialog", () => {
  it("lists keys (first, then ascending) with samples, ticks by the visible list, dims columns without data", () => {
    const p = dialog();
    expect(screen.getByRole("dialog", { name: "Visible Attributes" })).toBeTruthy();
    expect(section("Keys").getAllByRole("listitem").map((li) => li.getAttribute("data-column"))).toEqual(["sk", "id", "pk"]);
    expect(section("Keys").queryAllByRole("checkbox")).toHaveLength(0);
    expect(section("With Data").getByText("Ada")).toBeTruthy();
    expect([ticked("name"), ticked("total"), ticked("email")]).toEqual(["false", "true", "false"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "email" }));
    expect(p.toggleColumn).toHaveBeenCalledWith("email");
    expect(screen.queryByRole("region", { name: "Mapped" })).toBeNull();
  });

  it("an empty visible list ticks everything; mapped columns get their own section and toggle", () => {
    const toggleMapped = vi.fn();
    dialog({ visibleColumns: [], mappedColumns: ["fullName", "status"], visibleMappedColumns: ["status"], toggleMappedColumn: toggleMapped });
    expect([ticked("name"), ticked("email")]).toEqual(["true", "true"]);
    expect(section("Mapped").getAllByRole("checkbox").map((c) => c.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    fireEvent.click(section("Mapped").getByRole("checkbox", { name: "fullName" }));
    expect(toggleMapped).toHaveBeenCalledWith("fullName");
  });

  it("without known columns shows the message and disables both selections", () => {
    dialog({ columnsWithData: [], columnsWithoutData: [], emptyMessage: NO_SCAN_ROWS_MESSAGE });
    expect(screen.getByTestId("column-manager-empty").textContent).toBe(NO_SCAN_ROWS_MESSAGE);
    expect((screen.getByRole("button", { name: "Select All" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Select None" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("Save & Close, Escape and the backdrop close it; a click inside does not", () => {
    const p = dialog();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Save & Close" }));
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement as HTMLElement);
    expect(p.onClose).toHaveBeenCalledTimes(3);
  });
});

describe("the table view's columns", () => {
  const INFO = {
    name: "Orders", status: "ACTIVE", itemCount: 2, tableSizeBytes: 10, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
    keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }],
    attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "sk", attributeType: "N" }],
    globalSecondaryIndexes: [], localSecondaryIndexes: [],
  };
  // The grid draws only what fits its box; give every element a window-sized one.
  const sizes = ["clientWidth", "clientHeight"] as const;
  const saved = sizes.map((k) => Object.getOwnPropertyDescriptor(Element.prototype, k));
  beforeAll(() => sizes.forEach((k, i) => Object.defineProperty(Element.prototype, k, { configurable: true, get: () => (i === 0 ? 1200 : 600) })));
  afterAll(() => sizes.forEach((k, i) => saved[i] && Object.defineProperty(Element.prototype, k, saved[i] as PropertyDescriptor)));
  const headers = () => screen.getAllByRole("columnheader").map((h) => h.getAttribute("data-header"));

  it("merges discovered names, and Select None leaves the key columns, stored once", async () => {
    let stored: unknown = null;
    const s = scriptedBridge({
      describe_table: () => INFO,
      get_column_sets: () => stored,
      merge_known_columns: (a) => (stored = { knownColumns: [...a.newColumns].sort(), visibleColumns: [], indexes: {} }),
      save_column_sets: (a) => void (stored = a.columnSets),
    });
    setBridgeForTesting(s.bridge);
    render(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} />);
    await waitFor(() => expect(s.named("scan_table_stream").length).toBe(1));
    await screen.findByRole("button", { name: "Customize Columns" });
    const id = Number(String(s.named("scan_table_stream")[0].onEvent).split(":")[1]);
    act(() => {
      s.bridge.deliver(id, { index: 0, message: { type: "pageReceived", items: [{ pk: "a", sk: 1, name: "Ada", note: null }], count: 1, scannedCount: 1, consumedCapacity: null, pageNumber: 1 } });
      s.bridge.deliver(id, { index: 1, message: { type: "complete", totalItems: 1, totalScanned: 1, totalRcu: 0, avgPageMs: 1, avgPageRcu: 0, durationMs: 2 } });
    });
    await waitFor(() => expect(s.named("merge_known_columns")).toEqual([{ profile: "p", tableName: "Orders", indexName: null, newColumns: ["name", "note"] }]));
    expect(headers()).toEqual(["pk", "sk", "name", "note"]);

    fireEvent.click(screen.getByRole("button", { name: "Customize Columns" }));
    expect(within(screen.getByRole("region", { name: "With Data" })).getByText("Ada")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Without Data" })).getByRole("checkbox", { name: "note" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Select None" }));
    expect(headers()).toEqual(["pk", "sk"]);
    await waitFor(() => expect(s.named("save_column_sets")).toHaveLength(1));
    expect(s.named("save_column_sets")[0]).toEqual({ profile: "p", tableName: "Orders", columnSets: { knownColumns: ["name", "note"], visibleColumns: [""], indexes: {} } });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
