import { act, createEvent, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { SettingsProvider } from "../shared/settings";
import { scriptedBridge, type Handler } from "../shared/testing";
import { ThemeProvider } from "../shared/theme";
import {
  buildClientConfig,
  BAD_CONTEXT_TEXT,
  BAD_POLICY_TEXT,
  BAD_QUERIES_TEXT,
  DEFAULT_POLICY,
  importSummary,
  NOT_CONFIG_TEXT,
  planImport,
  settingsFileName,
  validateSettingsFile,
  type ValidatedSettings,
} from "./assistantAccess";
import { ConnectionHubProvider } from "./ConnectionHub";
import { BlankTemplateInput, buildSavedQuery, newForm, querySummary } from "./McpContextTabs";
import { AssistantAccessPane } from "./McpPane";
import { SettingsDialog } from "./SettingsDialog";
import type { LocalConnections } from "./useLocalConnections";
import type { SavedQuery } from "../table/keyQuery";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

const STATUS = { running: true, port: 48100, url: "http://127.0.0.1:48100/mcp", token: "ab".repeat(32), configuredPort: 48100, maxItems: 100, maxBytes: 262144, startMcpAtBoot: false };
const noConnections: LocalConnections = { connections: [], addConnection: async () => {}, removeConnection: async () => {}, isDetecting: false };
const query = (over: Record<string, unknown> = {}): SavedQuery => ({ id: "q1", name: "byCustomer", description: "", indexName: null, partitionKeyValue: "C#${id}", sortKeyValue: "", sortKeyValue2: "", sortKeyOperator: "begins_with", queryLimit: 100, updatedAt: "2026-01-01T00:00:00.000Z", params: [{ name: "id", description: "" }], ...over }) as SavedQuery;

function Harness({ profiles }: { profiles: string[] }) {
  const [open, setOpen] = useState(true);
  return (
    <ThemeProvider windowRole="main">
      <SettingsProvider>
        <button onClick={() => setOpen(true)}>reopen</button>
        <ConnectionHubProvider availableProfiles={profiles} localConnections={noConnections} active={open}>
          <SettingsDialog isOpen={open} onClose={() => setOpen(false)} initialTab="mcpServer" profile={null} connections={[]} renderMcpPane={(showLocal) => <AssistantAccessPane showLocal={showLocal} />} />
        </ConnectionHubProvider>
      </SettingsProvider>
    </ThemeProvider>
  );
}

function open(handlers: Record<string, Handler> = {}, profiles = ["prod"]) {
  const s = scriptedBridge({
    get_settings: () => ({ theme: "light" }),
    "app.version": () => "1.3.0",
    list_local_dbs: () => [{ id: "d1", name: "demo", path: "/x", mode: "native", httpPort: null, startOnBoot: false, running: false, livePort: null }],
    get_mcp_status: () => STATUS,
    get_connection_policy: () => DEFAULT_POLICY,
    get_connection_context: () => ({ annotations: {}, onetable: null, instructions: "" }),
    list_connection_saved_queries: () => ({}),
    list_tables: () => ["Orders"],
    ...handlers,
  });
  setBridgeForTesting(s.bridge);
  render(<Harness profiles={profiles} />);
  return s;
}

const row = (id: string) => document.querySelector(`[data-connection-id="${id}"]`) as HTMLElement;
const pick = async (id: string) => {
  await waitFor(() => expect(row(id)).toBeTruthy());
  fireEvent.click(row(id));
  return screen.findByTestId("assistant-editor");
};

describe("texts and rules", () => {
  it("client set-up, file name and saved-query summary", () => {
    expect(JSON.parse(buildClientConfig(STATUS))).toEqual({ mcpServers: { quorvane: { type: "streamable-http", url: STATUS.url, headers: { Authorization: `Bearer ${STATUS.token}` } } } });
    expect(JSON.parse(buildClientConfig({ url: null, token: null }))).toEqual({ mcpServers: { quorvane: { type: "streamable-http", url: "", headers: {} } } });
    expect(buildClientConfig(STATUS).split("\n")[1]).toBe('  "mcpServers": {');
    expect(settingsFileName("Prod / EU")).toBe("Prod-EU-ai-config.json");
    expect(querySummary({ partitionKeyValue: "A", sortKeyValue: "", sortKeyValue2: "Z", sortKeyOperator: "between" })).toBe("pk = A · sk between  and Z");
    expect(querySummary({ partitionKeyValue: "A", sortKeyValue: "", sortKeyValue2: "", sortKeyOperator: "=" })).toBe("pk = A");
  });

  const file = (over: Record<string, unknown> = {}) => ({ format: "quorvane-connection-config", version: 1, policy: { access: "readOnly" }, context: { annotations: {}, instructions: "" }, ...over });
  it.each([
    [null, NOT_CONFIG_TEXT],
    [{ format: "other" }, NOT_CONFIG_TEXT],
    [file({ version: 2 }), "Unsupported config version (2)."],
    [file({ version: undefined }), "Unsupported config version (undefined)."],
    [file({ policy: { access: "all" } }), BAD_POLICY_TEXT],
    [file({ context: { annotations: null, instructions: "" } }), BAD_CONTEXT_TEXT],
    [file({ context: { annotations: {}, instructions: 3 } }), BAD_CONTEXT_TEXT],
    [file({ savedQueries: [] }), BAD_QUERIES_TEXT],
    [file({ savedQueries: { T: [{ id: "a", name: "n" }] } }), BAD_QUERIES_TEXT],
  ])("file %j is refused with %s", (doc, message) => expect(validateSettingsFile(doc)).toEqual({ ok: false, error: message }));

  it("a file annotation reads as shared only with a boolean true; exposeAllTables only when exactly true", () => {
    const r = validateSettingsFile(file({ policy: { access: "readOnly", exposeAllTables: "yes" }, context: { annotations: { A: { description: "a" }, B: { description: "b", exposed: "true" }, C: { exposed: true } }, instructions: "" } }));
    expect(r.ok && r.file.exposeAllTables).toBe(false);
    expect(r.ok && Object.fromEntries(Object.entries(r.file.annotations).map(([k, v]) => [k, v.exposed]))).toEqual({ A: false, B: false, C: true });
  });

  it.each([
    [1, 1, 0, "1 table config, 1 saved query imported."],
    [2, 1, 3, "2 table configs, 1 saved query imported; 3 skipped (not in this connection)."],
    [0, 0, 2, "0 table configs, 0 saved queries imported; 2 skipped (not in this connection)."],
  ])("summary %i/%i/%i", (n, m, k, text) => expect(importSummary(n, m, k)).toBe(text));

  it("saved queries take over the id of one same-named query, never of two", () => {
    const f: ValidatedSettings = { access: "readOnly", exposeAllTables: false, annotations: {}, instructions: "", onetable: undefined, savedQueries: { One: [query({ id: "new1" })], Two: [query({ id: "new2" })], Gone: [query({ id: "x" })] } };
    const existing = { One: [query({ id: "old1" })], Two: [query({ id: "a" }), query({ id: "b" })] };
    const plan = planImport(f, ["One", "Two"], DEFAULT_POLICY, undefined, existing);
    expect(plan.queries.One.map((q) => q.id)).toEqual(["old1"]);
    expect(plan.queries.Two.map((q) => q.id)).toEqual(["new2"]);
    expect([plan.savedQueries, plan.skipped, plan.widening]).toEqual([2, 1, []]);
  });

  it("a saved query keeps only the blanks its templates use, in order; a layout without a sort key empties both sort templates", () => {
    const form = { ...newForm(), name: " n ", table: "T", partitionKeyValue: "CUSTOMER#${customerId}", sortKeyValue: "ORDER#${orderId}", extraNames: ["unused"], paramDescriptions: { customerId: " who " } };
    expect(buildSavedQuery(form, true).params).toEqual([{ name: "customerId", description: "who" }, { name: "orderId", description: "" }]);
    const q = buildSavedQuery({ ...form, sortKeyOperator: "between", sortKeyValue2: "x" }, false, new Date(Date.UTC(2026, 0, 31, 9, 15)));
    expect([q.name, q.sortKeyValue, q.sortKeyValue2, q.params.map((p) => p.name), q.updatedAt]).toEqual(["n", "", "", ["customerId"], "2026-01-31T09:15:00.000Z"]);
  });
});

describe("the MCP Server tab", () => {
  it("policy saves at once with the local kind; a failure puts the old policy back and says why", async () => {
    let fail = false;
    const s = open({ set_connection_policy: () => (fail ? Promise.reject("Failed to save store: disk full") : null) });
    const editor = await pick("localdb:d1");
    const share = within(editor).getByRole("switch", { name: "Share demo with AI" });
    expect((within(editor).getByRole("radio", { name: "View data" }) as HTMLInputElement).checked).toBe(true);
    expect((within(editor).getByRole("radio", { name: "Only tables I check" }) as HTMLInputElement).checked).toBe(true);
    expect((within(editor).getByRole("radio", { name: "View data" }) as HTMLInputElement).disabled || !!(within(editor).getByRole("radio", { name: "View data" }) as HTMLElement).closest("fieldset")?.disabled).toBe(true);
    fireEvent.click(share);
    expect((share).getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(s.named("set_connection_policy")).toEqual([{ connection: "localdb:d1", policy: { kind: "local", mcpExposed: true, access: "readOnly", exposeAllTables: false } }]));
    fail = true;
    fireEvent.click(within(editor).getByRole("radio", { name: "View and edit data" }));
    expect((within(editor).getByRole("radio", { name: "View and edit data" }) as HTMLInputElement).checked).toBe(true);
    await waitFor(() => expect((within(editor).getByRole("radio", { name: "View data" }) as HTMLInputElement).checked).toBe(true));
    expect((within(editor).getByRole("alert")).textContent).toContain("Failed to save store: disk full");
    // Back in the list, the row says what is really stored.
    expect((row("localdb:d1")).textContent).toContain("Can view");
  });

  it("instructions are saved 400 ms after the last change, one save for two edits; closing the dialog sends a pending save at once", async () => {
    const s = open();
    const editor = await pick("prod");
    fireEvent.click(within(editor).getByRole("tab", { name: "Instructions" }));
    const box = await within(editor).findByLabelText("Instructions");
    // Fake time from here, so a slow machine cannot stretch the gaps between the edits.
    vi.useFakeTimers();
    try {
      fireEvent.change(box, { target: { value: "Test data" } });
      act(() => void vi.advanceTimersByTime(150));
      fireEvent.change(box, { target: { value: "Test data only" } });
      act(() => void vi.advanceTimersByTime(399));
      expect(s.named("set_connection_context")).toHaveLength(0);
      act(() => void vi.advanceTimersByTime(1));
      expect(s.named("set_connection_context")).toEqual([{ connection: "prod", context: { annotations: {}, onetable: null, instructions: "Test data only" } }]);
      fireEvent.change(box, { target: { value: "Closing now" } });
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      expect(s.named("set_connection_context").map((a) => a.context.instructions)).toEqual(["Test data only", "Closing now"]);
      act(() => void vi.advanceTimersByTime(1000));
      expect(s.named("set_connection_context")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
    // Reopening shows the held context without reading it again.
    fireEvent.click(screen.getByText("reopen"));
    expect(s.named("get_connection_context").filter((a) => a.connection === "prod")).toHaveLength(1);
  });

  it("a stored annotation without `exposed` shows as shared, as the server reads it; unticking stores false", async () => {
    const s = open({ get_connection_context: () => ({ annotations: { Orders: { description: "one per order", indexes: {} } }, onetable: null, instructions: "" }), list_tables: () => ["Orders", "Users"] });
    const editor = await pick("prod");
    const box = await within(editor).findByRole("checkbox", { name: "Share Orders with AI" });
    expect((box).getAttribute("aria-checked")).toBe("true");
    expect((within(editor).getByTestId("shared-tables-header")).textContent).toContain("1 of 2 tables shared");
    fireEvent.click(box);
    await waitFor(() => expect(s.named("set_connection_context")).toHaveLength(1));
    expect(s.named("set_connection_context")[0].context.annotations).toEqual({ Orders: { description: "one per order", indexes: {}, exposed: false } });
  });

  it("the server card: an emptied item limit sends null with the current size; a bad or unchanged port sends nothing", async () => {
    const s = open({ set_mcp_limits: () => STATUS });
    const items = await screen.findByLabelText("Max items per AI response");
    fireEvent.change(items, { target: { value: "" } });
    fireEvent.blur(items);
    await waitFor(() => expect(s.named("set_mcp_limits")).toEqual([{ maxItems: null, maxBytes: 262144 }]));
    const port = screen.getByLabelText("MCP server port");
    for (const v of ["0", "70000", "12.5", "48100"]) {
      fireEvent.change(port, { target: { value: v } });
      fireEvent.keyDown(port, { key: "Enter" });
    }
    expect((port as HTMLInputElement).value).toBe("48100");
    expect(s.named("set_mcp_port")).toEqual([]);
    expect(screen.getByText(STATUS.url)).toBeTruthy();
  });
});

describe("importing AI settings", () => {
  const FILE = {
    format: "quorvane-connection-config",
    version: 1,
    policy: { access: "readWrite", exposeAllTables: false },
    context: {
      annotations: { Orders: { description: "orders", indexes: {}, exposed: true }, Users: { description: "users", indexes: { byEmail: "login" } }, Gone: { description: "x", indexes: {}, exposed: true } },
      instructions: "Use the byCustomer query.",
      onetable: null,
    },
    savedQueries: { Orders: [query({ id: "f1", name: "byCustomer" })], Old: [query({ id: "o1" }), query({ id: "o2", name: "other" })] },
  };

  const start = (answer: boolean) => {
    const s = open({
      "dialog.open": () => "/tmp/team-ai-config.json",
      "fs.read_text": () => JSON.stringify(FILE),
      "dialog.ask": () => answer,
      list_tables: () => ["Orders", "Users"],
      get_connection_policy: () => ({ kind: "aws", mcpExposed: true, access: "readOnly", exposeAllTables: false }),
      list_connection_saved_queries: () => ({ Orders: [query({ id: "mine", name: "byCustomer" })] }),
      upsert_saved_queries: (a: { queries: unknown[] }) => a.queries,
    });
    return s;
  };

  it.each([
    [true, { access: "readWrite", exposed: { Orders: true, Users: false } }],
    [false, { access: "readOnly", exposed: { Orders: false, Users: false } }],
  ])("asks before widening access (yes %s); the summary counts imported and skipped", async (answer, want) => {
    const s = start(answer);
    const editor = await pick("prod");
    await within(editor).findByRole("checkbox", { name: "Share Orders with AI" });
    fireEvent.click(within(editor).getByRole("button", { name: "Import AI settings" }));
    const status = await within(editor).findByTestId("transfer-status");
    expect(status.textContent).toBe("Imported: 2 table configs, 1 saved query imported; 3 skipped (not in this connection).");
    const question = s.named("dialog.ask")[0].message as string;
    expect(question).toContain("View and edit data");
    expect(question).toContain("This table would be shared: Orders");
    expect(s.named("set_connection_policy").at(-1)).toEqual({ connection: "prod", policy: { kind: "aws", mcpExposed: true, access: want.access, exposeAllTables: false } });
    // The file's query named like the one stored overwrites it under the stored id.
    expect(s.named("upsert_saved_queries")).toEqual([{ profile: "prod", tableName: "Orders", queries: [expect.objectContaining({ id: "mine", name: "byCustomer" })] }]);
    act(() => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    const saved = s.named("set_connection_context").at(-1).context;
    expect(saved.instructions).toBe("Use the byCustomer query.");
    expect(Object.fromEntries(Object.entries(saved.annotations as Record<string, { exposed: boolean }>).map(([k, v]) => [k, v.exposed]))).toEqual(want.exposed);
  });

  it.each([
    ["not json", "Import failed: Not a valid JSON file."],
    [JSON.stringify({ ...FILE, version: 2 }), "Import failed: Unsupported config version (2)."],
  ])("a bad file %#: %s, nothing stored", async (text, message) => {
    const s = open({ "dialog.open": () => "/tmp/x.json", "fs.read_text": () => text });
    const editor = await pick("prod");
    fireEvent.click(within(editor).getByRole("button", { name: "Import AI settings" }));
    expect((await within(editor).findByTestId("transfer-status")).textContent).toContain(message);
    expect(s.named("set_connection_policy")).toEqual([]);
  });
});

describe("saved queries and the settings file", () => {
  it("a query moved to another table is saved there under its id and removed from the former one; leaving the tab with the form open asks first", async () => {
    const stored = query({ id: "keep", name: "byCustomer", sortKeyValue: "ORDER#${orderId}" });
    const s = open({
      list_tables: () => ["Orders", "Archive"],
      list_connection_saved_queries: () => ({ Orders: [stored] }),
      describe_table: () => Promise.reject("no describe"),
      upsert_saved_query: (a: { query: unknown }) => [a.query],
      delete_saved_query: () => [],
      "dialog.ask": () => false,
    });
    const editor = await pick("prod");
    fireEvent.click(within(editor).getByRole("tab", { name: "Saved queries" }));
    const edit = await within(editor).findByRole("button", { name: "Edit saved query byCustomer" });
    expect(within(editor).getByText("pk = C#${id} · sk begins_with ORDER#${orderId}")).toBeTruthy();
    expect(within(editor).getByText("2 blanks")).toBeTruthy();
    fireEvent.click(edit);
    const form = await within(editor).findByTestId("saved-query-form");
    // Cancelling the question keeps the tab and the form.
    fireEvent.click(within(editor).getByRole("tab", { name: "Instructions" }));
    await waitFor(() => expect(s.named("dialog.ask")).toEqual([expect.objectContaining({ message: "Discard the unsaved query?" })]));
    expect(within(editor).getByTestId("saved-query-form")).toBe(form);
    fireEvent.click(within(form).getByRole("button", { name: "Query table" }));
    fireEvent.click(await screen.findByRole("option", { name: "Archive" }));
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(s.named("delete_saved_query")).toEqual([{ profile: "prod", tableName: "Orders", id: "keep" }]));
    expect(s.named("upsert_saved_query")).toEqual([{ profile: "prod", tableName: "Archive", query: expect.objectContaining({ id: "keep", name: "byCustomer", params: [{ name: "id", description: "" }, { name: "orderId", description: "" }] }) }]);
    await waitFor(() => expect(within(editor).queryByTestId("saved-query-form")).toBeNull());
    expect(document.querySelector('[data-query-table="Archive"]')).toBeTruthy();
    expect(document.querySelector('[data-query-table="Orders"]')).toBeNull();
  });

  it("exports the policy's access and scope, the context without legacy access patterns, and the saved queries", async () => {
    const s = open({
      "dialog.save": () => "/tmp/out.json",
      get_connection_context: () => ({ annotations: { Orders: { description: "d", indexes: {}, exposed: true } }, onetable: null, instructions: "hi", legacyAccessPatterns: [{ old: 1 }] }),
      list_connection_saved_queries: () => ({ Orders: [query()] }),
    }, ["Prod / EU"]);
    const editor = await pick("Prod / EU");
    await within(editor).findByRole("checkbox", { name: "Share Orders with AI" });
    fireEvent.click(within(editor).getByRole("button", { name: "Export AI settings" }));
    expect((await within(editor).findByTestId("transfer-status")).textContent).toBe("AI settings exported.");
    expect(s.named("dialog.save")[0].defaultPath).toBe("Prod-EU-ai-config.json");
    const written = s.named("fs.write_text")[0];
    expect(written.path).toBe("/tmp/out.json");
    expect(Object.keys(JSON.parse(written.contents))).toEqual(["format", "version", "policy", "context", "savedQueries"]);
    expect(JSON.parse(written.contents)).toEqual({
      format: "quorvane-connection-config",
      version: 1,
      policy: { access: "readOnly", exposeAllTables: false },
      context: { annotations: { Orders: { description: "d", indexes: {}, exposed: true } }, onetable: null, instructions: "hi" },
      savedQueries: { Orders: [query()] },
    });
  });
});

describe("value pills in a template field", () => {
  const BLANK = "application/x-quorvane-blank";
  function Template({ initial, names }: { initial: string; names: string[] }) {
    const [value, setValue] = useState(initial);
    return <BlankTemplateInput label="Partition key format" value={value} onChange={setValue} names={names} descriptions={{}} />;
  }
  // What a drag carries: the pill's own type and its text, as its dragstart sets them.
  const carried = (data: Record<string, string>) => ({ types: Object.keys(data), getData: (t: string) => data[t] ?? "", setData: () => {} });
  // jsdom lays nothing out and has no canvas: the field's left edge is at 0 and a character
  // measures the 7.2 px default, so character n is under its left padding plus 7.2 n.
  const x = (n: number) => parseFloat(getComputedStyle(screen.getByLabelText("Partition key format")).paddingLeft) + 7.2 * n;
  // jsdom has no DragEvent, so the pointer's position is put on the event by hand.
  const drag = (kind: "dragOver" | "drop", el: HTMLElement, dataTransfer: unknown, clientX: number) => {
    const e = createEvent[kind](el, { dataTransfer });
    Object.defineProperty(e, "clientX", { value: clientX });
    fireEvent(el, e);
  };

  it.each([
    ["inside the text", 6, "ORDER#${region}${orderId}"],
    ["before the first character", 0, "${region}ORDER#${orderId}"],
    ["beyond the end", "end", "ORDER#${orderId}${region}"],
  ])("a pill dropped %s puts its blank there", async (_, at, expected) => {
    render(<Template initial="ORDER#${orderId}" names={["orderId", "region"]} />);
    const clientX = typeof at === "number" ? x(at) : 900;
    const field = screen.getByLabelText("Partition key format") as HTMLInputElement;
    const data = carried({ [BLANK]: "region", "text/plain": "${region}" });
    drag("dragOver", field, data, clientX);
    // The thin caret marks the drop position while the drag is over the field.
    expect(field.parentElement!.querySelector(".animate-pulse")).toBeTruthy();
    drag("drop", field, data, clientX);
    expect(field.value).toBe(expected);
    expect(field.parentElement!.querySelector(".animate-pulse")).toBeNull();
  });

  it("a pill clicked inserts its blank at the field's caret, or at the end when the field had no focus; the press is left alone so a drag can start", async () => {
    render(<Template initial="AB" names={["id"]} />);
    const field = screen.getByLabelText("Partition key format") as HTMLInputElement;
    const pill = screen.getByRole("button", { name: "id" });
    // A cancelled mousedown would keep WebKit from starting a drag on the pill.
    expect(fireEvent.mouseDown(pill)).toBe(true);
    await userEvent.click(pill);
    expect(field.value).toBe("AB${id}");
    await userEvent.click(field);
    field.setSelectionRange(1, 1);
    await userEvent.click(pill);
    expect(field.value).toBe("A${id}B${id}");
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(field.selectionStart).toBe(6);
  });

  it("a pill's drag carries its blank; other dropped text is ignored; leaving the field hides the caret", () => {
    render(<Template initial="A" names={["id"]} />);
    const field = screen.getByLabelText("Partition key format") as HTMLInputElement;
    const set: Record<string, string> = {};
    fireEvent.dragStart(screen.getByRole("button", { name: "id" }), { dataTransfer: { setData: (t: string, v: string) => (set[t] = v) } });
    expect(set).toEqual({ [BLANK]: "id", "text/plain": "${id}" });
    const text = carried({ "text/plain": "${other}" });
    drag("dragOver", field, text, x(0));
    expect(field.parentElement!.querySelector(".animate-pulse")).toBeNull();
    drag("drop", field, text, x(0));
    expect(field.value).toBe("A");
    drag("dragOver", field, carried({ [BLANK]: "id" }), x(0));
    expect(field.parentElement!.querySelector(".animate-pulse")).toBeTruthy();
    fireEvent.dragLeave(field);
    expect(field.parentElement!.querySelector(".animate-pulse")).toBeNull();
  });
});
