// End-to-end run of the real desktop program under Xvfb, driven by WebKitWebDriver: the content
// scheme and its policy, the command bridge, events, channels, windows, single instance.
//
//   QUORVANE_BIN=build/bin/quorvane node --test tests/e2e/shell.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { ANSWERED_CONSENT, WebDriver, answerConsent, childrenOf, freePort, isAlive, killPid, startXvfb, tempHome, waitFor } from "./webdriver.mjs";

const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");

let xvfb;
let driverProc;
let driver;
let programPid;
let log = "";
let env;
const handles = new Map(); // label -> WebDriver window handle

// Runs a bridge call in the current window and answers {ok, value} or {ok:false, error}.
const BRIDGE_CALL = `
  const [kind, name, args, done] = arguments;
  const q = window.__QUORVANE_INTERNALS__;
  const message = kind === "command" ? { kind, cmd: name, args, channels: [] } : { kind, op: name, args };
  q.post(message).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
`;
const command = (name, args = {}) => driver.executeAsync(BRIDGE_CALL, ["command", name, args]);
const platform = (op, args = {}) => driver.executeAsync(BRIDGE_CALL, ["platform", op, args]);

async function inWindow(label, fn) {
  await driver.switchTo(handles.get(label));
  try {
    return await fn();
  } finally {
    await driver.switchTo(handles.get("main"));
  }
}

async function learnHandles() {
  for (const h of await driver.windowHandles()) {
    if ([...handles.values()].includes(h)) continue;
    await driver.switchTo(h);
    const label = await waitFor(() => driver.execute("return window.__QUORVANE_INTERNALS__ && window.__QUORVANE_INTERNALS__.label"), {
      what: "the bridge in a new window",
    });
    handles.set(label, h);
  }
  await driver.switchTo(handles.get("main"));
}

before(async () => {
  mkdirSync(OUT, { recursive: true });
  xvfb = await startXvfb();
  const home = tempHome();
  env = { ...process.env, ...home.env, DISPLAY: xvfb.display };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  answerConsent(env);
  const port = await freePort();
  driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...env, QUORVANE_AUTOMATION: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driverProc.stdout.on("data", (d) => (log += d));
  driverProc.stderr.on("data", (d) => (log += d));
  driver = new WebDriver(`http://127.0.0.1:${port}`);
  await waitFor(() => driver.status().then((s) => s.ready !== false), { what: "WebKitWebDriver" });
  await driver.newSession({ "webkitgtk:browserOptions": { binary: BIN, args: [] } });
  programPid = childrenOf(driverProc.pid).find((pid) => isAlive(pid));
  await driver.setTimeouts({ script: 10000 });
  handles.set("main", await driver.windowHandle());
  await waitFor(() => driver.execute("return document.readyState === 'complete' && !!document.querySelector('[data-testid=title-bar]')"), {
    what: "the main page",
  });
});

after(async () => {
  try {
    if (driver?.session) await Promise.race([driver.deleteSession(), new Promise((r) => setTimeout(r, 5000))]);
  } catch {}
  for (const pid of [programPid, ...(driverProc ? childrenOf(driverProc.pid) : [])]) if (pid) killPid(pid);
  if (driverProc) killPid(driverProc.pid);
  if (xvfb) killPid(xvfb.pid);
  await new Promise((r) => setTimeout(r, 300));
  for (const pid of [programPid, driverProc?.pid, xvfb?.pid]) if (pid && isAlive(pid)) killPid(pid, "SIGKILL");
  writeFileSync(join(OUT, "program-output.txt"), log);
});

describe("main window", () => {
  it("serves index.html from the content scheme with the configured title", async () => {
    assert.equal(await driver.url(), "quorvane://localhost/index.html");
    assert.equal(await driver.title(), "Quorvane");
    const text = await driver.execute("return document.querySelector('[data-testid=title-bar]').textContent");
    assert.match(text, /Open a table from the sidebar/);
  });

  it("loads with no content security policy violation, and the policy is enforced", async () => {
    assert.doesNotMatch(log, /Content Security Policy|Refused to/);
    // The page's own inline theme script ran (its hash is listed)...
    await driver.execute("localStorage.setItem('quorvane:theme', 'dark')");
    // ...while an inline script that is not listed is refused.
    const ran = await driver.executeAsync(`
      const done = arguments[0];
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      setTimeout(() => done(window.__inlineRan === true), 200);
    `);
    assert.equal(ran, false);
    await waitFor(() => /Content Security Policy/.test(log), { what: "the refusal in the console" });
  });

  it("stays on the content scheme", async () => {
    await driver.execute("window.location.href = 'http://127.0.0.1:18080/elsewhere'");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.url(), "quorvane://localhost/index.html");
  });
});

describe("command bridge", () => {
  it("get_settings answers the theme the main window took from the system, and save_settings round-trips", async () => {
    // Without a stored theme the main window saves the system appearance (light under Xvfb).
    await waitFor(async () => (await command("get_settings")).value?.theme, { what: "the saved theme" });
    assert.deepEqual(await command("get_settings"), { ok: true, value: { ...ANSWERED_CONSENT, theme: "light" } });
    const settings = { theme: "dark", forceReviewChanges: false };
    assert.deepEqual(await command("save_settings", { settings }), { ok: true, value: null });
    assert.deepEqual(await command("get_settings"), { ok: true, value: settings });
    // Written to the settings file of the application data directory.
    const file = join(env.XDG_DATA_HOME, "com.quorvane.desktop", "settings.json");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), settings);
  });

  it("answers an unknown command with its error text", async () => {
    assert.deepEqual(await command("no_such_command"), { ok: false, error: "command no_such_command not found" });
  });

  for (const fromThread of [false, true]) {
    it(`a channel delivers 1, 2, 3 in order, then its end${fromThread ? " (sent from another thread)" : ""}`, async () => {
      const got = await driver.executeAsync(`
        const [fromThread, done] = arguments;
        const q = window.__QUORVANE_INTERNALS__;
        const messages = [];
        let end;
        let replied = false;
        const finish = () => { if (end !== undefined && replied) done({ messages, end }); };
        const id = q.registerCallback((data) => {
          if ("end" in data) { q.unregisterCallback(id); end = data.end; finish(); }
          else messages.push(data);
        });
        q.post({ kind: "command", cmd: "automation_count", args: { onEvent: "__CHANNEL__:" + id, count: 3, fromThread }, channels: [id] })
          .then(() => { replied = true; finish(); }, (e) => done({ error: e }));
      `, [fromThread]);
      assert.deepEqual(got, {
        messages: [
          { index: 0, text: "1" },
          { index: 1, text: "2" },
          { index: 2, text: "3" },
        ],
        end: 3,
      });
    });
  }

  it("a channel the page did not declare for the call is refused", async () => {
    const r = await command("automation_count", { onEvent: "__CHANNEL__:999" });
    assert.deepEqual(r, { ok: false, error: "automation_count needs an onEvent channel" });
  });
});

describe("windows and events", () => {
  before(async () => {
    for (const [label, url] of [
      ["editor", "/editor.html"],
      ["table_Orders", "/table-window.html?table=Orders"],
    ]) {
      const r = await platform("window.create", { label, url, title: label, width: 1200, height: 800 });
      assert.deepEqual(r, { ok: true, value: null });
    }
    await waitFor(async () => (await driver.windowHandles()).length >= 3, { what: "three windows" });
    await learnHandles();
    for (const label of handles.keys()) {
      await inWindow(label, () =>
        driver.execute(`
          window.__got = [];
          const q = window.__QUORVANE_INTERNALS__;
          q.listen("e2e-ping", (e) => window.__got.push(["e2e-ping", e.payload]));
          q.listen("e2e-all", (e) => window.__got.push(["e2e-all", e.payload]));
        `),
      );
    }
  });

  const received = (label) => inWindow(label, () => driver.execute("return window.__got"));

  it("lists the windows by label", async () => {
    const r = await platform("window.list");
    assert.deepEqual([...r.value].sort(), ["editor", "main", "table_Orders"]);
  });

  it("a window label that is taken cannot be created again", async () => {
    const r = await platform("window.create", { label: "editor", url: "/editor.html" });
    assert.deepEqual(r, { ok: false, error: "a window with the label `editor` already exists" });
  });

  it("an event sent to one label reaches only that window; a broadcast reaches all", async () => {
    await platform("event.emit_to", { label: "table_Orders", event: "e2e-ping", payload: { n: 1 } });
    await platform("event.emit", { event: "e2e-all", payload: "hello" });
    await waitFor(async () => (await received("table_Orders")).length === 2, { what: "the table window's events" });
    assert.deepEqual(await received("table_Orders"), [
      ["e2e-ping", { n: 1 }],
      ["e2e-all", "hello"],
    ]);
    assert.deepEqual(await received("main"), [["e2e-all", "hello"]]);
    assert.deepEqual(await received("editor"), [["e2e-all", "hello"]]);
  });

  it("enforces the permission set of each kind of window", async () => {
    const editorCreate = await inWindow("editor", () => platform("window.create", { label: "table_X", url: "/table-window.html" }));
    assert.deepEqual(editorCreate, { ok: false, error: "operation not allowed in this window: window.create" });
    const tableNotify = await inWindow("table_Orders", () => platform("app.version"));
    assert.deepEqual(tableNotify, { ok: true, value: "1.3.0" });
    const tableOpen = await inWindow("table_Orders", () => platform("opener.open_url", { url: "https://example.com" }));
    assert.deepEqual(tableOpen, { ok: false, error: "operation not allowed in this window: opener.open_url" });
    const mainFile = await platform("opener.open_url", { url: "file:///etc/passwd" });
    assert.deepEqual(mainFile, { ok: false, error: "URL not allowed: file:///etc/passwd" });
    const mainRead = await platform("fs.read_text", { path: "/etc/passwd" });
    assert.deepEqual(mainRead, { ok: false, error: "path not allowed: /etc/passwd" });
  });

  it("the page sees its own label, taken from the web view", async () => {
    assert.equal(await inWindow("table_Orders", () => driver.execute("return window.__QUORVANE_INTERNALS__.label")), "table_Orders");
    // The page names its table (no connection was given); the window takes the page's title.
    await inWindow("table_Orders", () => waitFor(async () => (await driver.title()) === "Orders - Quorvane", { what: "the page title" }));
    assert.deepEqual(await platform("window.title", { label: "table_Orders" }), { ok: true, value: "Orders - Quorvane" });
  });

  it("a close request that the page intercepts keeps the window; destroy closes it", async () => {
    await inWindow("table_Orders", async () => {
      await driver.execute(`
        window.__closeAsked = 0;
        window.__QUORVANE_INTERNALS__.listen("window-close-requested", () => { window.__closeAsked += 1; });
      `);
      await platform("window.intercept_close", { enabled: true });
      await platform("window.close");
      await waitFor(() => driver.execute("return window.__closeAsked === 1"), { what: "the close request" });
    });
    assert.ok((await platform("window.list")).value.includes("table_Orders"));
    await inWindow("table_Orders", () =>
      driver.executeAsync(`
        const done = arguments[0];
        setTimeout(() => window.__QUORVANE_INTERNALS__.post({ kind: "platform", op: "window.destroy", args: {} }), 50);
        done(true);
      `),
    );
    await waitFor(async () => !(await platform("window.list")).value.includes("table_Orders"), { what: "the window to go" });
    handles.delete("table_Orders");
  });
});

describe("single instance and screenshot", () => {
  it("a second launch hands over to the running program and ends", async () => {
    const second = spawn(BIN, [], { env, stdio: "ignore" });
    const code = await new Promise((resolve, reject) => {
      const t = setTimeout(() => {
        killPid(second.pid, "SIGKILL");
        reject(new Error("the second launch did not end"));
      }, 15000);
      second.on("exit", (c) => {
        clearTimeout(t);
        resolve(c);
      });
    });
    assert.equal(code, 0);
    assert.ok(isAlive(programPid), "the running program is still there");
  });

  it("takes a screenshot of the main window", async () => {
    const png = Buffer.from(await driver.screenshot(), "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    writeFileSync(join(OUT, "main-window.png"), png);
  });
});

describe("without the automation switch", () => {
  it("the program never hands itself to a driver", async () => {
    const home = tempHome();
    mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    const port = await freePort();
    const offEnv = { ...env, ...home.env };
    delete offEnv.QUORVANE_AUTOMATION;
    const proc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env: offEnv, stdio: "ignore" });
    try {
      const base = `http://127.0.0.1:${port}`;
      await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), { what: "the second driver" });
      const body = JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BIN, args: [] } } } });
      const outcome = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body,
        signal: AbortSignal.timeout(8000),
      }).then(
        (r) => (r.ok ? "session" : "refused"),
        () => "no session",
      );
      assert.notEqual(outcome, "session");
    } finally {
      for (const pid of childrenOf(proc.pid)) killPid(pid);
      killPid(proc.pid);
      await new Promise((r) => setTimeout(r, 300));
      for (const pid of [proc.pid]) if (isAlive(pid)) killPid(pid, "SIGKILL");
    }
  });
});
