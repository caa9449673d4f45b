// The MCP SDK's own client against a running assistant endpoint with the stub tools:
//   node sdk_client.mjs <url> <token> [<sdk package>]
// connects, lists and calls the tools, pings, ends the session and checks that the ended
// session is refused. The package is the current SDK unless named ("mcp-sdk-1-17": the 1.17
// client that older assistants ship, which asks for revision 2025-06-18). Prints one JSON
// line of what it saw; exit status 0 when all held.
const [url, token, sdk = "@modelcontextprotocol/sdk"] = process.argv.slice(2);
const { Client } = await import(`${sdk}/client/index.js`);
const { StreamableHTTPClientTransport } = await import(`${sdk}/client/streamableHttp.js`);
const headers = { Authorization: `Bearer ${token}` };
const seen = {};
const fail = (what) => {
  console.log(JSON.stringify({ ...seen, failed: what }));
  process.exit(1);
};

const client = new Client({ name: "quorvane-sdk-check", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
await client.connect(transport);
seen.sessionId = transport.sessionId;
seen.protocolVersion = transport.protocolVersion;
seen.capabilities = client.getServerCapabilities();
if (!seen.sessionId) fail("no session id");

const listed = await client.listTools();
seen.tools = listed.tools.map((t) => t.name);
if (seen.tools.join(",") !== "echo,slow") fail("tool list");

const called = await client.callTool({ name: "echo", arguments: { hello: "world" } });
seen.echo = called.content?.[0]?.text;
if (seen.echo !== '{"hello":"world"}') fail("echo");

const slow = await client.callTool({ name: "slow", arguments: { ms: 200 } });
if (slow.content?.[0]?.text !== '{"ms":200}') fail("slow");

try {
  await client.callTool({ name: "missing", arguments: {} });
  fail("missing tool answered");
} catch (e) {
  seen.missing = { code: e.code, message: e.message };
  if (e.code !== -32602) fail("missing tool code");
}

seen.ping = await client.ping();
if (JSON.stringify(seen.ping) !== "{}") fail("ping");

await transport.terminateSession();
const after = await fetch(url, {
  method: "POST",
  headers: { ...headers, "content-type": "application/json", accept: "application/json, text/event-stream",
    "mcp-session-id": seen.sessionId },
  body: JSON.stringify({ jsonrpc: "2.0", id: 99, method: "ping" }),
});
seen.afterTerminate = after.status;
if (after.status !== 404) fail("ended session answered");
await client.close();
console.log(JSON.stringify(seen));
// Idle keep-alive sockets of fetch would hold the process a few seconds longer.
process.exit(0);
