// Connections, sign-in, local databases and settings in the real program under Xvfb, driven by
// WebKitWebDriver: an endpoint served by tessaloy-serve, dynalite on a usual local port, local
// databases served over HTTP and used by the AWS CLI, an SSO profile whose cloud calls go to a
// closed loopback proxy, and the settings files the dialog writes.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve node --test tests/e2e/connections.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startServe } from "../peers/served.mjs";
import { ELEMENT, KEY, freePort, killPid, launchProgram, saveScreenshot, startXvfb, tempHome, waitFor } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const SERVE = resolve(process.env.TESSALOY_SERVE ?? "build/bin/tessaloy-serve");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const SCREENS = process.env.QUORVANE_SCREENS ? resolve(process.env.QUORVANE_SCREENS) : join(OUT, "connections");
const SSO_START_URL = "https://corp-example.awsapps.com/start";

let xvfb;
let program;
let driver;
let env;
let home;
let serve;
let servePort;
let dynalite;
let log = "";
let detection = null; // why the detection checks cannot run, or null
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dataDir = () => join(env.XDG_DATA_HOME, "com.quorvane.desktop");
const readJson = (name) => {
  const file = join(dataDir(), name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};
const js = (script, args = []) => driver.execute(script, args);
const bodyText = () => js("return document.body.innerText");
const shows = (text, what = JSON.stringify(text), timeout = 20000) => waitFor(async () => (await bodyText()).includes(text), { what, timeout });
const shot = (name) => {
  mkdirSync(SCREENS, { recursive: true });
  return saveScreenshot(driver, join(SCREENS, name));
};
const command = (cmd, args = {}) =>
  driver.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__QUORVANE_INTERNALS__.post({ kind: "command", cmd, args, channels: [] }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    [cmd, args],
  );

// The element whose own text (trimmed) is `text`, among those `css` selects, inside `within`.
async function byText(css, text, within = "body") {
  const el = await waitFor(
    () =>
      js(
        `const [css, text, within] = arguments;
         const root = document.querySelector(within);
         return root ? [...root.querySelectorAll(css)].find((e) => e.textContent.trim() === text && e.offsetParent !== null) ?? null : null;`,
        [css, text, within],
      ),
    { what: `${css} "${text}"`, timeout: 20000 },
  );
  return el[ELEMENT];
}
const click = async (css, text, within) => driver.click(await byText(css, text, within));
const fill = async (css, text) => {
  const el = await driver.find(css);
  await driver.clear(el);
  if (text !== "") await driver.type(el, text);
  return el;
};
// A recent table's row carries its remove button.
const RECENT_ROW = '[aria-label$="from recent databases"]';
const heading = () => js("return document.querySelector('[data-testid=tables-heading]')?.textContent ?? null");
const openSelector = async () => {
  await driver.click(await driver.find('[aria-label^="AWS Profile: "]'));
  await driver.find('[role=listbox][aria-label="Available AWS profiles"]');
};
const choose = async (text) => {
  await openSelector();
  await click('[role=listbox][aria-label="Available AWS profiles"] [role=option] span', text);
};
const openSettings = async () => {
  await driver.click(await driver.find('button[aria-label="Settings"]'));
  await driver.find("[data-testid=settings-dialog]");
};
const settingsTab = (name) => click("[data-testid=settings-dialog] [role=tab]", name);
const closeSettings = async () => {
  await driver.click(await driver.find('[data-testid=settings-dialog] [aria-label="Close"]'));
  await waitFor(async () => !(await js("return !!document.querySelector('[data-testid=settings-dialog]')")), { what: "the settings dialog closed" });
};

async function start() {
  program = await launchProgram(BIN, env, (d) => (log += d));
  driver = program.driver;
  await waitFor(() => js("return !!document.querySelector('[data-testid=tables-heading]')"), { what: "the main window" });
}

function listenOn(port) {
  return new Promise((resolveListen, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(port, "127.0.0.1", () => resolveListen(s));
  });
}

async function startTessaloy() {
  ({ server: serve, port: servePort } = await startServe(SERVE));
  for (const name of ["Alpha", "Beta"]) awsCli(servePort, "create-table", "--table-name", name, "--attribute-definitions", "AttributeName=pk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH", "--billing-mode", "PAY_PER_REQUEST");
}

// dynalite on the first free port of 8002 to 8010, where the dialog's Detect looks.
async function startDynalite() {
  for (let port = 8002; port <= 8010; port++) {
    try {
      const probe = await listenOn(port);
      await new Promise((r) => probe.close(r));
    } catch {
      continue;
    }
    const proc = spawn(process.execPath, [join(here, "../dynalite/serve.mjs"), String(port)], { stdio: ["pipe", "pipe", "inherit"] });
    const ok = await new Promise((res) => {
      let out = "";
      proc.stdout.on("data", (d) => {
        out += d;
        if (out.includes("listening on")) res(true);
      });
      proc.on("exit", () => res(false));
    });
    if (ok) return { proc, port };
  }
  throw new Error("no free port between 8002 and 8010 for dynalite");
}

function awsCli(port, ...args) {
  return execFileSync("aws", ["dynamodb", ...args, "--endpoint-url", `http://127.0.0.1:${port}`, "--region", "us-east-1", "--output", "json"], {
    env: { ...process.env, AWS_ACCESS_KEY_ID: "AKIDLOCALPEER", AWS_SECRET_ACCESS_KEY: "local-peer-secret", AWS_CONFIG_FILE: "/dev/null", AWS_SHARED_CREDENTIALS_FILE: "/dev/null" },
    encoding: "utf8",
  });
}

const ssoCacheFile = () => join(home.home, ".aws", "sso", "cache", `${createHash("sha1").update(SSO_START_URL).digest("hex")}.json`);

before(async () => {
  mkdirSync(OUT, { recursive: true });
  await startTessaloy();
  xvfb = await startXvfb();
  home = tempHome();
  const closedProxy = await freePort();
  env = { ...process.env, ...home.env, DISPLAY: xvfb.display, HTTPS_PROXY: `http://127.0.0.1:${closedProxy}`, https_proxy: `http://127.0.0.1:${closedProxy}`, AWS_EC2_METADATA_DISABLED: "true" };
  for (const k of ["DBUS_SESSION_BUS_ADDRESS", "NO_PROXY", "no_proxy", "AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "DYNAMODB_LOCAL_ENDPOINT", "LOCAL_DYNAMO"]) delete env[k];
  mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  mkdirSync(join(home.home, ".aws", "sso", "cache"), { recursive: true });
  writeFileSync(
    join(home.home, ".aws", "config"),
    `[default]\nregion = us-east-1\n\n[profile corp]\nsso_start_url = ${SSO_START_URL}\nsso_region = us-east-1\nsso_account_id = 111122223333\nsso_role_name = Reader\nregion = us-east-1\n`,
  );
  writeFileSync(join(home.home, ".aws", "credentials"), "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = example-secret\n");
  const expires = new Date(Date.now() + 3600_000).toISOString().replace(/\.\d{3}Z$/, "Z");
  writeFileSync(ssoCacheFile(), JSON.stringify({ accessToken: "token-for-tests", expiresAt: expires, region: "us-east-1", startUrl: SSO_START_URL }));
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), "store.json"), JSON.stringify({ global: { awsProfile: "default" } }));
  await start();
  const probe = await command("get_detected_instances");
  if (!probe.ok) detection = `this build has no endpoint detection (${probe.e})`;
});

after(async () => {
  if (program) await program.stop();
  if (xvfb) killPid(xvfb.pid);
  if (serve) killPid(serve.pid);
  if (dynalite) killPid(dynalite.proc.pid);
  writeFileSync(join(OUT, "connections-output.txt"), log);
});

const needsDetection = (name, fn) =>
  it(name, async (t) => {
    if (detection) return t.skip(detection);
    await fn(t);
  });

describe("single sign-on", () => {
  it("a cached token valid for an hour is signed in; Sign Out deletes it; Sign In fails with the native text", async () => {
    await choose("corp");
    await shows("SSO authenticated");
    await click("[data-testid=sso-status] button", "Sign Out");
    await shows("SSO sign-in required");
    await waitFor(() => !existsSync(ssoCacheFile()), { what: "the cache file deleted" });
    await click("[data-testid=sso-status] button", "Sign In");
    await shows("SSO login failed", "the failure", 40000);
    const card = await js("return document.querySelector('[data-testid=sso-status]').innerText");
    assert.match(card, /Failed to register SSO client/);
  });
});

let localdb = null; // { id, name, port }

describe("endpoint connections", () => {
  it("the selector lists the profiles and opens the add dialog", async () => {
    await openSelector();
    const options = await js("return [...document.querySelectorAll('[role=listbox] [role=option]')].map((o) => o.textContent.trim())");
    assert.deepEqual(options.slice(0, 2), ["corpSSO", "default"]);
    assert.equal(options.at(-1), "Add Connection...");
    await shot("selector-light.png");
    await click("[role=listbox] [role=option]", "Add Connection...");
    await driver.find("[data-testid=add-connection-dialog]");
    await shot("add-connection-light.png");
    await driver.chord([], KEY.Escape);
    await waitFor(async () => !(await js("return !!document.querySelector('[data-testid=add-connection-dialog]')")), { what: "the dialog closed" });
  });

  needsDetection('Add Connection stores the trimmed host and lists the endpoint\'s tables', async () => {
    await openSelector();
    await click("[role=listbox] [role=option]", "Add Connection...");
    await driver.find("[data-testid=add-connection-dialog]");
    await fill("#add-conn-host", "  127.0.0.1  ");
    await fill("#add-conn-port", String(servePort));
    await click("[data-testid=add-connection-dialog] button", "Connect");
    await shows("Connection added successfully");
    await waitFor(async () => !(await js("return !!document.querySelector('[data-testid=add-connection-dialog]')")), { what: "the dialog closed" });
    const stored = readJson("store.json").localConnections;
    assert.equal(stored.length, 1);
    assert.equal(stored[0].host, "127.0.0.1");
    assert.equal(stored[0].endpoint, `http://127.0.0.1:${servePort}`);
    await choose(`127.0.0.1:${servePort}`);
    await waitFor(async () => (await heading()) === "Tables (2)", { what: "Tables (2)" });
  });

  needsDetection("Detect finds dynalite on its port", async () => {
    dynalite = await startDynalite();
    await openSelector();
    await click("[role=listbox] [role=option]", "Add Connection...");
    await fill("#add-conn-host", "127.0.0.1");
    await click("[data-testid=add-connection-dialog] button", "Detect");
    await shows(`Custom (port ${dynalite.port})`, "the detected dynalite", 30000);
    await driver.chord([], KEY.Escape);
  });
});

describe("settings", () => {
  it("scan limit 1500 + Enter lands in store.json; page size 80 in settings.json with the theme kept", async () => {
    await openSettings();
    const scan = await fill('[aria-label="Scan limit"]', "1500");
    await shows("Limits above 1,000 may cause excessive read capacity usage and slow responses.");
    await driver.type(scan, KEY.Enter);
    await waitFor(() => readJson("store.json")?.global?.scanLimit === 1500, { what: "global.scanLimit 1500" });
    const themeBefore = readJson("settings.json")?.theme;
    assert.ok(themeBefore === "light" || themeBefore === "dark", `theme ${themeBefore}`);
    await fill('[aria-label="Page size"]', "80" + KEY.Enter);
    await waitFor(() => readJson("settings.json")?.pageSize === 80, { what: "pageSize 80" });
    assert.equal(readJson("settings.json").theme, themeBefore);
    await js("document.querySelector('[data-testid=settings-body]').scrollTop = 0");
    await driver.find("[data-testid=settings-dialog]");
    await sleep(300);
    await shot("preferences-light.png");
  });
});

describe("local databases", () => {
  it("a new database has its file, serves HTTP for the AWS CLI and lists its table natively", async () => {
    await settingsTab("Local");
    await click("[data-testid=local-pane] button", "New local database");
    await fill("#localdb-name", "demo");
    await click("[data-testid=create-localdb-dialog] button", "Create");
    await waitFor(() => js("return !!document.querySelector('[data-localdb=demo]')"), { what: "the demo row" });
    const rec = readJson("store.json").localDatabases.find((d) => d.name === "demo");
    const file = join(dataDir(), "localdbs", `${rec.id}.sqlite`);
    assert.ok(existsSync(file), file);
    execFileSync("sqlite3", [file, "select count(*) from sqlite_master"], { encoding: "utf8" });
    await click("[data-localdb=demo] [role=radio]", "HTTP");
    const status = await waitFor(async () => {
      const t = await js("return document.querySelector('[data-localdb=demo] [data-testid=localdb-status]')?.textContent ?? ''");
      return /^Serving HTTP on port \d+$/.test(t) ? t : null;
    }, { what: "Serving HTTP on port n" });
    const port = Number(status.match(/\d+$/)[0]);
    localdb = { id: rec.id, name: "demo", port, file };
    awsCli(port, "create-table", "--table-name", "Widgets", "--attribute-definitions", "AttributeName=id,AttributeType=S", "--key-schema", "AttributeName=id,KeyType=HASH", "--billing-mode", "PAY_PER_REQUEST");
    assert.match(awsCli(port, "list-tables"), /Widgets/);
    if (!detection) {
      await waitFor(
        () => js(`return [...document.querySelectorAll('[data-testid=endpoint-rows] li')].some((li) => li.textContent.includes('Quorvane sandbox: demo:${port}') && li.textContent.includes('(auto-detected)'))`),
        { what: "the sandbox detected", timeout: 15000 },
      );
    }
    await shot("local-light.png");
    await click("[data-localdb=demo] [role=radio]", "Native");
    await waitFor(() => js("return document.querySelector('[data-localdb=demo] [data-testid=localdb-status]')?.textContent === 'Available in-app (native)'"), { what: "native" });
    await closeSettings();
    await openSelector();
    const option = await js("return [...document.querySelectorAll('[role=listbox] [role=option]')].find((o) => o.textContent.includes('demo'))?.textContent ?? null");
    assert.equal(option, "demoSANDBOX");
    await click("[role=listbox] [role=option] span", "demo");
    await waitFor(async () => (await heading()) === "Tables (1)", { what: "Tables (1)" });
    await waitFor(() => js("return !!document.querySelector('[data-table-row=Widgets]')"), { what: "the Widgets row" });
  });

  it("App Data's Clear on Recent Tables empties the sidebar's Recent", async () => {
    await driver.click(await driver.find("[data-table-row=Widgets]"));
    await waitFor(() => readJson("store.json")?.profiles?.[`localdb:${localdb.id}`]?.recentTables?.includes("Widgets"), { what: "Widgets recent" });
    await waitFor(() => js(`return document.querySelectorAll('${RECENT_ROW}').length === 1`), { what: "Widgets in the sidebar's Recent" });
    await openSettings();
    await settingsTab("App Data");
    await waitFor(() => js("return !!document.querySelector('[data-stored-row=\"Recent Tables\"]')"), { what: "the Recent Tables row" });
    await shot("app-data-light.png");
    await click('[data-stored-row="Recent Tables"] button', "Clear");
    await waitFor(() => (readJson("store.json")?.profiles?.[`localdb:${localdb.id}`]?.recentTables ?? []).length === 0, { what: "recentTables emptied" });
    await closeSettings();
    await waitFor(() => js(`return document.querySelectorAll('${RECENT_ROW}').length === 0`), { what: "Recent empty in the sidebar" });
  });

  it("the same pages in dark", async () => {
    await openSettings();
    await settingsTab("Preferences");
    await click("[data-testid=preferences-pane] label", "Dark");
    await waitFor(() => js("return document.documentElement.classList.contains('dark')"), { what: "dark" });
    await shot("preferences-dark.png");
    await settingsTab("Local");
    await waitFor(() => js("return !!document.querySelector('[data-localdb=demo]')"), { what: "the Local tab" });
    await shot("local-dark.png");
    await settingsTab("App Data");
    await sleep(500);
    await shot("app-data-dark.png");
    await closeSettings();
    await openSelector();
    await shot("selector-dark.png");
    await click("[role=listbox] [role=option]", "Add Connection...");
    await driver.find("[data-testid=add-connection-dialog]");
    await shot("add-connection-dark.png");
    await driver.chord([], KEY.Escape);
  });

  it("a database served on a port another program took reports the bind failure at the next start", async () => {
    await openSettings();
    await settingsTab("Local");
    await click("[data-localdb=demo] [role=radio]", "HTTP");
    await waitFor(() => js("return /^Serving HTTP on port \\d+$/.test(document.querySelector('[data-localdb=demo] [data-testid=localdb-status]')?.textContent ?? '')"), { what: "HTTP again" });
    const saved = readJson("store.json").localDatabases.find((d) => d.id === localdb.id);
    assert.equal(saved.mode, "http");
    const port = saved.httpPort;
    await program.stop();
    const holder = await waitFor(() => listenOn(port).catch(() => null), { what: `port ${port} free`, timeout: 15000 });
    try {
      await start();
      await openSettings();
      await settingsTab("Local");
      await shows(`"demo" tried to start but couldn't bind to port ${port}. Start it manually with a different port.`, "the bind failure dialog");
      await shot("bind-failure.png");
      await click('[role=dialog][aria-label="Couldn\'t start sandbox"] button', "Dismiss");
    } finally {
      await new Promise((r) => holder.close(r));
    }
    // With the port free again, the next start serves the database on its saved port.
    await program.stop();
    await start();
    await openSettings();
    await settingsTab("Local");
    await shows(`Serving HTTP on port ${port}`, "the database served on its saved port");
  });

  it("Delete removes the file and the record", async () => {
    await click("[data-localdb=demo] button", "Delete");
    await click("[data-localdb=demo] button", "Confirm delete");
    await waitFor(async () => !(await js("return !!document.querySelector('[data-localdb=demo]')")), { what: "the row gone" });
    await waitFor(() => !existsSync(localdb.file), { what: "the file gone" });
    assert.equal((readJson("store.json").localDatabases ?? []).some((d) => d.id === localdb.id), false);
  });
});
