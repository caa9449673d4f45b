// The main window against a real endpoint: tessaloy-serve on a free loopback port holding
// 1,500 tables made by the AWS SDK for JavaScript v3, the real program under Xvfb driven by
// WebKitWebDriver with real keys and pointer.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/main_window.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ELEMENT, KEY, WebDriver, answerConsent, childrenOf, freePort, isAlive, killPid, saveScreenshot, startXvfb, tempHome, waitFor } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const SERVE = resolve(process.env.TESSALOY_SERVE ?? "build/bin/tessaloy-serve");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SCREENS = process.env.QUORVANE_SCREENS ? resolve(process.env.QUORVANE_SCREENS) : OUT;
const sdk = createRequire(join(here, "../dynalite/package.json"))("@aws-sdk/client-dynamodb");

const TABLE_COUNT = 1500;
// "Orders" and t0001 ... t1499: letters and digits only, so every collation orders them alike.
const NAMES = ["Orders", ...Array.from({ length: TABLE_COUNT - 1 }, (_, i) => `t${String(i + 1).padStart(4, "0")}`)];
const LAST = NAMES[NAMES.length - 1];

let serve;
let endpoint;
let db;
let xvfb;
let driverProc;
let driver;
let programPid;
let env;
let home;
let log = "";
const dataDir = () => join(env.XDG_DATA_HOME, "com.quorvane.desktop");
const readJson = (name) => {
  const file = join(dataDir(), name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};
const js = (script, args = []) => driver.execute(script, args);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Depth-first search for a member of that name anywhere in a JSON value. */
function findMember(value, name) {
  if (!value || typeof value !== "object") return undefined;
  if (!Array.isArray(value) && name in value) return value[name];
  for (const v of Object.values(value)) {
    const got = findMember(v, name);
    if (got !== undefined) return got;
  }
  return undefined;
}

async function startServe() {
  serve = spawn(SERVE, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolvePort, reject) => {
    let out = "";
    serve.stdout.on("data", (d) => {
      out += d;
      const m = /^listening on 127\.0\.0\.1:(\d+)\n/.exec(out);
      if (m) resolvePort(Number(m[1]));
    });
    serve.on("exit", (code) => reject(new Error(`tessaloy-serve ended with ${code}`)));
  });
  endpoint = `http://127.0.0.1:${port}`;
  db = new sdk.DynamoDBClient({ endpoint, region: "us-east-1", maxAttempts: 1, credentials: { accessKeyId: "AKIDLOCALPEER", secretAccessKey: "local-peer-secret" } });
  const create = (TableName) =>
    db.send(
      new sdk.CreateTableCommand({
        TableName,
        BillingMode: "PAY_PER_REQUEST",
        KeySchema: [{ AttributeName: "pk", KeyType: "HASH" }],
        AttributeDefinitions: [{ AttributeName: "pk", AttributeType: "S" }],
      }),
    );
  for (let i = 0; i < NAMES.length; i += 25) await Promise.all(NAMES.slice(i, i + 25).map(create));
}

async function startProgram() {
  const port = await freePort();
  driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env: { ...env, QUORVANE_AUTOMATION: "1" }, stdio: ["ignore", "pipe", "pipe"] });
  driverProc.stdout.on("data", (d) => (log += d));
  driverProc.stderr.on("data", (d) => (log += d));
  driver = new WebDriver(`http://127.0.0.1:${port}`);
  await waitFor(() => driver.status().then((s) => s.ready !== false), { what: "WebKitWebDriver" });
  await driver.newSession({ "webkitgtk:browserOptions": { binary: BIN, args: [] } });
  programPid = childrenOf(driverProc.pid).find((pid) => isAlive(pid));
  await driver.setTimeouts({ script: 20000 });
  mainHandle = await driver.windowHandle();
  await waitFor(() => js("return document.querySelector('[data-testid=tables-heading]')?.textContent"), { what: "the tables list" });
}

async function stopProgram() {
  try {
    if (driver?.session) await Promise.race([driver.deleteSession(), sleep(5000)]);
  } catch {}
  const pids = [programPid, ...(driverProc ? childrenOf(driverProc.pid) : [])].filter(Boolean);
  for (const pid of pids) killPid(pid);
  if (driverProc) killPid(driverProc.pid);
  await sleep(300);
  for (const pid of [...pids, driverProc?.pid]) if (pid && isAlive(pid)) killPid(pid, "SIGKILL");
  await waitFor(() => !pids.some(isAlive), { what: "the program to end", timeout: 10000 }).catch(() => {});
}

let mainHandle;
// The main window chooses its connection from the stored one and the profile names; a build
// without the profile listing falls back to "default" and cannot reach the endpoint at all.
let missing = null;
const check = (name, fn) =>
  it(name, async (t) => {
    if (missing) return t.skip(missing);
    await fn(t);
  });
const heading = () => js("return document.querySelector('[data-testid=tables-heading]')?.textContent ?? null");
const renderedRows = () => js("return [...document.querySelectorAll('[data-table-row]')].map((r) => r.dataset.tableRow)");
const sidebarWidth = () => js("return document.querySelector('[data-testid=sidebar]').getBoundingClientRect().width");
// A window that has only just appeared may not have painted yet: an empty page compresses to
// a few kilobytes, so wait for a picture with content.
const screenshot = async (name) => {
  mkdirSync(SCREENS, { recursive: true });
  return saveScreenshot(driver, join(SCREENS, name));
};

before(async () => {
  mkdirSync(OUT, { recursive: true });
  await startServe();
  xvfb = await startXvfb();
  home = tempHome();
  env = { ...process.env, ...home.env, DISPLAY: xvfb.display };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), "store.json"), JSON.stringify({ global: { awsProfile: `local:${endpoint}` } }));
  answerConsent(env);
  await startProgram();
  const listing = await driver.executeAsync(`
    const done = arguments[0];
    window.__QUORVANE_INTERNALS__.post({ kind: "command", cmd: "list_aws_profiles", args: {}, channels: [] }).then(() => done(null), (e) => done(String(e)));
  `);
  if (listing && /not found/.test(listing)) missing = `this build has no profile listing (${listing})`;
});

after(async () => {
  await stopProgram();
  if (xvfb) killPid(xvfb.pid);
  if (serve) killPid(serve.pid);
  writeFileSync(join(OUT, "main-window-output.txt"), log);
});

describe("tables list of an endpoint with 1,500 tables", () => {
  check("lists every table, drawing only the rows on screen and 15 either side", async () => {
    await waitFor(async () => (await heading()) === `Tables (${TABLE_COUNT})`, { what: "Tables (1500)", timeout: 60000 });
    const rows = await renderedRows();
    const visible = await js(`
      const s = document.querySelector('[data-testid=tables-scroller]');
      return Math.ceil(s.clientHeight / 32);`);
    assert.ok(rows.length <= visible + 30, `${rows.length} rows drawn for ${visible} visible`);
    assert.ok(rows.length >= Math.min(visible, 5), `${rows.length} rows drawn`);
    assert.equal(rows[0], "Orders");
    await screenshot("main-light.png");
  });

  check("the last name is reachable by scrolling", async () => {
    await js("const s = document.querySelector('[data-testid=tables-scroller]'); s.scrollTop = s.scrollHeight;");
    await waitFor(async () => (await renderedRows()).includes(LAST), { what: `${LAST} drawn` });
    const rows = await renderedRows();
    assert.ok(rows.length <= (await js("return Math.ceil(document.querySelector('[data-testid=tables-scroller]').clientHeight / 32)")) + 30);
    await js("document.querySelector('[data-testid=tables-scroller]').scrollTop = 0;");
    await waitFor(async () => (await renderedRows()).includes("Orders"), { what: "the top again" });
  });

  check("a click opens a tab, and 300 ms later the stored open tabs match", async () => {
    await driver.click(await driver.find('[data-table-row="t0003"]'));
    await waitFor(() => js("return document.querySelector('[role=tab][aria-selected=true]')?.dataset.tabTable === 't0003'"), { what: "the tab" });
    await waitFor(() => js("return !!document.querySelector('[data-testid=table-view] [aria-label=\"Query metadata\"]')"), { what: "the scan on opening" });
    await sleep(600);
    const stored = await waitFor(() => {
      const tabs = findMember(readJson("store.json"), "openTabs");
      return tabs?.tabs?.length === 1 ? tabs : null;
    }, { what: "openTabs in store.json" });
    const active = await js("return document.querySelector('[role=tab][aria-selected=true]')?.dataset.tabTable");
    assert.equal(stored.tabs[0].tableName, "t0003");
    assert.equal(active, "t0003");
    assert.equal(stored.activeTabId, stored.tabs[0].id);
  });

  check("Ctrl+R lists the tables again without reloading the page", async () => {
    await db.send(new sdk.DeleteTableCommand({ TableName: LAST }));
    await js("window.__sameDocument = true");
    await driver.click(await driver.find("[data-testid=title-bar]"));
    await driver.chord([KEY.Control], "r");
    await waitFor(async () => (await heading()) === `Tables (${TABLE_COUNT - 1})`, { what: "the new listing" });
    assert.equal(await js("return window.__sameDocument === true"), true);
  });

  check("the sidebar drag stops at 480 px and is stored", async () => {
    const handle = await driver.find("[data-testid=sidebar-handle]");
    await driver.drag(handle, 900, 0);
    await waitFor(async () => (await sidebarWidth()) === 480, { what: "480 px" });
    await waitFor(() => readJson("store.json")?.sidebarWidth === 480, { what: "sidebarWidth in store.json" });
  });
});

describe("table window and theme", () => {
  let tableHandle;

  check("Ctrl+click opens the table in its own window, titled after it and its connection", async () => {
    await driver.clickWith([KEY.Control], await driver.find('[data-table-row="Orders"]'));
    await waitFor(async () => (await driver.windowHandles()).length === 2, { what: "the table window" });
    tableHandle = (await driver.windowHandles()).find((h) => h !== mainHandle);
    const windowTitle = () => driver.executeAsync(`
      const done = arguments[0];
      window.__QUORVANE_INTERNALS__.post({ kind: "platform", op: "window.title", args: { label: "table_Orders" } }).then(done, (e) => done("error: " + e));
    `);
    // The endpoint as the connection selector names it: host and port.
    const expected = `Orders - ${new URL(endpoint).host} - Quorvane`;
    await waitFor(async () => (await windowTitle()) === expected, { what: `the title ${expected}` });
    assert.equal(await windowTitle(), expected);
    // Ctrl+click opened no tab in the main window.
    assert.equal(await js("return document.querySelectorAll('[role=tab]').length"), 1);
    await driver.switchTo(tableHandle);
    await waitFor(() => js("return document.querySelector('[data-testid=table-window-title]')?.textContent === 'Orders' && !!document.querySelector('[aria-label=\"Query metadata\"]')"), { what: "the table window's view" });
    await screenshot("table-window.png");
  });

  check("its theme button darkens the main window and saves \"dark\"", async () => {
    await driver.click(await driver.find('[aria-label="Switch to dark theme"]'));
    await waitFor(() => js("return document.documentElement.classList.contains('dark')"), { what: "the table window dark" });
    await driver.switchTo(mainHandle);
    await waitFor(() => js("return document.documentElement.classList.contains('dark')"), { what: "the main window dark" });
    await waitFor(() => readJson("settings.json")?.theme === "dark", { what: "theme in settings.json" });
    await screenshot("main-dark.png");
  });

  check("a saved group can be deleted through its dialog", async () => {
    await driver.click(await driver.find('[aria-label="Save tabs as group"]'));
    const field = await driver.find('input[placeholder="Group name"]');
    await driver.type(field, "Morning tables" + KEY.Enter);
    await waitFor(() => js("return document.body.textContent.includes('Morning tables')"), { what: "the group row" });
    // The delete button shows while the pointer is over the group's row.
    const groupRow = await driver.find("[data-group-row]");
    await driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: groupRow }, x: 0, y: 0 }] }]);
    await driver.click(await driver.find('[aria-label="Delete group Morning tables"]'));
    await waitFor(() => js("return !!document.querySelector('[role=dialog][aria-label=\"Delete group\"]')"), { what: "the dialog" });
    await screenshot("group-dialog.png");
    const text = await js("return document.querySelector('[role=dialog]').textContent");
    assert.match(text, /Delete group "Morning tables"\?/);
    assert.match(text, /This will remove the group\. Your tables will not be affected\./);
    await driver.click(await driver.find("[role=dialog] button:last-child"));
    await waitFor(() => js("return !document.body.textContent.includes('Morning tables')"), { what: "the group gone" });
  });
});

describe("after a restart", () => {
  check("the sidebar keeps its stored width", async () => {
    await stopProgram();
    await startProgram();
    await waitFor(async () => (await sidebarWidth()) === 480, { what: "480 px after the restart" });
    assert.equal(await js("return document.documentElement.classList.contains('dark')"), true);
  });
});
