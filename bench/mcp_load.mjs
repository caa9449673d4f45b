// Load on the assistant endpoint: several MCP sessions (four unless told) (the SDK's client) calling `query` on a
// local database as fast as they can for a while. Prints calls per second and the 50th and
// 99th percentile call times.
//
//   node bench/mcp_load.mjs <url> <token> <source> <table> [seconds] [sessions]
//
// The table must have a string partition key "pk" holding items under "a"; bench
// mcp_load_bench starts an endpoint with such a table and runs this script against it.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../tests/mcp/package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

const [url, token, source, table, secondsArg, sessionsArg] = process.argv.slice(2);
const seconds = Number(secondsArg ?? 5);
const sessions = Number(sessionsArg ?? 4);
const headers = { Authorization: `Bearer ${token}` };
const args = { source, table, keyConditionExpression: "pk = :p", expressionAttributeValues: { ":p": "a" }, maxItems: 10 };

async function session() {
  const client = new Client({ name: "quorvane-load", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  await client.listTools();  // the client checks results against the listed output schemas
  return client;
}

const clients = await Promise.all(Array.from({ length: sessions }, session));
const times = [];
const end = performance.now() + seconds * 1000;
await Promise.all(
  clients.map(async (client) => {
    while (performance.now() < end) {
      const t0 = performance.now();
      const r = await client.callTool({ name: "query", arguments: args });
      if (r.isError || r.structuredContent.count === 0) throw new Error("query failed: " + JSON.stringify(r));
      times.push(performance.now() - t0);
    }
  }),
);
await Promise.all(clients.map((c) => c.close()));
times.sort((a, b) => a - b);
const pct = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))];
console.log(
  JSON.stringify({ sessions, seconds, calls: times.length, callsPerSecond: Math.round(times.length / seconds),
    p50ms: +pct(50).toFixed(2), p99ms: +pct(99).toFixed(2) }),
);
process.exit(0);
