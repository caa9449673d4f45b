import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import type { MapFunction } from "./mapFunctions";
import { SingleTableView } from "./SingleTableView";
import type { TableViewHandle } from "./types";

afterEach(() => setBridgeForTesting(undefined));
// The grid draws only what fits its box; give every element a window-sized one.
const sizes = ["clientWidth", "clientHeight"] as const;
const saved = sizes.map((k) => Object.getOwnPropertyDescriptor(Element.prototype, k));
beforeAll(() => sizes.forEach((k, i) => Object.defineProperty(Element.prototype, k, { configurable: true, get: () => (i === 0 ? 1200 : 600) })));
afterAll(() => sizes.forEach((k, i) => saved[i] && Object.defineProperty(Element.prototype, k, saved[i] as PropertyDescriptor)));

const INFO = {
  name: "Users", status: "ACTIVE", itemCount: 2, tableSizeBytes: 10, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
  keySchema: [{ attributeName: "pk", keyType: "HASH" }],
  attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }],
  globalSecondaryIndexes: [], localSecondaryIndexes: [],
};
const ROWS = [{ pk: "u1", first: "Ada", last: "Lovelace", status: "active" }, { pk: "u2", first: "Grace", last: "Hopper", status: "active" }];
const FN: MapFunction = {
  id: "fn1",
  name: "Full names",
  source: "function MapRows(doc) { return { ...doc, fullName: doc.first + ' ' + doc.last }; }\nfunction FilterRows(doc) { return doc.first !== 'Grace'; }",
  scope: "table",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

function setup(applyMapping: Handler) {
  const s = scriptedBridge({ describe_table: () => INFO, get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }), get_mapping_functions: () => ({ tableFunctions: [FN], queryFunctions: {} }), apply_mapping: applyMapping });
  setBridgeForTesting(s.bridge);
  const ref = createRef<TableViewHandle>();
  const snapshot = { query: null, scan: null, searchTerm: null, mappingFn: FN };
  render(<SingleTableView ref={ref} profile="p" tableName="Users" settings={{}} scanLimit={100} pendingSnapshot={snapshot} />);
  const opened = async () => {
    await waitFor(() => expect(s.named("scan_table_stream").length).toBeGreaterThan(0));
    const id = Number(String(s.named("scan_table_stream")[0].onEvent).split(":")[1]);
    act(() => {
      s.bridge.deliver(id, { index: 0, message: { type: "pageReceived", items: ROWS, count: 2, scannedCount: 2, consumedCapacity: null, pageNumber: 1 } });
      s.bridge.deliver(id, { index: 1, message: { type: "complete", totalItems: 2, totalScanned: 2, totalRcu: 0, avgPageMs: 1, avgPageRcu: 0, durationMs: 2 } });
    });
  };
  return { s, ref, opened };
}

const header = (name: string) => document.querySelector(`[role=columnheader][data-header="${name}"]`);

describe("a map function in the table view", () => {
  it("a snapshot's function maps the rows: amber fullName, the banner and the chip; the snapshot carries it on; Clear mapping ends it", async () => {
    const { s, ref, opened } = setup((a) => ({ mapped_rows: [{ ...a.rows[0], fullName: "Ada Lovelace" }], errors: [], filter_count: 1, fatal: false }));
    await opened();
    await waitFor(() => expect(header("fullName")?.className).toContain("bg-amber-100"));
    expect(s.named("apply_mapping")[0]).toEqual({ source: expect.stringContaining('function FilterRows(doc, index, arr) { "use strict";'), rows: ROWS });
    expect(header("first")?.className).not.toContain("bg-amber-100");
    expect(screen.getByTestId("mapping-banner").textContent).toContain("Map and Filter active");
    expect(screen.getByTestId("mapping-shown").textContent).toBe("Showing 1 out of 2 rows");
    expect(screen.getByLabelText("Query metadata").textContent).toContain("Full names");
    expect(ref.current?.captureState()).toMatchObject({ mappingFn: FN });
    fireEvent.click(screen.getAllByRole("button", { name: "Clear mapping" })[0]);
    await waitFor(() => expect(screen.queryByTestId("mapping-banner")).toBeNull());
    expect(header("fullName")).toBeNull();
    expect(ref.current?.captureState()).toMatchObject({ mappingFn: null });
  });

  it("rows that failed without a fatal error are counted, every error in the tooltip", async () => {
    const { opened } = setup((a) => ({ mapped_rows: a.rows, errors: ["Row 0: boom", "Row 1: bang"], filter_count: 0, fatal: false }));
    await opened();
    const warn = await screen.findByTestId("mapping-row-errors");
    expect(warn.textContent).toBe("⚠ 2 rows had errors");
    expect(warn.getAttribute("title")).toBe("Row 0: boom\nRow 1: bang");
    expect(screen.queryByTestId("mapping-failure")).toBeNull();
  });

  it("a failed command shows the failure bar with its text over the unmapped rows", async () => {
    const { opened } = setup(() => Promise.reject("Mapping task panicked: x"));
    await opened();
    const bar = await screen.findByTestId("mapping-failure");
    expect(bar.textContent).toBe("Map/filter failed:Mapping task panicked: x(showing unfiltered results)");
    expect(screen.queryByTestId("mapping-banner")).toBeNull();
    expect(header("fullName")).toBeNull();
    expect(header("first")).not.toBeNull();
  });
});
