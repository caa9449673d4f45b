// The table view's history, watches, updates and consent questions in the real program under
// Xvfb, against tessaloy-serve filled by the AWS CLI: "Run" replays a recorded query in the
// view and, with Ctrl held, in that table's own window (for "orders-2024", never the window
// of "orders.2024"); a 10 s watch sees an item put by the AWS CLI, the notification reaches a
// stand-in notification service on a private session bus, and its click opens the tab and
// its watches; release notes and the flag document come from a loopback stub.
//
//   QUORVANE_BIN=build/bin/quorvane TESSALOY_SERVE=build/bin/tessaloy-serve \
//   FAKE_NOTIFICATIONS=build/bin/fake_notification_service node --test tests/e2e/tools.e2e.mjs
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { ELEMENT, KEY, killPid, launchProgram, saveScreenshot, startXvfb, tempHome, waitFor } from "./webdriver.mjs";
import { aws, startPeer } from "./peers.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const FAKE = resolve(process.env.FAKE_NOTIFICATIONS ?? "build/bin/fake_notification_service");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const WATCHED = "orders-2024";
const LOOKALIKE = "orders.2024";

function makeTable(endpoint, name) {
  aws(endpoint, ["create-table", "--table-name", name, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", "AttributeName=pk,AttributeType=S", "AttributeName=sk,AttributeType=S", "--key-schema", "AttributeName=pk,KeyType=HASH", "AttributeName=sk,KeyType=RANGE"]);
  const items = Array.from({ length: 6 }, (_, i) => ({ PutRequest: { Item: { pk: { S: i < 4 ? "u1" : "u2" }, sk: { S: `o${i}` }, table: { S: name } } } }));
  aws(endpoint, ["batch-write-item", "--request-items", JSON.stringify({ [name]: items })]);
}

/** A private session bus with the stand-in notification service; notifications are clicked 2 s after they arrive. */
async function startBus() {
  const dir = mkdtempSync(join(tmpdir(), "qv-bus-"));
  const address = `unix:path=${join(dir, "bus")}`;
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${address}`], { stdio: "ignore" });
  await waitFor(() => existsSync(join(dir, "bus")), { what: "the session bus" });
  const seen = [];
  const fake = spawn(FAKE, ["--click-after-ms", "2000"], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["ignore", "pipe", "inherit"] });
  let buf = "";
  fake.stdout.on("data", (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf("\n")) >= 0) {
      seen.push(JSON.parse(buf.slice(0, i)));
      buf = buf.slice(i + 1);
    }
  });
  await waitFor(() => seen.some((s) => s.ready), { what: "the notification service" });
  return { address, seen, pids: [fake.pid, daemon.pid] };
}

/** The vendor service's two documents, recording every request. */
async function startVendorStub() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const path = new URL(req.url, "http://x").pathname;
    res.setHeader("access-control-allow-origin", "*");
    if (path === "/flags") return res.end(JSON.stringify({ offerTelemetryPrompt: true }));
    if (path === "/releases")
      return res.end(JSON.stringify([
        { version: "v9.1.0", pub_date: "2026-01-31T00:00:00Z", html: '<h2>New</h2><ul><li>Watches notify</li></ul><script>window.__hacked = 1</script><img src="x" onerror="window.__hacked = 1"><p><a href="javascript:window.__hacked=1">bad</a> <a href="https://quorvane.app/notes">notes</a></p>' },
        { version: "9.0.0", pub_date: "", html: "" },
      ]));
    res.statusCode = 404;
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, requests, origin: `http://127.0.0.1:${server.address().port}` };
}

describe("history, watches, updates and consent", () => {
  let peer, xvfb, program, driver, env, bus, vendor, mainHandle;
  let log = "";
  const js = (script, args = []) => driver.execute(script, args);
  const dataDir = () => join(env.XDG_DATA_HOME, "com.quorvane.desktop");
  const shot = async (name) => {
    mkdirSync(OUT, { recursive: true });
    await new Promise((r) => setTimeout(r, 250));
    await saveScreenshot(driver, join(OUT, `tools-${name}.png`));
  };
  // The WebDriver id of the first element under `scope` whose text is `text`, found and
  // answered by one script, so no render can come between finding it and naming it.
  const byText = async (scope, text) => {
    const el = await waitFor(() => js(`const [s, t] = arguments; return [...document.querySelectorAll(s)].find((e) => e.textContent.trim() === t) ?? null;`, [scope, text]), { what: `${scope} "${text}"`, timeout: 20000 });
    return el[ELEMENT];
  };
  // The title bar's buttons, found once they are drawn: a re-render under load can briefly
  // take one away between two steps.
  const titleButton = async (label) => {
    const css = `[data-testid=title-bar] [aria-label="${label}"]`;
    await waitFor(() => js("return !!document.querySelector(arguments[0])", [css]), { what: label, timeout: 20000 });
    return driver.find(css);
  };
  const activeTab = () => js("return document.querySelector('[role=tab][aria-selected=true]')?.dataset.tabTable ?? null");
  const rowCount = () => js("return document.querySelectorAll('[data-testid=grid-row]').length");
  const openTable = async (name) => {
    await driver.click(await driver.find(`[data-table-row="${name}"]`));
    await waitFor(async () => (await activeTab()) === name && (await rowCount()) > 0, { what: `${name} open`, timeout: 30000 });
  };
  // The form starts over once the table's description has arrived, which under load can come
  // after the value was typed: the value is typed again until it holds and "Query" is offered.
  const query = async (pk) => {
    const button = await waitFor(
      () =>
        js(
          `const el = document.querySelector('[aria-label="pk value"]');
           if (!el) return null;
           if (el.value !== arguments[0]) {
             Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[0]);
             el.dispatchEvent(new Event("input", { bubbles: true }));
             return null;
           }
           return [...document.querySelectorAll('form button')].find((b) => b.textContent.trim() === "Query" && !b.disabled) ?? null;`,
          [pk],
        ),
      { what: `the key form holding ${pk}`, timeout: 20000 },
    );
    await driver.click(button[ELEMENT]);
    await waitFor(async () => (await js("return document.querySelector('[data-testid=footer-returned]')?.textContent")) === "4 returned", { what: "4 returned", timeout: 20000 });
  };

  before(async () => {
    mkdirSync(OUT, { recursive: true });
    peer = await startPeer("tessaloy-serve");
    for (const t of [WATCHED, LOOKALIKE]) makeTable(peer.endpoint, t);
    bus = await startBus();
    vendor = await startVendorStub();
    xvfb = await startXvfb();
    const home = tempHome();
    env = { ...process.env, ...home.env, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address, QUORVANE_E2E_VENDOR_ORIGIN: vendor.origin };
    mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    mkdirSync(dataDir(), { recursive: true });
    writeFileSync(join(dataDir(), "store.json"), JSON.stringify({ global: { awsProfile: `local:${peer.endpoint}`, scanLimit: 100 } }));
    // A user who declined at an older version: the prompt is due when the flag document allows it.
    writeFileSync(join(dataDir(), "settings.json"), JSON.stringify({ telemetryConsent: false, telemetryConsentVersion: 3, telemetryPromptVersion: "0.0.1" }));
    program = await launchProgram(BIN, env, (d) => (log += d));
    driver = program.driver;
    mainHandle = await driver.windowHandle();
    await driver.call("POST", driver.s("/window/rect"), { width: 1500, height: 950 }).catch(() => {});
  });

  // A check that stops part-way leaves no drawer over the main window for the next one.
  afterEach(async () => {
    if (!driver) return;
    await driver.switchTo(mainHandle).catch(() => {});
    await js("document.querySelectorAll('[data-testid=history-panel-backdrop], [data-testid=watch-sidebar-backdrop]').forEach((b) => b.click())").catch(() => {});
  });

  after(async () => {
    if (program) await program.stop();
    for (const pid of [...(bus?.pids ?? []), xvfb?.pid, peer?.proc?.pid].filter(Boolean)) killPid(pid);
    vendor?.server.close();
    writeFileSync(join(OUT, "tools-output.txt"), log);
  });

  it("asks the declined user again once the loopback flag document allows it; No thanks stores only the version", async () => {
    await waitFor(() => js("return !!document.querySelector('[data-testid=telemetry-prompt]')"), { what: "the telemetry prompt", timeout: 30000 });
    assert.ok(vendor.requests.includes("/flags"));
    await shot("telemetry-prompt");
    await driver.click(await byText("[data-testid=telemetry-prompt] button", "No thanks"));
    await waitFor(() => JSON.parse(readFileSync(join(dataDir(), "settings.json"), "utf8")).telemetryPromptVersion !== "0.0.1", { what: "the prompt answer" });
    const settings = JSON.parse(readFileSync(join(dataDir(), "settings.json"), "utf8"));
    assert.equal(settings.telemetryConsent, false);
  });

  it("Run replays a recorded query; Ctrl+Run opens the table's own window, never the look-alike's", async () => {
    await waitFor(() => js(`return !!document.querySelector('[data-table-row="${WATCHED}"]')`), { what: "the tables list", timeout: 30000 });
    await openTable(WATCHED);
    await query("u1");
    // Clear the form, then let "Run" bring the query back.
    await driver.click(await byText("form button", "Clear Query"));
    await waitFor(async () => (await js("return document.querySelector('[aria-label=\"pk value\"]').value")) === "", { what: "the cleared form" });
    await driver.click(await titleButton("Operation history"));
    await waitFor(() => js("return document.querySelectorAll('[data-testid=history-card]').length > 0"), { what: "history cards" });
    await shot("history");
    await driver.click(await byText("[data-testid=history-card] button", "Run"));
    await waitFor(async () => (await js("return document.querySelector('[data-testid=footer-returned]')?.textContent")) === "4 returned" && (await js("return document.querySelector('[aria-label=\"pk value\"]').value")) === "u1", { what: "the replayed query" });
    await openTable(LOOKALIKE);
    await driver.click(await titleButton("Operation history"));
    const before = await driver.windowHandles();
    const run = await waitFor(() => js(`const cards = [...document.querySelectorAll('[data-testid=history-card]')]; const card = cards.find((c) => c.textContent.includes('Query') && c.textContent.includes(arguments[0]) && c.textContent.includes('pk = u1')); return card ? card.querySelector('button') : null;`, [WATCHED]), { what: "the query card" });
    await driver.clickWith([KEY.Control], run[ELEMENT]);
    const handles = await waitFor(async () => {
      const h = await driver.windowHandles();
      return h.length > before.length ? h : null;
    }, { what: "a table window", timeout: 20000 });
    const main = await driver.windowHandle();
    await driver.switchTo(handles.find((h) => !before.includes(h)));
    try {
      await waitFor(async () => (await js("return document.querySelector('[data-testid=table-window-title]')?.textContent")) === WATCHED, { what: `the ${WATCHED} window` });
      await waitFor(async () => (await js("return document.querySelector('[data-testid=footer-returned]')?.textContent")) === "4 returned", { what: "the query in the window", timeout: 20000 });
      await driver.call("DELETE", driver.s("/window"));
    } finally {
      await driver.switchTo(main);
    }
  });

  it("a 10 s watch reports an item put by the AWS CLI: the notification, its click, '1 new' and a green row", async () => {
    await openTable(WATCHED);
    await query("u1");
    await driver.click(await byText("button", "Watch this query"));
    await waitFor(() => js("return !!document.querySelector('[data-testid=watch-assessment]')"), { what: "the assessment", timeout: 20000 });
    await driver.click(await driver.find('button[aria-label="Poll interval"]'));
    await driver.click(await byText("[role=option]", "10 seconds"));
    await waitFor(() => js("return document.querySelector('button[aria-label=\"Poll interval\"]').textContent.includes('10 seconds')"), { what: "a 10 s interval" });
    await shot("watch-dialog");
    await driver.click(await byText("button", "Start Watch"));
    await waitFor(() => js("return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Watching...'))"), { what: "Watching...", timeout: 20000 });
    // Leave the table; the watch keeps running in the background.
    await driver.click(await driver.find(`[data-table-row="${LOOKALIKE}"]`));
    await driver.click(await byText("button", "Yes, keep watching"));
    await waitFor(async () => (await activeTab()) === LOOKALIKE, { what: "the other tab" });
    aws(peer.endpoint, ["put-item", "--table-name", WATCHED, "--item", JSON.stringify({ pk: { S: "u1" }, sk: { S: "o9" }, table: { S: WATCHED } })]);
    const note = await waitFor(() => bus.seen.find((s) => s.summary === `${WATCHED} — Watch Update`), { what: "the desktop notification", timeout: 40000 });
    assert.equal(note.body, `Watch on ${WATCHED}: 1 new`);
    assert.ok(note.actions.includes("default"));
    // The service clicks it: the main window opens the tab and its watches.
    await waitFor(() => bus.seen.some((s) => s.clicked === note.id), { what: "the click" });
    await waitFor(async () => (await activeTab()) === WATCHED && (await js("return !!document.querySelector('[data-testid=watch-sidebar]')")), { what: "the tab and its watches", timeout: 20000 });
    assert.equal(await js("return document.querySelector('[data-testid=watch-unseen]')?.textContent"), "1 new");
    await shot("watch-sidebar");
    await driver.click(await byText("[data-testid=watch-card] button", "View Results"));
    await waitFor(() => js("return [...document.querySelectorAll('[data-testid=grid-row]')].some((r) => r.dataset.rowState === 'new' && r.textContent.includes('o9'))"), { what: "the green row", timeout: 20000 });
    await shot("watch-row");
  });

  it("shows an update's release notes from the loopback stub, inert", async () => {
    await js(`window.__QUORVANE_INTERNALS__._event("update-available", JSON.stringify({ version: "9.1.0", currentVersion: "1.3.0", date: "2026-01-31", body: "fallback" }))`);
    await driver.click(await byText("[data-testid=update-badge] button", "Update available!"));
    await waitFor(() => js("return document.querySelectorAll('[data-testid=release-note]').length === 2"), { what: "two release notes", timeout: 20000 });
    assert.ok(vendor.requests.some((r) => r === "/releases?since=1.3.0&until=9.1.0"), JSON.stringify(vendor.requests));
    assert.equal(await js("return document.querySelector('[data-testid=release-notes] script, [data-testid=release-notes] img')"), null);
    assert.equal(await js("return window.__hacked ?? null"), null);
    const text = await js("return document.querySelector('[data-testid=release-notes]').textContent");
    assert.match(text, /v9\.1\.0/);
    assert.match(text, /No release notes for this version\./);
    await shot("update-dialog");
  });
});

describe("the consent dialog of a first start", () => {
  let xvfb, program, env;
  after(async () => {
    if (program) await program.stop();
    if (xvfb) killPid(xvfb.pid);
  });

  it("closing it with Escape records version 3 and grants nothing", async () => {
    xvfb = await startXvfb();
    const home = tempHome();
    env = { ...process.env, ...home.env, DISPLAY: xvfb.display, QUORVANE_E2E_ASK_CONSENT: "1" };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    program = await launchProgram(BIN, env);
    const driver = program.driver;
    await driver.call("POST", driver.s("/window/rect"), { width: 1500, height: 950 }).catch(() => {});
    await waitFor(() => driver.execute("return !!document.querySelector('[data-testid=consent-dialog]')"), { what: "the consent dialog", timeout: 30000 });
    mkdirSync(OUT, { recursive: true });
    await saveScreenshot(driver, join(OUT, "tools-consent-dialog.png"));
    await driver.chord([], KEY.Escape);
    const file = join(env.XDG_DATA_HOME, "com.quorvane.desktop", "settings.json");
    await waitFor(() => existsSync(file) && JSON.parse(readFileSync(file, "utf8")).telemetryConsentVersion === 3, { what: "version 3 on file" });
    assert.equal(JSON.parse(readFileSync(file, "utf8")).telemetryConsent, undefined);
    assert.equal(await driver.execute("return !!document.querySelector('[data-testid=consent-dialog]')"), false);
  });
});
