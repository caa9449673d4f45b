import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { SettingsProvider } from "../shared/settings";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ThemeProvider } from "../shared/theme";
import { AddConnectionDialog, PORT_ERROR } from "./AddConnectionDialog";
import { ConnectionHubProvider } from "./ConnectionHub";
import { buildInit, statusOf } from "./LocalPane";
import { ageText, cacheBadgeText, limitWarning, SCAN_AMBER_TEXT, SCAN_RED_TEXT, SettingsDialog, sizeText, tabForSection, tablesOf } from "./SettingsDialog";
import type { LocalConnections } from "./useLocalConnections";
import { useUpdateState } from "./useUpdateState";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

const rec = (over: Partial<Record<string, unknown>> = {}) => ({ id: "d1", name: "demo", path: "/x/d1.sqlite", mode: "native", httpPort: null, startOnBoot: true, running: false, livePort: null, ...over });
const noConnections: LocalConnections = { connections: [], addConnection: async () => {}, removeConnection: async () => {}, isDetecting: false };

function Harness({ tab, profiles = ["default", "work"], local = noConnections, onClosed, check }: { tab?: string; profiles?: string[]; local?: LocalConnections; onClosed?: () => void; check?: () => Promise<{ available: boolean; error?: string }> }) {
  const [open, setOpen] = useState(true);
  return (
    <ThemeProvider windowRole="main">
      <SettingsProvider>
        <button onClick={() => setOpen(true)}>reopen</button>
        <ConnectionHubProvider availableProfiles={profiles} localConnections={local} active={open}>
          <SettingsDialog
            isOpen={open}
            onClose={() => {
              setOpen(false);
              onClosed?.();
            }}
            initialTab={tab}
            profile="work"
            connections={local.connections}
            onDataCleared={(t, n) => cleared.push([t, n])}
            onCheckForUpdate={check ?? (async () => ({ available: false }))}
          />
        </ConnectionHubProvider>
      </SettingsProvider>
    </ThemeProvider>
  );
}
let cleared: [string, string | null][] = [];

function open(handlers: Record<string, Handler> = {}, props: Parameters<typeof Harness>[0] = {}) {
  cleared = [];
  const s = scriptedBridge({ get_settings: () => ({ theme: "light" }), get_scan_limit: () => 100, "app.version": () => "1.3.0", list_local_dbs: () => [], ...handlers });
  setBridgeForTesting(s.bridge);
  render(<Harness {...props} />);
  return s;
}

describe("texts and rules", () => {
  it.each([
    ["general", "preferences"],
    ["operations", "preferences"],
    ["connections", "local"],
    ["localAndAi", "mcpServer"],
    ["appData", "appData"],
    [undefined, "local"],
  ])("section %s opens tab %s", (section, tab) => expect(tabForSection(section, "local")).toBe(tab));

  it.each([
    ["1500", true, SCAN_RED_TEXT],
    ["750", true, SCAN_AMBER_TEXT],
    ["500", true, null],
    ["750", false, null],
    ["1001", false, SCAN_RED_TEXT],
  ])("limit %s (amber %s) warns %s", (text, amber, shown) => expect(limitWarning(text, amber)?.text ?? null).toBe(shown));

  it("sizes, ages and the cache badge", () => {
    expect(cacheBadgeText([{ tableName: "a", ageSeconds: 3, approxBytes: 512 }])).toBe("1 table · 512 B");
    expect(cacheBadgeText([{ tableName: "a", ageSeconds: 3, approxBytes: 1000 }, { tableName: "b", ageSeconds: 3, approxBytes: 1048 }])).toBe("2 tables · 2.0 KB");
    expect(ageText(125)).toBe("2m 5s ago");
    expect(ageText(59)).toBe("59s ago");
    expect(sizeText(2048)).toBe("2.0 KB");
    expect(sizeText(3 * 1048576)).toBe("3.0 MB");
  });

  it("tables are ordered by character code, upper case first", () => {
    const e = (tableName: string) => ({ tableName, count: 1 });
    expect(tablesOf({ recentTables: 0, pendingDocuments: 0, columnSets: [e("orders")], recentDocuments: [e("Zeta")], mappingFunctions: [e("Alpha"), e("orders")], mappingColumnSets: [], savedQueries: [e("_x")] })).toEqual(["Alpha", "Zeta", "_x", "orders"]);
  });

  it.each([
    ["empty", {}, { kind: "empty" }],
    ["clone", { profile: "work", table: "Orders", sampleLimit: null }, { kind: "clone", sourceProfile: "work", sourceTable: "Orders", sampleLimit: null }],
    ["clone", { profile: "work", table: "Orders", sampleLimit: 25 }, { kind: "clone", sourceProfile: "work", sourceTable: "Orders", sampleLimit: 25 }],
    ["clone", { profile: "work", table: "" }, null],
    ["import", { sourceDir: "/d", schemaPath: "/s.json" }, { kind: "import", sourceDir: "/d", schemaPath: "/s.json" }],
    ["import", { sourceDir: "/d" }, null],
  ] as const)("init for %s %j", (source, f, init) => {
    expect(buildInit(source, { profile: "", table: "", sampleLimit: null, sourceDir: "", schemaPath: "", ...f })).toEqual(init);
  });

  it.each([
    [{ mode: "off" }, "Off"],
    [{ mode: "native" }, "Available in-app (native)"],
    [{ mode: "http", running: true, livePort: 48001, httpPort: 48000 }, "Serving HTTP on port 48001"],
    [{ mode: "http", running: true, livePort: null, httpPort: 48000 }, "Serving HTTP on port 48000"],
    [{ mode: "http", running: false, httpPort: 48000 }, "HTTP server not running"],
  ])("status %j", (over, text) => expect(statusOf(rec(over) as never).text).toBe(text));
});

describe("settings dialog", () => {
  it("shows the version, keeps its tab while closed, and shows Up to date! for 4 s", async () => {
    open({}, { tab: "connections" });
    await screen.findByText("v1.3.0");
    expect(screen.getByRole("tab", { name: "Local" }).getAttribute("aria-selected")).toBe("true");
    await userEvent.click(screen.getByRole("tab", { name: "App Data" }));
    await userEvent.click(screen.getByLabelText("Close"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await userEvent.click(screen.getByText("reopen"));
    // The requested section is still "connections": it wins over the last tab.
    expect(screen.getByRole("tab", { name: "Local" }).getAttribute("aria-selected")).toBe("true");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByText("Check for updates"));
      await screen.findByText("Up to date!");
      await act(() => vi.advanceTimersByTimeAsync(3_900));
      expect(screen.getByText("Up to date!")).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(200));
      expect(screen.getByText("Check for updates")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["no feed configured", "the update feed address is not configured", "Update check failed: the update feed address is not configured"],
    ["no network", "could not reach the update feed: Couldn't resolve host name", "Update check failed: could not reach the update feed: Couldn't resolve host name"],
    ["a failure without text", "", "Update check failed"],
  ])("a check that fails (%s) says so and why, never Up to date!", async (_, reason, shown) => {
    function Checking() {
      const update = useUpdateState();
      return <Harness check={update.manualCheck} />;
    }
    const s = scriptedBridge({
      get_settings: () => ({ theme: "light" }),
      get_scan_limit: () => 100,
      "app.version": () => "1.3.0",
      list_local_dbs: () => [],
      fetch_update: () => {
        throw reason;
      },
    });
    setBridgeForTesting(s.bridge);
    render(<Checking />);
    await userEvent.click(await screen.findByText("Check for updates"));
    expect((await screen.findByTestId("update-check-failure")).textContent).toBe(shown);
    expect(screen.queryByText("Up to date!")).toBeNull();
    expect(screen.getByText("Check for updates")).toBeTruthy();
    expect(s.named("fetch_update")).toHaveLength(1);
  });

  it("Preferences: 15 rows; digit fields take digits only and warn; Enter commits the scan limit", async () => {
    const s = open();
    const pane = await screen.findByTestId("preferences-pane");
    for (const label of ["Appearance", "Rescan on every table load", "Reopen tables on startup", "Force review changes before saving", "Max recent tables", "Anonymous telemetry", "Scan Limit", "Query Result Limit", "Page Size", "Default Watch Interval", "Watch on Table Switch", "Max Watch Duration", "Max RCU Budget per Watch", "Show Estimated Costs", "Table Info Cache Duration"]) {
      expect(within(pane).getByText(label)).toBeTruthy();
    }
    const field = screen.getByLabelText("Scan limit") as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe("100"));
    await userEvent.clear(field);
    await userEvent.type(field, "15x00");
    expect(field.value).toBe("1500");
    expect(screen.getByTestId("limit-warning").textContent).toBe(SCAN_RED_TEXT);
    await userEvent.type(field, "{Enter}");
    await waitFor(() => expect(s.named("set_scan_limit")).toEqual([{ limit: 1500 }]));
    await userEvent.clear(field);
    await userEvent.type(field, "750");
    expect(screen.getByTestId("limit-warning").textContent).toBe(SCAN_AMBER_TEXT);
    await userEvent.clear(field);
    await userEvent.type(field, "500");
    expect(screen.queryByTestId("limit-warning")).toBeNull();
  });

  it("Page size reverts 0 and 1001; clearing the RCU budget writes null", async () => {
    const s = open({ get_settings: () => ({ theme: "light", maxWatchRcuBudget: 40 }) });
    const page = (await screen.findByLabelText("Page size")) as HTMLInputElement;
    await waitFor(() => expect(page.value).toBe("50"));
    for (const bad of ["0", "1001"]) {
      await userEvent.clear(page);
      await userEvent.type(page, `${bad}{Enter}`);
      expect(page.value).toBe("50");
    }
    await userEvent.clear(page);
    await userEvent.type(page, "80{Enter}");
    await waitFor(() => expect(s.named("save_settings").at(-1)?.settings).toMatchObject({ theme: "light", pageSize: 80 }));
    const budget = screen.getByLabelText("Max RCU Budget per Watch") as HTMLInputElement;
    await waitFor(() => expect(budget.value).toBe("40"));
    await userEvent.clear(budget);
    fireEvent.blur(budget);
    await waitFor(() => expect(s.named("save_settings").at(-1)?.settings).toMatchObject({ maxWatchRcuBudget: null }));
  });

  it("App Data: rows per table, clear arguments, details and the cache row", async () => {
    let summary = { recentTables: 2, pendingDocuments: 0, columnSets: [{ tableName: "orders", count: 4 }], recentDocuments: [], mappingFunctions: [], mappingColumnSets: [], savedQueries: [{ tableName: "Orders", count: 1 }] };
    const s = open(
      {
        get_profile_data_summary: () => summary,
        get_table_cache_stats: () => [{ tableName: "Orders", ageSeconds: 125, approxBytes: 512 }],
        get_recent_tables: () => ["Orders", "orders"],
        clear_profile_data: () => {
          summary = { ...summary, savedQueries: [] };
          return null;
        },
      },
      { tab: "appData" },
    );
    const pane = await screen.findByTestId("app-data-pane");
    const tables = [...pane.querySelectorAll("[data-app-data-table]")].map((e) => e.getAttribute("data-app-data-table"));
    expect(tables).toEqual(["Orders", "orders"]);
    expect(within(pane).getByText("1 table · 512 B")).toBeTruthy();
    expect(within(pane).getByText("4 columns")).toBeTruthy();
    // Details of Recent Tables load on the first expansion.
    await userEvent.click(within(pane).getByText("Recent Tables"));
    await within(pane).findByText("orders", { selector: "span" });
    const savedRow = pane.querySelector('[data-app-data-table="Orders"] [data-stored-row="Saved Queries"]') as HTMLElement;
    await userEvent.click(within(savedRow).getByText("Clear"));
    await waitFor(() => expect(s.named("clear_profile_data")).toEqual([{ profile: "work", dataType: "savedQueries", tableName: "Orders" }]));
    await waitFor(() => expect(cleared).toEqual([["savedQueries", "Orders"]]));
    await waitFor(() => expect(pane.querySelector('[data-app-data-table="Orders"]')).toBeNull());
    const recentRow = pane.querySelector('[data-stored-row="Recent Tables"]') as HTMLElement;
    await userEvent.click(within(recentRow).getByText("Clear"));
    await waitFor(() => expect(s.named("clear_profile_data")[1]).toEqual({ profile: "work", dataType: "recentTables", tableName: null }));
    await waitFor(() => expect(cleared[1]).toEqual(["recentTables", null]));
  });
});

describe("Local tab", () => {
  it("HTTP without a saved port asks for a port first; Native sends port null; failures show under the row", async () => {
    let mode = "native";
    const s = open(
      {
        list_local_dbs: () => [rec()],
        suggest_expose_port: () => 48003,
        set_sandbox_run_mode: (a) => {
          if (a.port === 1) throw "port 1 is unavailable: Permission denied";
          mode = a.mode;
          return rec({ mode, httpPort: a.port ?? 48003, running: mode === "http", livePort: mode === "http" ? (a.port ?? 48003) : null });
        },
      },
      { tab: "connections" },
    );
    const row = await screen.findByRole("group", { name: "Local database demo" });
    expect(within(row).getByText("Available in-app (native)")).toBeTruthy();
    await userEvent.click(within(row).getByRole("radio", { name: "HTTP" }));
    await within(row).findByText("Serving HTTP on port 48003");
    expect(s.names().filter((n) => n === "suggest_expose_port" || n === "set_sandbox_run_mode")).toEqual(["suggest_expose_port", "set_sandbox_run_mode"]);
    expect(s.named("set_sandbox_run_mode")[0]).toEqual({ id: "d1", mode: "http", port: 48003 });
    expect(within(row).getByText("http://127.0.0.1:48003")).toBeTruthy();
    const port = within(row).getByLabelText("HTTP port for demo") as HTMLInputElement;
    await userEvent.clear(port);
    await userEvent.type(port, "1{Enter}");
    await within(row).findByText("port 1 is unavailable: Permission denied");
    await userEvent.click(within(row).getByRole("radio", { name: "Native" }));
    await within(row).findByText("Available in-app (native)");
    expect(s.named("set_sandbox_run_mode").at(-1)).toEqual({ id: "d1", mode: "native", port: null });
    expect(within(row).queryByLabelText("HTTP port for demo")).toBeNull();
  });

  it("Create: enabled per source; a failing table list gives a free field; empty sample limit sends null", async () => {
    const s = open(
      {
        list_tables: () => Promise.reject("no credentials"),
        create_local_db: () => rec({ id: "n1", name: "copy" }),
        list_local_dbs: () => (s.named("create_local_db").length ? [rec({ id: "n1", name: "copy" })] : []),
      },
      { tab: "connections" },
    );
    await userEvent.click(await screen.findByText("New local database"));
    const dialog = screen.getByRole("dialog", { name: "New local database" });
    const create = within(dialog).getByText("Create").closest("button")!;
    expect(create.disabled).toBe(true);
    await userEvent.type(within(dialog).getByPlaceholderText("my-database"), "copy");
    expect(create.disabled).toBe(false);
    await userEvent.click(within(dialog).getByRole("radio", { name: "Clone from AWS" }));
    expect(create.disabled).toBe(true);
    await userEvent.click(within(dialog).getByLabelText("Source connection"));
    await userEvent.click(within(dialog).getByRole("option", { name: "work" }));
    await waitFor(() => expect(s.named("list_tables")).toEqual([{ profile: "work" }]));
    const table = within(dialog).getByPlaceholderText("TableName");
    expect(create.disabled).toBe(true);
    await userEvent.type(table, "Orders");
    expect(create.disabled).toBe(false);
    await userEvent.click(create);
    await waitFor(() => expect(s.named("create_local_db")).toEqual([{ name: "copy", init: { kind: "clone", sourceProfile: "work", sourceTable: "Orders", sampleLimit: null } }]));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New local database" })).toBeNull());
    await screen.findByRole("group", { name: "Local database copy" });
  });

  // Creates "imp" by import from the Local tab; `answer` adds to the creation's record.
  async function importDatabase(answer: Record<string, unknown>) {
    const s = open(
      {
        create_local_db: () => ({ ...rec({ id: "n1", name: "imp" }), ...answer }),
        list_local_dbs: () => (s.named("create_local_db").length ? [rec({ id: "n1", name: "imp" })] : []),
      },
      { tab: "connections" },
    );
    await userEvent.click(await screen.findByText("New local database"));
    const dialog = screen.getByRole("dialog", { name: "New local database" });
    await userEvent.type(within(dialog).getByPlaceholderText("my-database"), "imp");
    await userEvent.click(within(dialog).getByRole("radio", { name: "Import" }));
    await userEvent.type(within(dialog).getByLabelText("Source directory"), "/data/export");
    await userEvent.type(within(dialog).getByLabelText("Schema file"), "/data/schema.json");
    await userEvent.click(within(dialog).getByText("Create"));
    return s;
  }

  it.each([
    ["skipped lines and warnings", { skippedLines: 3, warnings: ["line 2: not valid JSON: unexpected end of input", "line 9: item has no partition key \"pk\""] }, "3 lines of the import could not be read and were skipped.", 2],
    ["one skipped line", { skippedLines: 1, warnings: [] }, "1 line of the import could not be read and was skipped.", 0],
    ["warnings only", { skippedLines: 0, warnings: ["schema: unknown member \"x\" ignored"] }, null, 1],
  ])("an import with %s shows them in the dialog after creating", async (_, report, skippedText, warningCount) => {
    const s = await importDatabase(report);
    const box = await screen.findByTestId("import-report");
    expect(s.named("create_local_db")).toEqual([{ name: "imp", init: { kind: "import", sourceDir: "/data/export", schemaPath: "/data/schema.json" } }]);
    expect(box.textContent).toContain('"imp" was created.');
    if (skippedText) expect(screen.getByTestId("import-skipped").textContent).toBe(skippedText);
    else expect(screen.queryByTestId("import-skipped")).toBeNull();
    const items = screen.queryByTestId("import-warnings")?.querySelectorAll("li") ?? [];
    expect([...items].map((li) => li.textContent)).toEqual(report.warnings);
    expect(items).toHaveLength(warningCount);
    await userEvent.click(within(box).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog", { name: "New local database" })).toBeNull();
    await screen.findByRole("group", { name: "Local database imp" });
  });

  it("an import that skipped nothing closes the dialog as any creation does", async () => {
    await importDatabase({ skippedLines: 0, warnings: [] });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New local database" })).toBeNull());
    expect(screen.queryByTestId("import-report")).toBeNull();
  });

  it("a creation that fails after a backdrop click shows its text in the tab's error line", async () => {
    let fail: ((e: unknown) => void) | null = null;
    open({ create_local_db: () => new Promise((_, reject) => (fail = reject)) }, { tab: "connections" });
    await userEvent.click(await screen.findByText("New local database"));
    await userEvent.type(screen.getByPlaceholderText("my-database"), "demo");
    await userEvent.click(screen.getByText("Create"));
    fireEvent.mouseDown(screen.getByTestId("create-localdb-dialog-backdrop"));
    expect(screen.queryByRole("dialog", { name: "New local database" })).toBeNull();
    await act(async () => fail!("save registry: read-only file system"));
    expect((await screen.findByTestId("local-error")).textContent).toBe("save registry: read-only file system");
  });

  it("a bind failure that came while the dialog was closed shows when the Local tab opens", async () => {
    const s = scriptedBridge({ get_settings: () => ({}), "app.version": () => "1.3.0", list_local_dbs: () => [] });
    setBridgeForTesting(s.bridge);
    function Late() {
      const [shown, setShown] = useState(false);
      return (
        <ThemeProvider windowRole="main">
          <SettingsProvider>
            <button onClick={() => setShown(true)}>show</button>
            <ConnectionHubProvider availableProfiles={[]} localConnections={noConnections} active={shown}>
              <SettingsDialog isOpen={shown} onClose={() => setShown(false)} initialTab="connections" profile={null} connections={[]} />
            </ConnectionHubProvider>
          </SettingsProvider>
        </ThemeProvider>
      );
    }
    render(<Late />);
    await waitFor(() => expect(s.bridge.sent.length).toBeGreaterThan(0));
    await act(async () => s.bridge.fire("sandbox-http-bind-failed", { name: "demo", port: 48000 }));
    await userEvent.click(screen.getByText("show"));
    const dialog = await screen.findByRole("dialog", { name: "Couldn't start sandbox" });
    expect(dialog.textContent).toContain('"demo" tried to start but couldn\'t bind to port 48000. Start it manually with a different port.');
    await userEvent.click(within(dialog).getByText("Dismiss"));
    expect(screen.queryByRole("dialog", { name: "Couldn't start sandbox" })).toBeNull();
  });

  it("a remove whose write fails keeps the row and shows the error under it", async () => {
    const conn = { id: "h:1", name: "mine", host: "h", port: 1, endpoint: "http://h:1", isAutoDetected: false, isOnline: true };
    const local: LocalConnections = { connections: [conn, { ...conn, id: "localhost:8000", name: "DynamoDB Local:8000", endpoint: "http://localhost:8000", isAutoDetected: true }], addConnection: async () => {}, removeConnection: () => Promise.reject("Failed to save: disk full"), isDetecting: false };
    open({}, { tab: "connections", local });
    const rows = await screen.findByTestId("endpoint-rows");
    expect(within(rows).getByText("(auto-detected)")).toBeTruthy();
    expect(within(rows).getAllByText("Remove")).toHaveLength(1);
    await userEvent.click(within(rows).getByText("Remove"));
    await userEvent.click(within(rows).getByText("Confirm"));
    await within(rows).findByText("Failed to save: disk full");
    expect(within(rows).getByText("mine")).toBeTruthy();
    expect(within(rows).getByText("Remove")).toBeTruthy();
  });
});

describe("add-connection dialog", () => {
  afterEach(() => vi.useRealTimers());
  function dialog(handlers: Record<string, Handler>, add = vi.fn(async () => {})) {
    const s = scriptedBridge(handlers);
    setBridgeForTesting(s.bridge);
    const onClose = vi.fn();
    render(<AddConnectionDialog isOpen onClose={onClose} addConnection={add} />);
    return { s, onClose, add };
  }

  it.each(["0", "65536", ""])("port %j is refused and Connect disabled", async (text) => {
    dialog({});
    const port = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.change(port, { target: { value: text } });
    expect(screen.getByText(PORT_ERROR)).toBeTruthy();
    expect(screen.getByText("Connect").closest("button")!.disabled).toBe(true);
  });

  it("connects with the trimmed host, says so and closes 600 ms later", async () => {
    const { s, onClose, add } = dialog({ check_local_endpoint: () => true });
    const host = screen.getByLabelText("Host");
    await userEvent.clear(host);
    await userEvent.type(host, "  127.0.0.1  ");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByText("Connect"));
    await screen.findByText("Connection added successfully");
    expect(s.named("check_local_endpoint")).toEqual([{ host: "127.0.0.1", port: 8000 }]);
    expect(add).toHaveBeenCalledWith("", "127.0.0.1", 8000);
    expect(screen.getByText("Connected")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(550));
    expect(onClose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a server that does not answer is named; Detect lists what answered and fills the fields", async () => {
    dialog({ check_local_endpoint: () => false, scan_port_range: () => [{ host: "localhost", port: 8005, label: "Custom (port 8005)", endpoint: "http://localhost:8005" }] });
    await userEvent.click(screen.getByText("Connect"));
    await screen.findByText("No DynamoDB instance found at localhost:8000");
    await userEvent.click(screen.getByText("Detect"));
    const entry = await screen.findByText("Custom (port 8005)");
    await userEvent.click(entry);
    expect((screen.getByLabelText("Port") as HTMLInputElement).value).toBe("8005");
  });
});
