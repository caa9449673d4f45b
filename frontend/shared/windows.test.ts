import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { fakeBridge, type FakeBridge } from "./testing";
import { createWindow, isEditorWindowVisible, onCloseRequested, openEditorWindow, openTableWindow, tableWindowLabel, tableWindowUrl, waitForEditorReady } from "./windows";

describe("tableWindowLabel", () => {
  it.each([
    ["Orders", "table_Orders"],
    ["orders-2024", "table_orders-2024"],
    ["orders.2024", "table_orders_d2024"],
    ["orders_2024", "table_orders__2024"],
    ["Ünï täble", "table__xc3_x9cn_xc3_xaf_x20t_xc3_xa4ble"],
  ])("%s → %s", (name, label) => {
    expect(tableWindowLabel(name)).toBe(label);
  });

  it("keeps apart names that differ only outside A-Z a-z 0-9, in characters the shell accepts", () => {
    const names = ["orders-2024", "orders.2024", "orders_2024", "orders_d2024", "orders__2024", "orders 2024", "orders_x202024"];
    const labels = names.map(tableWindowLabel);
    expect(new Set(labels).size).toBe(names.length);
    for (const l of labels) expect(l).toMatch(/^[A-Za-z0-9_-]+$/);
    // The longest table name of 4-byte characters still fits the shell's label limit.
    expect(tableWindowLabel("😀".repeat(255)).length).toBeLessThanOrEqual(4096);
  });

  it("puts the table and the profile in the page address, form-encoded", () => {
    expect(tableWindowUrl("a b&c", "local:http://127.0.0.1:8000")).toBe("/table-window.html?table=a+b%26c&profile=local%3Ahttp%3A%2F%2F127.0.0.1%3A8000");
    expect(tableWindowUrl("Orders", null)).toBe("/table-window.html?table=Orders");
  });
});

it("window operations go to the shell's platform operations", async () => {
  const bridge = fakeBridge();
  setBridgeForTesting(bridge);
  let asked = 0;
  await createWindow("editor", { url: "/editor.html", title: "Document Editor - Quorvane", width: 1200, height: 800 });
  const release = await onCloseRequested(() => (asked += 1));
  bridge.fire("window-close-requested", null);
  await release();
  bridge.fire("window-close-requested", null);
  expect(asked).toBe(1);
  expect(bridge.sent).toEqual([
    { kind: "platform", op: "window.create", args: { label: "editor", url: "/editor.html", title: "Document Editor - Quorvane", width: 1200, height: 800 } },
    { kind: "platform", op: "window.intercept_close", args: { enabled: true } },
    { kind: "platform", op: "window.intercept_close", args: { enabled: false } },
  ]);
});

/** A shell with windows: create answers after `createDelay` ms (never when null). */
function shell(opts: { createDelay?: number | null; createError?: unknown; windows?: string[] } = {}) {
  const windows = new Set(opts.windows ?? ["main"]);
  const emitted: { to: string | null; event: string; payload: unknown }[] = [];
  let bridge: FakeBridge;
  bridge = fakeBridge((m) => {
    if (m.kind !== "platform") return null;
    const a = m.args;
    switch (m.op) {
      case "window.list":
        return [...windows];
      case "window.is_visible":
        return windows.has(a.label);
      case "window.create":
        if (opts.createError !== undefined) throw opts.createError;
        if (opts.createDelay === null) return new Promise(() => {});
        return new Promise((r) =>
          setTimeout(() => {
            windows.add(a.label);
            r(null);
          }, opts.createDelay ?? 0),
        );
      case "event.emit":
        emitted.push({ to: null, event: a.event, payload: a.payload });
        bridge.fire(a.event, a.payload);
        return null;
      case "event.emit_to":
        emitted.push({ to: a.label, event: a.event, payload: a.payload });
        return null;
      default:
        return null;
    }
  });
  setBridgeForTesting(bridge);
  return { bridge, windows, emitted, ops: () => bridge.sent.map((s: any) => s.op ?? s.cmd) };
}

describe("editor window", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks for ready at once and every 100 ms until the editor answers", async () => {
    const s = shell();
    let done = false;
    const wait = waitForEditorReady().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(350);
    const asks = s.emitted.filter((e) => e.event === "request-editor-ready");
    expect(asks).toHaveLength(4);
    expect(asks.every((a) => a.to === "editor")).toBe(true);
    s.bridge.fire("editor-ready", {});
    await wait;
    expect(done).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.emitted.filter((e) => e.event === "request-editor-ready")).toHaveLength(4);
  });

  it.each([
    ["gives up waiting after the time-out", 1000, 1000, false],
    ["gives up after 5000 ms by default", undefined, 5000, false],
    ["is still waiting just before", 1000, 999, true],
  ])("ready wait %s", async (_what, timeout, elapsed, waiting) => {
    shell();
    let done = false;
    void waitForEditorReady(timeout).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(elapsed);
    expect(done).toBe(!waiting);
  });

  it.each([
    ["a silent shell", { createDelay: null }, "Window creation timeout"],
    ["a reported error object", { createError: { code: 7 } }, 'Failed to create window: {\n  "code": 7\n}'],
    ["a reported text", { createError: "no display" }, "Failed to create window: no display"],
  ])("creation fails on %s", async (_what, opts, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell(opts as never);
    const opening = openEditorWindow();
    const outcome = expect(opening).rejects.toThrow(message);
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });

  it("an existing editor window is shown and focused, not created", async () => {
    const s = shell({ windows: ["main", "editor"] });
    await openEditorWindow();
    expect(s.ops()).toEqual(["window.list", "window.show", "window.focus"]);
    expect(await isEditorWindowVisible()).toBe(true);
  });
});

describe("openTableWindow", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const snapshot = { query: { keyConditionExpression: "pk = :p" }, scan: null, searchTerm: null, mappingFn: null };

  it("hands the snapshot over only after the ready of its own window", async () => {
    const s = shell({ createDelay: 10 });
    const opening = openTableWindow("orders.2024", "work", { captureSnapshot: () => snapshot });
    await vi.advanceTimersByTimeAsync(20);
    // Another table window starting at the same time says it is ready: not ours.
    s.bridge.fire("table-window-ready", "table_orders-2024");
    await vi.advanceTimersByTimeAsync(100);
    expect(s.emitted.filter((e) => e.event === "init-table-window")).toHaveLength(0);
    s.bridge.fire("table-window-ready", "table_orders_d2024");
    await opening;
    expect(s.emitted).toEqual([{ to: "table_orders_d2024", event: "init-table-window", payload: { tableName: "orders.2024", profile: "work", snapshot } }]);
    const create = s.bridge.sent.find((m: any) => m.op === "window.create") as any;
    expect(create.args).toMatchObject({ label: "table_orders_d2024", url: "/table-window.html?table=orders.2024&profile=work", title: "orders.2024 - Quorvane", width: 1200, height: 800 });
    // The description is asked for ahead, so the new window finds it cached.
    expect(s.bridge.sent).toContainEqual({ kind: "command", cmd: "describe_table", args: { tableName: "orders.2024", profile: "work" }, channels: [] });
  });

  it("an open window is brought forward and replays there", async () => {
    const s = shell({ windows: ["main", "table_Orders"] });
    await openTableWindow("Orders", null, { replayParams: { limit: 5 } });
    expect(s.ops()).toEqual(["window.list", "window.show", "window.focus", "event.emit_to"]);
    expect(s.emitted[0]).toEqual({ to: "table_Orders", event: "replay-query", payload: { query: { limit: 5 }, scan: null, searchTerm: null, mappingFn: null } });
  });

  it("fails with the creation time-out when the shell stays silent", async () => {
    shell({ createDelay: null });
    const opening = openTableWindow("Orders", null);
    const outcome = expect(opening).rejects.toThrow("Table window creation timeout");
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });

  it("sends the snapshot after 5000 ms when no ready arrives", async () => {
    const s = shell();
    const opening = openTableWindow("Orders", null, { captureSnapshot: () => snapshot });
    await vi.advanceTimersByTimeAsync(4990);
    expect(s.emitted).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    await opening;
    expect(s.emitted).toEqual([{ to: "table_Orders", event: "init-table-window", payload: { tableName: "Orders", profile: null, snapshot } }]);
  });
});
