import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { SettingsProvider } from "../shared/settings";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ThemeProvider } from "../shared/theme";
import { TableWindow } from "./TableWindow";

afterEach(() => window.history.replaceState(null, "", "/"));

function open(search: string, handlers: Record<string, Handler> = {}) {
  window.history.replaceState(null, "", `/table-window.html${search}`);
  const order: string[] = [];
  const s = scriptedBridge(
    {
      get_settings: () => ({}),
      describe_table: ({ tableName }) => ({ name: tableName, status: "ACTIVE", itemCount: 0, tableSizeBytes: 0, billingMode: "PROVISIONED", provisionedThroughput: { readCapacityUnits: 5, writeCapacityUnits: 5 }, keySchema: [], attributeDefinitions: [], globalSecondaryIndexes: [], localSecondaryIndexes: [] }),
      ...handlers,
    },
    "table_Orders",
  );
  const listen = s.bridge.listen.bind(s.bridge);
  s.bridge.listen = (event, handler) => {
    order.push(`listen ${event}`);
    return listen(event, handler);
  };
  const postRaw = s.bridge.postRaw!.bind(s.bridge);
  s.bridge.postRaw = (text: string) => {
    const m = JSON.parse(text);
    if (m.op === "event.emit") order.push(`emit ${m.args.event}`);
    return postRaw(text);
  };
  setBridgeForTesting(s.bridge);
  render(
    <ThemeProvider windowRole="child">
      <SettingsProvider>
        <TableWindow />
      </SettingsProvider>
    </ThemeProvider>,
  );
  return { s, order };
}

describe("TableWindow", () => {
  it("without a table it shows only Initializing..., and still says it is ready", async () => {
    const { s } = open("");
    expect(screen.getByText("Initializing...")).toBeTruthy();
    await waitFor(() => expect(s.named("event.emit")).toContainEqual({ event: "table-window-ready", payload: "table_Orders" }));
  });

  it("listens for its snapshot, connection and replays before it says it is ready", async () => {
    const { order } = open("?table=Orders&profile=work");
    await waitFor(() => expect(order).toContain("emit table-window-ready"));
    const ready = order.indexOf("emit table-window-ready");
    for (const e of ["init-table-window", "profile-changed", "replay-query"]) expect(order.indexOf(`listen ${e}`)).toBeLessThan(ready);
  });

  it.each([
    [{ totalRcu: 12.5, totalWcu: 0 }, ["12.5 RCU", "0.0 WCU"]],
    [{ totalRcu: 0, totalWcu: 0 }, []],
  ])("capacity %o shows %j", async (stats, texts) => {
    const { s } = open("?table=Orders", { get_capacity_stats: () => stats });
    await waitFor(() => expect(s.named("get_capacity_stats").length).toBeGreaterThan(0));
    await waitFor(() => {
      for (const t of texts) expect(screen.getByText(t)).toBeTruthy();
    });
    if (texts.length === 0) expect(screen.queryByText(/RCU$/)).toBeNull();
  });

  it("follows profile-changed: the view empties and shows no error until the table is opened again", async () => {
    const { s } = open("?table=Orders&profile=a", {
      describe_table: ({ profile }) => {
        if (profile === "b") throw "Table 'Orders' not found";
        return { name: "Orders", status: "ACTIVE", itemCount: 0, tableSizeBytes: 0, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null, keySchema: [], attributeDefinitions: [], globalSecondaryIndexes: [], localSecondaryIndexes: [] };
      },
    });
    await waitFor(() => expect(s.named("describe_table")).toContainEqual({ tableName: "Orders", profile: "a" }));
    s.bridge.fire("profile-changed", "b");
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText(/^Error: /)).toBeNull();
    expect(screen.getByRole("button", { name: "Switch to dark theme" })).toBeTruthy();
  });

  it.each([
    ["an endpoint, by host and port", "?table=Orders&profile=local%3Ahttp%3A%2F%2F127.0.0.1%3A8000", "Orders - 127.0.0.1:8000 - Quorvane"],
    ["a local database, by its name", "?table=Orders&profile=localdb%3Adb-1", "Orders - Shop copy - Quorvane"],
    ["a cloud profile, by its name", "?table=Orders&profile=work", "Orders - work - Quorvane"],
    ["no connection", "?table=Orders", "Orders - Quorvane"],
  ])("titles the window after the table and %s", async (_what, search, title) => {
    open(search, { list_local_dbs: () => [{ id: "db-1", name: "Shop copy", path: "/tmp/x.db", mode: "native", httpPort: null, startOnBoot: false, running: true, livePort: null }] });
    await waitFor(() => expect(document.title).toBe(title));
  });

  it("a connection switch changes the title with it", async () => {
    const { s } = open("?table=Orders&profile=a");
    await waitFor(() => expect(document.title).toBe("Orders - a - Quorvane"));
    s.bridge.fire("profile-changed", "b");
    await waitFor(() => expect(document.title).toBe("Orders - b - Quorvane"));
  });
});
