// The assistant tool server in the real program under Xvfb: store.json seeded with a
// record that asks for a start at launch, the program started through WebKitWebDriver, the
// MCP SDK's client connecting with the token the program made, and get_mcp_status invoked
// from the page showing the server running. The token rests in the token file (mode 600),
// never in store.json.
//
//   QUORVANE_BIN=build/bin/quorvane node --test tests/e2e/mcp_server.e2e.mjs
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, killPid, launchProgram, startXvfb, tempHome, waitFor } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.env.QUORVANE_BIN ?? "build/bin/quorvane");
const OUT = resolve(process.env.QUORVANE_E2E_OUT ?? "build/e2e");
const mcpPeers = join(here, "../mcp/package.json");

let xvfb;
let program;
let driver;
let env;
let port;
let log = "";
const dataDir = () => join(env.XDG_DATA_HOME, "com.quorvane.desktop");
const readJson = (name) => JSON.parse(readFileSync(join(dataDir(), name), "utf8"));
const command = (cmd, args = {}) =>
  driver.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__QUORVANE_INTERNALS__.post({ kind: "command", cmd, args, channels: [] }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    [cmd, args],
  );

before(async () => {
  mkdirSync(OUT, { recursive: true });
  xvfb = await startXvfb();
  const home = tempHome();
  env = { ...process.env, ...home.env, DISPLAY: xvfb.display };
  for (const k of ["DBUS_SESSION_BUS_ADDRESS", "AWS_PROFILE", "DYNAMODB_LOCAL_ENDPOINT", "LOCAL_DYNAMO"]) delete env[k];
  mkdirSync(home.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  mkdirSync(dataDir(), { recursive: true });
  port = await freePort();
  writeFileSync(
    join(dataDir(), "store.json"),
    JSON.stringify({ mcpServer: { enabled: false, token: "", maxItems: 25, maxBytes: null, port, startMcpAtBoot: true } }),
  );
  program = await launchProgram(BIN, env, (d) => (log += d));
  driver = program.driver;
  await waitFor(() => driver.execute("return !!window.__QUORVANE_INTERNALS__"), { what: "the page's bridge" });
});

after(async () => {
  if (program) await program.stop();
  if (xvfb) killPid(xvfb.pid);
  writeFileSync(join(OUT, "mcp-server-output.txt"), log);
});

describe("assistant tool server started at launch", () => {
  let status;

  it("get_mcp_status from the page shows it running on the stored port", async () => {
    status = await waitFor(async () => {
      const r = await command("get_mcp_status");
      return r.ok && r.v.running ? r.v : null;
    }, { what: "the tool server running" });
    // WebDriver hands the page's object back with its own member order; the reply's order is
    // checked natively.
    assert.deepEqual(Object.keys(status).sort(), ["configuredPort", "maxBytes", "maxItems", "port", "running", "startMcpAtBoot", "token", "url"]);
    assert.equal(status.port, port);
    assert.equal(status.url, `http://127.0.0.1:${port}/mcp`);
    assert.match(status.token, /^[0-9a-f]{64}$/);
    assert.equal(status.maxItems, 25);
    assert.equal(status.maxBytes, 262144);
    assert.equal(status.configuredPort, port);
    assert.equal(status.startMcpAtBoot, true);
  });

  it("saved the record as enabled, with the token in its own file only", async () => {
    const rec = await waitFor(() => {
      const r = readJson("store.json").mcpServer;
      return r.enabled ? r : null;
    }, { what: "the record saved as enabled" });
    assert.equal(rec.token, "");
    const file = join(dataDir(), "mcp_token");
    assert.equal(readFileSync(file, "utf8"), status.token);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(log.includes(status.token), false);
  });

  it("the MCP SDK's client connects with that token", async (t) => {
    if (!existsSync(join(here, "../mcp/node_modules/@modelcontextprotocol/sdk"))) return t.skip("npm ci in tests/mcp");
    const req = createRequire(mcpPeers);
    const { Client } = await import(req.resolve("@modelcontextprotocol/sdk/client/index.js"));
    const { StreamableHTTPClientTransport } = await import(req.resolve("@modelcontextprotocol/sdk/client/streamableHttp.js"));
    const client = new Client({ name: "quorvane-e2e", version: "1.0.0" });
    const transport = new StreamableHTTPClientTransport(new URL(status.url), {
      requestInit: { headers: { Authorization: `Bearer ${status.token}` } },
    });
    await client.connect(transport);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.ok(Array.isArray((await client.listTools()).tools));
    assert.deepEqual(await client.ping(), {});
    await transport.terminateSession();
    await client.close();
    const refused = await fetch(status.url, { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    assert.equal(refused.status, 401);
  });

  it("disable_mcp_server from the page cuts assistants off at once", async () => {
    const r = await command("disable_mcp_server");
    assert.equal(r.ok, true, r.e);
    assert.equal(r.v.running, false);
    assert.equal(r.v.token, null);
    await assert.rejects(fetch(status.url, { method: "POST", body: "{}" }));
  });
});
