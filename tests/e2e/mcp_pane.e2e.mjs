// The settings' "MCP Server" tab in the real program under Xvfb, with a "local:" connection to
// tessaloy-serve filled by the AWS CLI: the tab turns the tool server on, shares the
// connection read-only with one ticked table and a note, and its "Copy setup for AI app"
// text lets the MCP SDK's client list the tools, read an item of the shared table, and be
// refused a write. A value pill dragged into a saved query's partition-key field lands where
// it is dropped, and the saved query reaches store.json so. Screenshots of the tab (light and
// dark), of the notes and of the drop go to build/e2e.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve \
//   node --test tests/e2e/mcp_pane.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ELEMENT, freePort, killPid, launchProgram, programHome, saveScreenshot, startXvfb, waitFor } from "./webdriver.mjs";
import { aws, startPeer } from "./peers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SHARED = "orders";
const HIDDEN = "secrets";
const NAME = "Peer server";

describe("the MCP Server tab shares a connection with an assistant", () => {
  let peer, xvfb, program, driver, mcpPort, connectionId, dataDir;
  let log = "";
  const js = (script, args = []) => driver.execute(script, args);
  const shot = async (name) => {
    mkdirSync(OUT, { recursive: true });
    await new Promise((r) => setTimeout(r, 400));
    await saveScreenshot(driver, join(OUT, `mcp-pane-${name}.png`));
  };
  // The first shown element under `css` whose text (or aria-label) is `text`.
  const byText = async (css, text) => {
    const el = await waitFor(
      () => js(`const [css, text] = arguments; return [...document.querySelectorAll(css)].find((e) => (e.textContent.trim() === text || e.getAttribute("aria-label") === text) && e.offsetParent !== null) ?? null;`, [css, text]),
      { what: `${css} "${text}"`, timeout: 20000 },
    );
    return el[ELEMENT];
  };
  const click = async (css, text) => driver.click(await byText(css, text));
  const found = async (css) => {
    await waitFor(() => js("return !!document.querySelector(arguments[0])", [css]), { what: css, timeout: 20000 });
    return driver.find(css);
  };
  const openMcpTab = async () => {
    await driver.click(await found('button[aria-label="Settings"]'));
    await found("[data-testid=settings-dialog]");
    await click("[data-testid=settings-dialog] [role=tab]", "MCP Server");
    await found("[data-testid=mcp-server-card]");
  };
  // Clicks the editor's "Saved queries" tab until it shows: a click while the body still
  // scrolls after a tab switch can land beside it.
  const showSavedQueries = () =>
    waitFor(async () => {
      await click("[data-testid=assistant-editor] [role=tab]", "Saved queries");
      return js("return !!document.querySelector('[data-testid=saved-queries-tab]')");
    }, { what: "the Saved queries tab", timeout: 20000 });
  const closeSettings = async () => {
    await driver.click(await found('[data-testid=settings-dialog] [aria-label="Close"]'));
    await waitFor(async () => !(await js("return !!document.querySelector('[data-testid=settings-dialog]')")), { what: "the settings dialog closed" });
  };

  before(async () => {
    peer = await startPeer("tessaloy-serve");
    connectionId = `local:${peer.endpoint}`;
    for (const t of [SHARED, HIDDEN]) {
      aws(peer.endpoint, ["create-table", "--table-name", t, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH"]);
      aws(peer.endpoint, ["put-item", "--table-name", t, "--item", JSON.stringify({ pk: { S: "o1" }, total: { N: "42" } })]);
    }
    xvfb = await startXvfb();
    const home = programHome(xvfb.display, { awsProfile: connectionId });
    dataDir = home.dataDir;
    mcpPort = await freePort();
    const store = JSON.parse(readFileSync(join(home.dataDir, "store.json"), "utf8"));
    store.localConnections = [{ id: `127.0.0.1:${peer.port}`, name: NAME, host: "127.0.0.1", port: peer.port, endpoint: peer.endpoint, isAutoDetected: false, isOnline: true }];
    store.mcpServer = { enabled: false, token: "", maxItems: null, maxBytes: null, port: mcpPort, startMcpAtBoot: false };
    writeFileSync(join(home.dataDir, "store.json"), JSON.stringify(store));
    program = await launchProgram(BIN, home.env, (d) => (log += d));
    driver = program.driver;
    await driver.call("POST", driver.s("/window/rect"), { width: 1400, height: 1000 }).catch(() => {});
  });

  after(async () => {
    if (program) await program.stop();
    for (const pid of [xvfb?.pid, peer?.proc?.pid].filter(Boolean)) killPid(pid);
    mkdirSync(OUT, { recursive: true });
    writeFileSync(join(OUT, "mcp-pane-output.txt"), log);
  });

  let setup;

  it("turns the server on, shares the connection read-only with one ticked table, and copies the set-up", async () => {
    await openMcpTab();
    await shot("off-light");
    await driver.click(await found('[role=switch][aria-label="MCP server enabled"]'));
    await waitFor(async () => (await js("return document.querySelector('[data-testid=mcp-url]')?.textContent ?? null")) === `http://127.0.0.1:${mcpPort}/mcp`, { what: "the server address" });

    await driver.click(await found(`[data-connection-id="${connectionId}"]`));
    await driver.click(await found(`[role=switch][aria-label="Share ${NAME} with AI"]`));
    await waitFor(() => js(`return !document.querySelector('input[type=radio][value=readOnly]').closest('fieldset').disabled && document.querySelector('input[type=radio][value=readOnly]').checked`), { what: "sharing on, view only" });
    await driver.click(await found(`[role=checkbox][aria-label="Share ${SHARED} with AI"]`));
    await waitFor(async () => (await js("return document.querySelector('[data-testid=shared-tables-header]')?.textContent")) === "1 of 2 tables shared", { what: "one table shared" });
    await driver.click(await found(`button[aria-label="Write notes for ${SHARED}"]`));
    const notes = await found('[data-testid=table-notes] textarea[aria-label="What\'s in this table?"]');
    await driver.type(notes, "One item per order, keyed by pk.");
    await shot("context-light");

    // Record what the button hands the clipboard, and still hand it on.
    await js(`window.__copied = null;
      const real = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText.bind(navigator.clipboard) : null;
      const record = (t) => { window.__copied = t; return real ? real(t).catch(() => {}) : Promise.resolve(); };
      if (navigator.clipboard) navigator.clipboard.writeText = record; else Object.defineProperty(navigator, "clipboard", { value: { writeText: record }, configurable: true });`);
    await click("[data-testid=mcp-server-card] button", "Copy setup for AI app");
    const copied = await waitFor(() => js("return window.__copied"), { what: "the copied set-up" });
    await waitFor(async () => (await js("return [...document.querySelectorAll('[data-testid=mcp-server-card] button')].some((b) => b.textContent.trim() === 'Copied')")) === true, { what: "the Copied mark" });
    await js("document.querySelector('[data-testid=settings-body]').scrollTop = 0");
    await shot("on-light");
    setup = JSON.parse(copied).mcpServers.quorvane;
    assert.equal(setup.type, "streamable-http");
    assert.equal(setup.url, `http://127.0.0.1:${mcpPort}/mcp`);
    assert.match(setup.headers.Authorization, /^Bearer [0-9a-f]{64}$/);

    // Closing the dialog sends the notes and the sharing at once.
    await closeSettings();
  });

  it("the copied set-up lets the MCP SDK's client list the tools and read the shared table; a write and the unshared table are refused", async (t) => {
    if (!existsSync(join(here, "../mcp/node_modules/@modelcontextprotocol/sdk"))) return t.skip("npm ci in tests/mcp");
    const req = createRequire(join(here, "../mcp/package.json"));
    const { Client } = await import(req.resolve("@modelcontextprotocol/sdk/client/index.js"));
    const { StreamableHTTPClientTransport } = await import(req.resolve("@modelcontextprotocol/sdk/client/streamableHttp.js"));
    const client = new Client({ name: "quorvane-pane-e2e", version: "1.0.0" });
    const transport = new StreamableHTTPClientTransport(new URL(setup.url), { requestInit: { headers: setup.headers } });
    await client.connect(transport);
    try {
      const tools = (await client.listTools()).tools.map((x) => x.name);
      assert.ok(tools.includes("get_item") && tools.includes("put_item") && tools.includes("list_sources"), tools.join(","));
      const sources = (await client.callTool({ name: "list_sources", arguments: {} })).structuredContent.sources;
      const mine = sources.find((s) => s.id === connectionId);
      assert.ok(mine, JSON.stringify(sources));
      // The ticked table travels with the context, which the closed dialog sent at once.
      const tables = await waitFor(async () => {
        const r = (await client.callTool({ name: "list_tables", arguments: { source: connectionId } })).structuredContent;
        return JSON.stringify(r).includes(SHARED) ? r : null;
      }, { what: "the shared table listed", timeout: 10000 });
      assert.ok(JSON.stringify(tables).includes(SHARED) && !JSON.stringify(tables).includes(HIDDEN), JSON.stringify(tables));
      const context = (await client.callTool({ name: "get_source_context", arguments: { source: connectionId } })).structuredContent;
      assert.ok(JSON.stringify(context).includes("One item per order, keyed by pk."), JSON.stringify(context));
      const got = await client.callTool({ name: "get_item", arguments: { source: connectionId, table: SHARED, key: { pk: "o1" } } });
      assert.equal(got.isError ?? false, false, JSON.stringify(got));
      assert.equal(Number(got.structuredContent.item.total), 42);
      const refused = await client.callTool({ name: "put_item", arguments: { source: connectionId, table: SHARED, item: { pk: "o2" } } }).then((r) => r, (e) => ({ isError: true, thrown: e.message }));
      assert.equal(refused.isError, true, JSON.stringify(refused));
      const hidden = await client.callTool({ name: "get_item", arguments: { source: connectionId, table: HIDDEN, key: { pk: "o1" } } }).then((r) => r, (e) => ({ isError: true, thrown: e.message }));
      assert.equal(hidden.isError, true, JSON.stringify(hidden));
    } finally {
      await transport.terminateSession().catch(() => {});
      await client.close();
    }
    // The put never reached the table.
    assert.equal(aws(peer.endpoint, ["get-item", "--table-name", SHARED, "--key", JSON.stringify({ pk: { S: "o2" } })]), null);
  });

  // The pill named `name` under the template field labelled `label`, the field, and the point
  // (viewport pixels) over the field where character position `pos` is: the field's left inner
  // edge, its padding and `pos` widths of "0" in its font, less its scroll.
  const dropGeometry = (label, name, pos) =>
    js(`const [label, name, pos] = arguments;
      const field = document.querySelector('input[aria-label="' + label + '"]');
      const pill = [...field.closest(".relative").parentElement.querySelectorAll("button[draggable=true]")].find((b) => b.textContent.trim() === name);
      const style = getComputedStyle(field);
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = style.font;
      const r = field.getBoundingClientRect();
      const x = r.left + field.clientLeft + parseFloat(style.paddingLeft) + pos * ctx.measureText("0").width - field.scrollLeft;
      return { field, pill, x: Math.round(x), y: Math.round(r.top + r.height / 2) };`, [label, name, pos]);
  // Presses on `from` (an element), moves the real pointer to (x, y) in the viewport in a few
  // steps, and lets go, as a user drags.
  const pointerDrag = (from, x, y) =>
    driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", origin: from, x: 0, y: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: "pointer", x: 4, y: 2, duration: 50 },
      { type: "pointerMove", origin: "viewport", x, y: y + 1, duration: 150 },
      { type: "pointerMove", origin: "viewport", x, y, duration: 50 },
      { type: "pointerUp", button: 0 },
    ] }]).finally(() => driver.releaseActions().catch(() => {}));
  // WebKitWebDriver's pointer starts an HTML drag (dragstart reaches the page) but does not
  // drive the drag session that follows: no dragenter, dragover or drop arrives, and a plain
  // draggable element of the page's own fares the same. So after the real press and move, the
  // page gets the rest of what a real drag fires: dragstart on the pill (for a DataTransfer
  // the pill fills itself), dragenter and dragover on the field, then drop and dragend, all
  // carrying that one DataTransfer, as WebKit hands them out.
  const dragEvents = (pill, field, x, y, phase) =>
    js(`const [pill, field, x, y, phase] = arguments;
      const data = phase === "over" ? (window.__dragData = new DataTransfer()) : window.__dragData;
      const fire = (el, type) => {
        const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, dataTransfer: data };
        let e;
        try { e = new DragEvent(type, init); } catch { e = null; }
        if (!e || e.dataTransfer !== data) { e = new MouseEvent(type, init); Object.defineProperty(e, "dataTransfer", { value: data }); }
        el.dispatchEvent(e);
      };
      if (phase === "over") { fire(pill, "dragstart"); fire(field, "dragenter"); fire(field, "dragover"); }
      else { fire(field, phase === "leave" ? "dragleave" : "drop"); fire(pill, "dragend"); }
      return [...data.types];`, [pill, field, x, y, phase]);
  const fieldValue = (label) => js(`return document.querySelector('input[aria-label="' + arguments[0] + '"]').value`, [label]);

  // The Preferences tab's radio groups (the theme at the top, the watch question further down).
  const preferenceShots = async (theme) => {
    await click("[data-testid=settings-dialog] [role=tab]", "Preferences");
    await found("input[type=radio][name=appearance]");
    await js("document.querySelector('[data-testid=settings-body]').scrollTop = 0");
    await shot(`preferences-top-${theme}`);
    await js("document.querySelector('input[type=radio][name=watchOnTableSwitch]').scrollIntoView({ block: 'center' })");
    await shot(`preferences-watch-${theme}`);
  };

  it("a value pill dragged into the partition-key field lands where it is dropped, and the saved query reaches the store so", async (t) => {
    await driver.click(await found('button[aria-label="Settings"]'));
    await found("[data-testid=settings-dialog]");
    await preferenceShots("light");
    await click("[data-testid=settings-dialog] [role=tab]", "MCP Server");
    await driver.click(await found(`[data-connection-id="${connectionId}"]`));
    await showSavedQueries();
    await driver.click(await found('button[aria-label="Add saved query"]'));
    await driver.type(await found('input[aria-label="Query name"]'), "byRegion");
    await driver.click(await found('button[aria-label="Query table"]'));
    await click("[role=option]", SHARED);
    const pk = "Partition key format";
    await driver.type(await found(`input[aria-label="${pk}"]`), "ORDER#${orderId}");
    await driver.type(await found('input[aria-label="New value name"]'), "region");
    await driver.click(await found('button[aria-label="Add a value"]'));
    // Between "ORDER#" and "${orderId}": not the end, where a click on the pill would put it.
    const at = "ORDER#".length;
    let g = await waitFor(() => dropGeometry(pk, "region", at).then((v) => (v.pill ? v : null)), { what: "the region pill" });

    // What each drag the page sees carries, read after the pill's own handler has run.
    await js(`window.__drags = []; for (const type of ["dragstart", "dragover", "drop"])
      document.addEventListener(type, (e) => window.__drags.push({ type, on: e.target.textContent.trim() || e.target.getAttribute("aria-label"), data: e.dataTransfer && e.dataTransfer.types.includes("text/plain") ? e.dataTransfer.getData("text/plain") : null, blank: !!e.dataTransfer && e.dataTransfer.types.includes("application/x-quorvane-blank") }));`);
    await pointerDrag(g.pill, g.x, g.y);
    await new Promise((r) => setTimeout(r, 300));
    const seen = await js("return window.__drags");
    // The real press on the pill starts a drag that carries its blank (a cancelled press would not).
    assert.deepEqual(seen.find((d) => d.type === "dragstart"), { type: "dragstart", on: "region", data: "${region}", blank: true }, JSON.stringify(seen));
    if ((await fieldValue(pk)) === "ORDER#${orderId}") {
      assert.ok(!seen.some((d) => d.type !== "dragstart"), `the driver's drag went on but dropped nothing: ${JSON.stringify(seen)}`);
      t.diagnostic("WebKitWebDriver started the drag but drove no dragover or drop; the page gets those events instead");
      g = await dropGeometry(pk, "region", at);
      const types = await dragEvents(g.pill, g.field, g.x, g.y, "over");
      assert.ok(types.includes("application/x-quorvane-blank") && types.includes("text/plain"), types.join(","));
      // The thin caret marks the drop position while the drag is over the field.
      await waitFor(() => js(`return !!document.querySelector('input[aria-label="' + arguments[0] + '"]').parentElement.querySelector("span.animate-pulse")`, [pk]), { what: "the drop caret" });
      await shot("saved-query-drop-light");
      await dragEvents(g.pill, g.field, g.x, g.y, "drop");
    } else {
      t.diagnostic("WebKitWebDriver's pointer drag dropped the pill itself");
    }
    await waitFor(async () => (await fieldValue(pk)) === "ORDER#${region}${orderId}", { what: "the blank dropped after ORDER#", timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}; the field holds ${JSON.stringify(await fieldValue(pk))}`);
    });
    await shot("saved-query-dropped-light");
    const add = await byText("[data-testid=saved-query-form] button", "Add");
    await js("arguments[0].scrollIntoView({ block: 'center' })", [{ [ELEMENT]: add }]);
    await driver.click(add);
    await waitFor(() => js("return !document.querySelector('[data-testid=saved-query-form]')"), { what: "the form closed" });

    const stored = await waitFor(() => {
      const store = JSON.parse(readFileSync(join(dataDir, "store.json"), "utf8"));
      return (store.profiles?.[connectionId]?.savedQueries?.[SHARED] ?? []).find((q) => q.name === "byRegion");
    }, { what: "byRegion in store.json", timeout: 10000 });
    assert.equal(stored.partitionKeyValue, "ORDER#${region}${orderId}");
    assert.deepEqual(stored.params.map((p) => p.name), ["region", "orderId"]);
    await closeSettings();
  });

  it("the tab in the dark theme", async () => {
    await driver.click(await found('button[aria-label="Settings"]'));
    await click("[data-testid=settings-dialog] [role=tab]", "Preferences");
    await driver.click(await found('input[type=radio][name=appearance][value=dark]'));
    await waitFor(() => js("return document.documentElement.classList.contains('dark')"), { what: "the dark theme" });
    await preferenceShots("dark");
    await click("[data-testid=settings-dialog] [role=tab]", "MCP Server");
    await driver.click(await found(`[data-connection-id="${connectionId}"]`));
    await found(`[role=checkbox][aria-label="Share ${SHARED} with AI"]`);
    await js("document.querySelector('[data-testid=settings-body]').scrollTop = 0");
    // The web view paints a native radio as a white disc even on a dark page; here each one is
    // drawn by the page, its fill the dark field colour unless chosen.
    const radios = await js(`return [...document.querySelectorAll("[data-testid=assistant-editor] input[type=radio]")].map((r) => { const c = getComputedStyle(r); return { value: r.value, checked: r.checked, appearance: c.appearance || c.webkitAppearance, fill: c.backgroundColor }; })`);
    assert.equal(radios.length, 4, JSON.stringify(radios));
    for (const r of radios) {
      assert.equal(r.appearance, "none", JSON.stringify(r));
      assert.notEqual(r.fill, "rgb(255, 255, 255)", JSON.stringify(r));
    }
    assert.notEqual(radios.find((r) => r.checked).fill, radios.find((r) => !r.checked).fill, JSON.stringify(radios));
    await shot("on-dark");
    await driver.click(await found(`button[aria-label="Write notes for ${SHARED}"]`));
    await found("[data-testid=table-notes] textarea");
    await shot("context-dark");
    await showSavedQueries();
    await driver.click(await found('button[aria-label="Add saved query"]'));
    await driver.type(await found('input[aria-label="Query name"]'), "byOrder");
    await driver.click(await found('button[aria-label="Query table"]'));
    await click("[role=option]", SHARED);
    await driver.type(await found('input[aria-label="Partition key format"]'), "ORDER#${orderId}");
    await found("[data-testid=saved-query-form]");
    await shot("saved-query-form-dark");
    // The drop caret in the dark theme, before the first character; the drag then leaves.
    const g = await dropGeometry("Partition key format", "orderId", 0);
    await dragEvents(g.pill, g.field, g.x, g.y, "over");
    await shot("saved-query-drop-dark");
    await dragEvents(g.pill, g.field, g.x, g.y, "leave");
    assert.equal(await fieldValue("Partition key format"), "ORDER#${orderId}");
  });
});
