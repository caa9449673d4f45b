import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { SettingsProvider } from "../shared/settings";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ThemeProvider } from "../shared/theme";
import { App } from "./App";
import { prefetchMarks } from "./prefetch";
import { resetStartupNoticesForTesting } from "./StartupNotices";

const info = (name: string) => ({
  name,
  status: "ACTIVE",
  itemCount: 3,
  tableSizeBytes: 120,
  billingMode: "PAY_PER_REQUEST",
  provisionedThroughput: null,
  keySchema: [{ attributeName: "pk", keyType: "HASH" }],
  attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }],
  globalSecondaryIndexes: [],
  localSecondaryIndexes: [],
});

beforeEach(() => {
  prefetchMarks.clear();
  resetStartupNoticesForTesting();
  for (const k of ["log", "debug", "warn"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

function start(handlers: Record<string, Handler> = {}, tables = ["Orders", "Users", "Events"]) {
  const s = scriptedBridge({
    // Consent answered: its dialog would own the keyboard of the whole window.
    get_settings: () => ({ theme: "light", telemetryConsent: true, telemetryConsentVersion: 3 }),
    get_aws_profile: () => "A",
    list_aws_profiles: () => ["A", "B"],
    list_aws_profiles_detailed: () => [],
    list_tables: () => tables,
    describe_table: ({ tableName }) => info(tableName),
    get_recent_tables: () => [],
    get_table_groups: () => [],
    get_capacity_stats: () => ({ totalRcu: 0, totalWcu: 0 }),
    ...handlers,
  });
  setBridgeForTesting(s.bridge);
  render(
    <ThemeProvider windowRole="main">
      <SettingsProvider>
        <App />
      </SettingsProvider>
    </ThemeProvider>,
  );
  return s;
}

const row = (name: string) => document.querySelector(`[data-table-row="${name}"]`) as HTMLElement;
const activeTab = () => document.querySelector('[role=tab][aria-selected="true"]')?.getAttribute("data-tab-table") ?? null;

describe("main window", () => {
  it("lists the tables, opens a tab per click and describes the active table", async () => {
    const s = start();
    await screen.findByText("Tables (3)");
    expect(screen.getByText("Select a table to start working with documents.")).toBeTruthy();
    await userEvent.click(row("Users"));
    expect(activeTab()).toBe("Users");
    const view = await screen.findByTestId("table-view");
    await waitFor(() => expect(view.getAttribute("data-table")).toBe("Users"));
    await waitFor(() => expect(s.named("describe_table")).toContainEqual({ tableName: "Users", profile: "A" }));
    // The table became recent once its description loaded.
    await waitFor(() => expect(s.named("set_recent_tables")).toContainEqual({ profile: "A", tables: ["Users"] }));
    expect(s.named("track_telemetry_event")).toContainEqual({ category: "usage", action: "table_switch:sidebar" });
  });

  it("renders only the rows on screen and 15 either side, prefetching ±10 as one batch", async () => {
    const many = Array.from({ length: 1500 }, (_, i) => `t${String(i).padStart(4, "0")}`);
    const s = start({}, many);
    await screen.findByText("Tables (1500)");
    const rendered = document.querySelectorAll("[data-table-row]").length;
    expect(rendered).toBeLessThanOrEqual(10 + 15);
    expect(rendered).toBeGreaterThan(5);
    await waitFor(() => expect(s.named("batch_describe_tables")).toHaveLength(1));
    const batch = s.named("batch_describe_tables")[0];
    expect(batch.profile).toBe("A");
    expect(batch.tableNames[0]).toBe("t0000");
    expect(batch.tableNames.length).toBeLessThanOrEqual(10 + 10 + 1);
  });

  it("the search prefetches its first 25 matches after 150 ms, once per search", async () => {
    const many = Array.from({ length: 60 }, (_, i) => `orders${i}`);
    const s = start({}, [...many, "users"]);
    await screen.findByText("Tables (61)");
    await waitFor(() => expect(s.named("batch_describe_tables")).toHaveLength(1));
    prefetchMarks.clear();
    await userEvent.type(screen.getByRole("textbox", { name: "Search tables" }), "orders");
    await waitFor(() => expect(s.named("batch_describe_tables").length).toBeGreaterThanOrEqual(2));
    const searchBatch = s.named("batch_describe_tables").find((b) => b.tableNames.length === 25);
    expect(searchBatch?.tableNames).toEqual([...many].sort((a, b) => a.localeCompare(b)).slice(0, 25));
  });
});

describe("keyboard shortcuts", () => {
  async function threeTabs() {
    const s = start();
    await screen.findByText("Tables (3)");
    for (const t of ["Orders", "Users", "Events"]) await userEvent.click(row(t));
    expect(activeTab()).toBe("Events");
    return s;
  }

  it("Ctrl+5 with three tabs does nothing and leaves the key to the web view", async () => {
    await threeTabs();
    const e = new KeyboardEvent("keydown", { key: "5", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(false);
    expect(activeTab()).toBe("Events");
  });

  it("Ctrl+2 switches to the second tab even while typing in the tables search", async () => {
    const s = await threeTabs();
    await userEvent.click(screen.getByRole("textbox", { name: "Search tables" }));
    await userEvent.keyboard("{Control>}2{/Control}");
    expect(activeTab()).toBe("Users");
    expect(s.named("track_telemetry_event")).toContainEqual({ category: "usage", action: "keyboard_shortcut:switch_tab" });
  });

  it("Ctrl+R reloads the tables and keeps the page", async () => {
    const s = await threeTabs();
    const before = s.named("list_tables").length;
    const e = new KeyboardEvent("keydown", { key: "r", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(true);
    await waitFor(() => expect(s.named("list_tables").length).toBe(before + 1));
  });

  it("arrows step through Recent, then All Tables, wrapping; ArrowUp from none selects the last", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    start({
      get_recent_tables: () => ["Orders"],
      set_recent_tables: () => {
        throw "Failed to save: read-only";
      },
    });
    await screen.findByText("Tables (3)");
    await screen.findByText("Recent");
    const steps: (string | null)[] = [];
    for (const key of ["{ArrowUp}", "{ArrowDown}", "{ArrowDown}", "{ArrowDown}"]) {
      await userEvent.keyboard(key);
      steps.push(activeTab());
    }
    expect(steps).toEqual(["Users", "Orders", "Events", "Orders"]);
  });

  it("keys inside Settings stay there: arrows in a list leave the tab, Escape in an open list closes only the list", async () => {
    await threeTabs();
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    const dialog = await screen.findByTestId("settings-dialog");
    const select = within(dialog).getByRole("button", { name: "Max recent tables" });
    select.focus();
    await userEvent.keyboard("{ArrowDown}");
    expect(within(dialog).getByRole("listbox", { name: "Max recent tables" })).toBeTruthy();
    await userEvent.keyboard("{ArrowDown}{ArrowDown}{ArrowUp}");
    await userEvent.keyboard("{Escape}");
    expect(within(dialog).queryByRole("listbox")).toBeNull();
    expect(screen.getByTestId("settings-dialog")).toBe(dialog);
    // Open and closed again, then a field of the dialog: arrows and Enter still go nowhere behind it.
    await userEvent.keyboard("{ArrowDown}{Escape}{ArrowUp}{ArrowDown}{Escape}");
    expect(screen.getByTestId("settings-dialog")).toBe(dialog);
    await userEvent.click(within(dialog).getByRole("textbox", { name: "Scan limit" }));
    await userEvent.keyboard("{ArrowDown}{ArrowUp}{Enter}");
    expect(activeTab()).toBe("Events");
    expect(document.querySelectorAll("[role=tab][data-tab-table]")).toHaveLength(3);
    // Escape with the list closed closes the dialog, and the arrows belong to the tables again.
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByTestId("settings-dialog")).toBeNull());
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard("{ArrowUp}");
    expect(activeTab()).not.toBe("Events");
  });
});

describe("connection switch", () => {
  it("A→B: stores B first, then pauses A's watches and tells the other windows; tabs and cache are cleared", async () => {
    const s = start();
    await screen.findByText("Tables (3)");
    await userEvent.click(row("Orders"));
    await userEvent.click(screen.getByRole("button", { name: "AWS Profile: A" }));
    await userEvent.click(screen.getByRole("option", { name: "B" }));
    await screen.findByRole("button", { name: "AWS Profile: B" });
    // The cache is cleared after the switch is shown, so it may still be on its way here.
    await waitFor(() => expect(s.names()).toContain("clear_table_cache"));
    const order = s.names().filter((n) => ["set_aws_profile", "pause_watches_for_profile", "event.emit", "clear_table_cache"].includes(n));
    expect(order.slice(0, 3)).toEqual(["set_aws_profile", "pause_watches_for_profile", "event.emit"]);
    expect(s.named("pause_watches_for_profile")).toEqual([{ profile: "A" }]);
    expect(s.named("event.emit")).toContainEqual({ event: "profile-changed", payload: "B" });
    await waitFor(() => expect(activeTab()).toBeNull());
    expect(s.named("clear_table_cache")).toEqual([{}]);
    await waitFor(() => expect(s.named("list_tables").at(-1)).toEqual({ profile: "B" }));
  });

  it("a store that fails keeps A current: no pause, no broadcast, the tabs stay", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const s = start({
      set_aws_profile: () => {
        throw "Failed to save: disk full";
      },
    });
    await screen.findByText("Tables (3)");
    await userEvent.click(row("Orders"));
    await userEvent.click(screen.getByRole("button", { name: "AWS Profile: A" }));
    await userEvent.click(screen.getByRole("option", { name: "B" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByRole("button", { name: "AWS Profile: A" })).toBeTruthy();
    expect(s.named("pause_watches_for_profile")).toEqual([]);
    expect(s.named("event.emit").filter((e) => e.event === "profile-changed")).toEqual([]);
    expect(activeTab()).toBe("Orders");
  });
});

describe("first launch without AWS configuration", () => {
  const CLIENT_ERROR = "Failed to initialize AWS client with profile 'default': The config profile (default) could not be found";
  const standIn = { name: "default", profileType: "static", ssoStartUrl: null, ssoRegion: null, ssoAccountId: null, ssoRoleName: null, ssoSessionName: null, ssoRegistrationScopes: null };
  const made = { id: "db1", name: "scratch", path: "/x/db1.sqlite", mode: "off", httpPort: null, startOnBoot: false, running: false, livePort: null };
  function firstLaunch(over: Record<string, Handler> = {}) {
    let dbs: (typeof made)[] = [];
    return start({
      get_aws_profile: () => null,
      list_aws_profiles: () => ["default"],
      list_aws_profiles_detailed: () => [{ ...standIn, configured: false }],
      list_tables: ({ profile }) => {
        if (profile === "default") throw CLIENT_ERROR;
        return [];
      },
      get_detected_instances: () => [{ host: "localhost", port: 8000, label: "DynamoDB Local", endpoint: "http://localhost:8000" }],
      list_local_dbs: () => dbs,
      create_local_db: ({ name }) => {
        dbs = [{ ...made, name }];
        return dbs[0];
      },
      set_sandbox_run_mode: ({ mode }) => {
        dbs = [{ ...dbs[0], mode }];
        return dbs[0];
      },
      ...over,
    });
  }

  it("says in plain words that no profile is configured and offers the three ways on; each works", async () => {
    const s = firstLaunch();
    const screenBox = await screen.findByTestId("no-profile-screen");
    expect(document.body.textContent).not.toContain("Failed to initialize AWS client");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screenBox.textContent).toContain("No AWS profile is configured");
    expect(screen.getByTestId("no-profile-note").textContent).toBe("No AWS profile is configured.");
    for (const offer of ["Add endpoint connection", "Endpoints detected on this computer", "New local database"]) expect(within(screenBox).getByRole("region", { name: offer })).toBeTruthy();

    // The add-connection dialog, host and port.
    await userEvent.click(within(screenBox).getByRole("button", { name: "Add endpoint connection" }));
    expect(await screen.findByLabelText("Host")).toBeTruthy();
    expect(screen.getByLabelText("Port")).toBeTruthy();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByLabelText("Host")).toBeNull());

    // A new local database from the main window: created, run inside the program, connected.
    await userEvent.click(within(screenBox).getByRole("button", { name: "New local database" }));
    const dialog = await screen.findByTestId("create-localdb-dialog");
    await userEvent.type(within(dialog).getByLabelText("Name"), "scratch");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(s.named("set_aws_profile")).toContainEqual({ profile: "localdb:db1" }));
    expect(s.named("create_local_db")).toEqual([{ name: "scratch", init: { kind: "empty" } }]);
    expect(s.named("set_sandbox_run_mode")).toEqual([{ id: "db1", mode: "native", port: null }]);
    await waitFor(() => expect(screen.queryByTestId("no-profile-screen")).toBeNull());
  });

  it("a detected endpoint connects with one click", async () => {
    const s = firstLaunch();
    const screenBox = await screen.findByTestId("no-profile-screen");
    await userEvent.click(await within(screenBox).findByRole("button", { name: "Connect to DynamoDB Local:8000" }));
    await waitFor(() => expect(s.named("set_aws_profile")).toContainEqual({ profile: "local:http://localhost:8000" }));
    await waitFor(() => expect(s.named("list_tables")).toContainEqual({ profile: "local:http://localhost:8000" }));
    await waitFor(() => expect(screen.queryByTestId("no-profile-screen")).toBeNull());
  });

  it.each([
    ["a configured default profile", { ...standIn }],
    ["a record without the mark", { name: "default", profileType: "static" }],
  ])("%s that fails still shows its own text", async (_, record) => {
    firstLaunch({ list_aws_profiles_detailed: () => [record] });
    expect((await screen.findByRole("alert")).textContent).toBe(`Error: ${CLIENT_ERROR}`);
    expect(screen.queryByTestId("no-profile-screen")).toBeNull();
  });

  it("the stand-in default whose tables load (credentials from the environment) shows the tables", async () => {
    firstLaunch({ list_tables: () => ["Orders"] });
    await screen.findByText("Tables (1)");
    expect(screen.queryByTestId("no-profile-screen")).toBeNull();
    expect(screen.getByText("Select a table to start working with documents.")).toBeTruthy();
  });
});

describe("start-up notices", () => {
  it("shows each notice once in the main window until dismissed", async () => {
    const notices = ["settings.json could not be read and is kept as it is; the defaults apply until it is fixed.", "history.db was not an SQLite database and was moved aside to history.db.unreadable-20261217T200000Z."];
    const s = start({ get_startup_notices: () => ({ notices }) });
    const box = await screen.findByTestId("startup-notices");
    expect([...box.querySelectorAll("[role=status]")].map((n) => n.textContent)).toEqual(notices);
    await userEvent.click(within(box).getAllByRole("button", { name: "Dismiss notice" })[0]);
    expect(screen.getByTestId("startup-notices").textContent).toBe(notices[1]);
    await userEvent.click(screen.getByRole("button", { name: "Dismiss notice" }));
    expect(screen.queryByTestId("startup-notices")).toBeNull();
    expect(s.named("get_startup_notices")).toHaveLength(1);
  });

  it.each([
    ["an empty list", () => ({ notices: [] })],
    ["an older native side without the command", () => {
      throw "Unknown command: get_startup_notices";
    }],
  ])("%s shows nothing", async (_, answer) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    start({ get_startup_notices: answer });
    await screen.findByText("Tables (3)");
    expect(screen.queryByTestId("startup-notices")).toBeNull();
  });
});
