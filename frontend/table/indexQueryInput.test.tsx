import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { it, expect } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { SingleTableView } from "./SingleTableView";
const INFO = {
  name: "Orders", status: "ACTIVE", itemCount: 2, tableSizeBytes: 10, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
  keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }],
  attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "sk", attributeType: "N" }, { attributeName: "customer", attributeType: "S" }, { attributeName: "createdAt", attributeType: "S" }],
  globalSecondaryIndexes: [{ indexName: "byCustomer", keySchema: [{ attributeName: "customer", keyType: "HASH" }, { attributeName: "createdAt", keyType: "RANGE" }], projectionType: "ALL", indexStatus: "ACTIVE" }], localSecondaryIndexes: [],
};
// Choosing an index after a scan has landed, then typing its key: the column-set answers that
// arrive meanwhile must not reset the query builder.
it("keeps the key value typed for an index while column sets load", async () => {
  const s = scriptedBridge({ describe_table: () => INFO, get_column_sets: () => ({ knownColumns: ["customer", "note"], visibleColumns: [], indexes: {} }), merge_known_columns: () => ({ knownColumns: ["customer", "note"], visibleColumns: [], indexes: {} }) });
  setBridgeForTesting(s.bridge);
  render(<SingleTableView profile="p" tableName="Orders" settings={{}} scanLimit={100} />);
  await waitFor(() => expect(s.named("scan_table_stream").length).toBe(1));
  const id = Number(String(s.named("scan_table_stream")[0].onEvent).split(":")[1]);
  act(() => {
    s.bridge.deliver(id, { index: 0, message: { type: "pageReceived", items: [{ pk: "a", sk: 1, customer: "c1", createdAt: "2024-03-01", note: "x" }], count: 1, scannedCount: 1, consumedCapacity: null, pageNumber: 1 } });
    s.bridge.deliver(id, { index: 1, message: { type: "complete", totalItems: 1, totalScanned: 1, totalRcu: 0, avgPageMs: 1, avgPageRcu: 0, durationMs: 2 } });
  });
  const sel = await screen.findByRole("combobox", { name: "Select index" });
  fireEvent.change(sel, { target: { value: "byCustomer" } });
  const pk = await screen.findByRole("textbox", { name: "customer value" });
  fireEvent.change(pk, { target: { value: "c1" } });
  await new Promise((r) => setTimeout(r, 500));
  expect((screen.getByRole("textbox", { name: "customer value" }) as HTMLInputElement).value).toBe("c1");
});
