// An MCP client of SDK 1.17 (as older assistants ship it) against a running assistant
// endpoint with the stub tools:
//   node old_sdk_client.mjs <url> <token>
// connects (the SDK asks for its own latest revision, 2025-06-18), lists the tools and calls
// one. Prints one JSON line of what it saw; exit status 0 when all held.
import { Client } from "mcp-sdk-1-17/client/index.js";
import { StreamableHTTPClientTransport } from "mcp-sdk-1-17/client/streamableHttp.js";

const [url, token] = process.argv.slice(2);
const headers = { Authorization: `Bearer ${token}` };
const seen = {};
const fail = (what) => {
  console.log(JSON.stringify({ ...seen, failed: what }));
  process.exit(1);
};

const client = new Client({ name: "quorvane-old-sdk-check", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
await client.connect(transport);
seen.protocolVersion = transport.protocolVersion;
const listed = await client.listTools();
seen.tools = listed.tools.map((t) => t.name);
if (seen.tools.join(",") !== "echo,slow") fail("tool list");
const called = await client.callTool({ name: "echo", arguments: { old: true } });
seen.echo = called.content?.[0]?.text;
if (seen.echo !== '{"old":true}') fail("echo");
await client.close();
console.log(JSON.stringify(seen));
process.exit(0);
