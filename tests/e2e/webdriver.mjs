// A small WebDriver client over plain HTTP, and the processes an end-to-end run needs:
// Xvfb, WebKitWebDriver (which starts the program), all stopped by PID.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { aws, recordingProxy, startPeer } from "./peers.mjs";

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The deadline is kept on the monotonic clock: a step of the wall clock under load must not
// end a wait early or stretch it.
export async function waitFor(fn, { timeout = 60000, interval = 100, what = "condition" } = {}) {
  const end = performance.now() + timeout;
  let last;
  while (performance.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// Starts Xvfb on a display it picks itself, with one screen of `screen` pixels; answers
// { display, pid, proc }.
export async function startXvfb({ screen = "1920x1440" } = {}) {
  const proc = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  proc.stdout.on("data", (d) => (out += d));
  const display = await waitFor(() => (out.includes("\n") ? `:${out.trim()}` : null), { what: "Xvfb" });
  return { display, pid: proc.pid, proc };
}

export function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export function killPid(pid, signal = "SIGTERM") {
  try {
    process.kill(pid, signal);
  } catch {}
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
}

// A fresh home for one program run on `display`: its folders made, no session bus of the
// builder's, and the program's data folder; `awsProfile` (e.g. "local:http://...") seeds
// store.json with that connection selected.
export function programHome(display, { awsProfile, scanLimit = 100 } = {}) {
  const home = tempHome();
  const env = { ...process.env, ...home.env, DISPLAY: display };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const dataDir = join(env.XDG_DATA_HOME, "com.quorvane.desktop");
  mkdirSync(dataDir, { recursive: true });
  if (awsProfile) writeFileSync(join(dataDir, "store.json"), JSON.stringify({ global: { awsProfile, scanLimit } }));
  return { env, dataDir };
}

// Xvfb has no GPU: WebKit's GPU painting then runs on Mesa's software GL, whose painting
// threads have crashed the web process mid-check (a fault in swrast_dri.so, seen in the
// kernel log), which ends the WebDriver session. The checks paint on the CPU instead.
export const WINDOW_ENV = { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };

export function tempHome() {
  const home = mkdtempSync(join(tmpdir(), "quorvane-e2e-"));
  return { home, env: { ...WINDOW_ENV, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run") } };
}

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  call(method, path, body) {
    return this.#call(method, path, body);
  }

  async #call(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    }
    return json.value;
  }

  async newSession(capabilities) {
    const v = await this.#call("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = v.sessionId;
    return v;
  }
  s(path) {
    return `/session/${this.session}${path}`;
  }
  deleteSession() {
    return this.#call("DELETE", this.s(""));
  }
  execute(script, args = []) {
    return this.#call("POST", this.s("/execute/sync"), { script, args });
  }
  // The script's last argument is the callback to call with the result.
  executeAsync(script, args = []) {
    return this.#call("POST", this.s("/execute/async"), { script, args });
  }
  windowHandles() {
    return this.#call("GET", this.s("/window/handles"));
  }
  windowHandle() {
    return this.#call("GET", this.s("/window"));
  }
  switchTo(handle) {
    return this.#call("POST", this.s("/window"), { handle });
  }
  screenshot() {
    return this.#call("GET", this.s("/screenshot"));
  }
  title() {
    return this.#call("GET", this.s("/title"));
  }
  url() {
    return this.#call("GET", this.s("/url"));
  }
  setTimeouts(t) {
    return this.#call("POST", this.s("/timeouts"), t);
  }
  status() {
    return this.#call("GET", "/status");
  }
}

// Elements, clicks, typing and input actions (real keys and pointer) of the W3C protocol.
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
export const KEY = { Control: "\uE009", Shift: "\uE008", Enter: "\uE007", Escape: "\uE00C" };

Object.assign(WebDriver.prototype, {
  async find(css) {
    const v = await this.call("POST", this.s("/element"), { using: "css selector", value: css });
    return v[ELEMENT];
  },
  async findAll(css) {
    const v = await this.call("POST", this.s("/elements"), { using: "css selector", value: css });
    return v.map((e) => e[ELEMENT]);
  },
  click(id) {
    return this.call("POST", this.s(`/element/${id}/click`), {});
  },
  text(id) {
    return this.call("GET", this.s(`/element/${id}/text`));
  },
  type(id, text) {
    return this.call("POST", this.s(`/element/${id}/value`), { text });
  },
  rect(id) {
    return this.call("GET", this.s(`/element/${id}/rect`));
  },
  actions(actions) {
    return this.call("POST", this.s("/actions"), { actions });
  },
  releaseActions() {
    return this.call("DELETE", this.s("/actions"));
  },
  // Presses `key` while the modifiers are held, as a user does.
  async chord(modifiers, key) {
    const down = modifiers.map((m) => ({ type: "keyDown", value: m }));
    const up = [...modifiers].reverse().map((m) => ({ type: "keyUp", value: m }));
    await this.actions([{ type: "key", id: "keyboard", actions: [...down, { type: "keyDown", value: key }, { type: "keyUp", value: key }, ...up] }]);
  },
  // Clicks the element with the modifiers held.
  async clickWith(modifiers, id) {
    const pause = { type: "pause", duration: 0 };
    const keys = [...modifiers.map((m) => ({ type: "keyDown", value: m })), pause, pause, pause, ...modifiers.map((m) => ({ type: "keyUp", value: m }))];
    const pointer = [...modifiers.map(() => pause), { type: "pointerMove", origin: { [ELEMENT]: id }, x: 0, y: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }, ...modifiers.map(() => pause)];
    await this.actions([
      { type: "key", id: "keyboard", actions: keys },
      { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: pointer },
    ]);
  },
  // Presses on the element, moves by (dx, dy) and lets go.
  async drag(id, dx, dy) {
    await this.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: { [ELEMENT]: id }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin: "pointer", x: Math.round(dx / 2), y: dy, duration: 100 },
          { type: "pointerMove", origin: "pointer", x: dx - Math.round(dx / 2), y: 0, duration: 100 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
  },
});

Object.assign(WebDriver.prototype, {
  clear(id) {
    return this.call("POST", this.s(`/element/${id}/clear`), {});
  },
});

// The consent answer the checks start from, so the start-up consent dialog stays away; a
// check of the consent questions sets QUORVANE_E2E_ASK_CONSENT=1 and writes its own settings.
export const ANSWERED_CONSENT = { telemetryConsent: true, telemetryConsentVersion: 3 };

export function answerConsent(env) {
  if (env.QUORVANE_E2E_ASK_CONSENT === "1" || !env.XDG_DATA_HOME) return;
  const dir = join(env.XDG_DATA_HOME, "com.quorvane.desktop");
  const file = join(dir, "settings.json");
  if (existsSync(file)) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(file, JSON.stringify(ANSWERED_CONSENT));
}

// Starts WebKitWebDriver, which starts the program with `env`; answers the driver, the PIDs and
// a stop that ends them all by PID.
export async function launchProgram(bin, env, onOutput = () => {}) {
  answerConsent(env);
  const port = await freePort();
  const driverProc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env: { ...env, QUORVANE_AUTOMATION: "1" }, stdio: ["ignore", "pipe", "pipe"] });
  driverProc.stdout.on("data", onOutput);
  driverProc.stderr.on("data", onOutput);
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  await waitFor(() => driver.status().then((s) => s.ready !== false), { what: "WebKitWebDriver" });
  await driver.newSession({ "webkitgtk:browserOptions": { binary: bin, args: [] } });
  const programPid = childrenOf(driverProc.pid).find((pid) => isAlive(pid));
  await driver.setTimeouts({ script: 20000 });
  const stop = async () => {
    try {
      if (driver.session) await Promise.race([driver.deleteSession(), sleep(5000)]);
    } catch {}
    const pids = [programPid, ...childrenOf(driverProc.pid)].filter(Boolean);
    for (const pid of pids) killPid(pid);
    killPid(driverProc.pid);
    await sleep(300);
    for (const pid of [...pids, driverProc.pid]) if (isAlive(pid)) killPid(pid, "SIGKILL");
    await waitFor(() => !pids.some(isAlive), { what: "the program to end", timeout: 10000 }).catch(() => {});
  };
  return { driver, driverProc, programPid, stop };
}

// The program under Xvfb on a "local:" connection to a fresh tessaloy-serve that holds one
// table, made and filled by the AWS CLI, and that table open in the main window with its first
// scan shown. `keys` are [name, type] pairs, the partition key first and the sort key second
// when there is one; `items` are attribute-value maps. With `recordRequests` the program talks
// to the server through a loopback proxy whose `requests` lists the operations it received.
// On failure, and from `stop`, everything started here ends by PID and the program's output
// is kept in `outFile`.
export async function launchOnTable({ bin, table, keys, items, outFile, size = { width: 1400, height: 900 }, recordRequests = false, scanLimit }) {
  let log = "";
  const pids = [];
  let program, proxy;
  const stop = async () => {
    if (program) await program.stop();
    proxy?.close();
    for (const pid of pids) killPid(pid);
    if (outFile) {
      mkdirSync(dirname(outFile), { recursive: true });
      writeFileSync(outFile, log);
    }
  };
  try {
    const { proc, endpoint } = await startPeer("tessaloy-serve");
    pids.push(proc.pid);
    const definitions = keys.map(([name, type]) => `AttributeName=${name},AttributeType=${type}`);
    const schema = keys.map(([name], i) => `AttributeName=${name},KeyType=${i === 0 ? "HASH" : "RANGE"}`);
    aws(endpoint, ["create-table", "--table-name", table, "--billing-mode", "PAY_PER_REQUEST", "--attribute-definitions", ...definitions, "--key-schema", ...schema]);
    for (let i = 0; i < items.length; i += 25) {
      aws(endpoint, ["batch-write-item", "--request-items", JSON.stringify({ [table]: items.slice(i, i + 25).map((Item) => ({ PutRequest: { Item } })) })]);
    }
    if (recordRequests) proxy = await recordingProxy(endpoint);
    const profile = `local:${proxy ? proxy.endpoint : endpoint}`;
    const xvfb = await startXvfb();
    pids.push(xvfb.pid);
    const home = programHome(xvfb.display, { awsProfile: profile, scanLimit });
    program = await launchProgram(bin, home.env, (d) => (log += d));
    const driver = program.driver;
    await driver.call("POST", driver.s("/window/rect"), size).catch(() => {});
    const row = `[data-table-row="${table}"]`;
    await waitFor(() => driver.execute("return document.querySelector(arguments[0]) !== null", [row]), { what: "the tables list" });
    await driver.click(await driver.find(row));
    await waitFor(
      () => driver.execute("return document.querySelector('[data-testid=footer-returned]')?.textContent === arguments[0] && document.querySelector('[data-testid=grid-row]') !== null", [`${items.length} returned`]),
      { what: `${items.length} returned`, timeout: 30000 },
    );
    return { driver, endpoint, profile, dataDir: home.dataDir, requests: proxy?.requests ?? null, output: () => log, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Saves a screenshot once the window has painted something (an empty page compresses to a few
// kilobytes).
export async function saveScreenshot(driver, file) {
  const png = await waitFor(async () => {
    const bytes = Buffer.from(await driver.screenshot(), "base64");
    return bytes.length > 12000 ? bytes : null;
  }, { what: `a painted ${file}`, timeout: 15000, interval: 250 });
  writeFileSync(file, png);
  return file;
}
