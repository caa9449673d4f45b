// The MCP SDK's own client against the assistant endpoint with the real tools:
//   node tools_client.mjs <url> <token> <expected-tools.json> <source> [<read-only source>]
// lists the tools and compares them with the expected file (names, descriptions, both
// schemas), then calls a run of tools on <source>, a read-write local database holding an
// empty table "Tab" (partition key "pk" string, sort key "sk" number), and a put on the
// read-only source's table "Tab" when one is named. The SDK checks every
// structured result against the tool's output schema. Prints one JSON line of what it saw;
// exit status 0 when everything held.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, expectedFile, source, readOnlySource] = process.argv.slice(2);
const headers = { Authorization: `Bearer ${token}` };
const seen = {};
const fail = (what, detail) => {
  console.log(JSON.stringify({ ...seen, failed: what, detail }));
  process.exit(1);
};

const client = new Client({ name: "quorvane-tools-check", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
await client.connect(transport);
seen.serverInfo = client.getServerVersion();

const listed = await client.listTools();
// Without the expected file the listing is written there for review, and the check fails.
if (!existsSync(expectedFile)) {
  writeFileSync(expectedFile, JSON.stringify({ tools: listed.tools }, null, 2) + "\n");
  fail("expected file written for review");
}
const expected = JSON.parse(readFileSync(expectedFile, "utf8"));
if (!isDeepStrictEqual(listed.tools, expected.tools)) fail("tool list differs", listed.tools);
if (listed.nextCursor !== undefined) fail("cursor");
seen.tools = listed.tools.length;

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) fail(`${name} flagged an error`, result);
  if (result.content.length !== 1 || result.content[0].type !== "text") fail(`${name} content`, result);
  if (!isDeepStrictEqual(JSON.parse(result.content[0].text), result.structuredContent)) fail(`${name} text`, result);
  return result.structuredContent;
};

const t = { source, table: "Tab" };
const key = { pk: "a", sk: 1 };
await call("server_info", {});
const sources = await call("list_sources", {});
seen.sources = sources.sources.map((s) => s.id);
await call("get_source_context", { source });
await call("list_tables", { source });
await call("describe_table", t);
const none = await call("get_item", { ...t, key });
if ("item" in none) fail("get_item found an item");
await call("put_item", { ...t, item: { ...key, v: "x" } });
await call("update_item", { ...t, key, updateExpression: "SET v = :v", expressionAttributeValues: { ":v": "y" } });
const got = await call("get_item", { ...t, key });
if (got.item?.v !== "y") fail("get_item after update", got);
const ops = Array.from({ length: 30 }, (_, i) => ({ operation: "put", item: { pk: "b", sk: i } }));
const batch = await call("batch_write_item", { ...t, operations: ops });
if (batch.processedCount !== 30) fail("batch write", batch);
const page = await call("query", { ...t, keyConditionExpression: "pk = :p", expressionAttributeValues: { ":p": "b" },
  maxItems: 10 });
if (page.count !== 10 || !page.truncated || !page.lastEvaluatedKey) fail("query page", page);
const scanned = await call("scan", { ...t });
seen.scanned = scanned.count;
await call("batch_get_item", { ...t, keys: [key, { pk: "b", sk: 3 }] });
// 150 items read to the end by passing each lastEvaluatedKey back, as a table scan and over
// the index: nothing lost, nothing repeated, whatever cap cut the pages.
const many = Array.from({ length: 150 }, (_, i) => ({ operation: "put", item: { pk: "p", sk: i, g: "x" } }));
for (let i = 0; i < many.length; i += 50) await call("batch_write_item", { ...t, operations: many.slice(i, i + 50) });
const pageToEnd = async (name, args) => {
  const sks = [];
  let pages = 0;
  for (let start; ; ) {
    const out = await call(name, start ? { ...args, exclusiveStartKey: start } : args);
    pages += 1;
    for (const item of out.items) if (item.pk === "p") sks.push(item.sk);
    if (!out.lastEvaluatedKey) {
      if (out.truncated) fail(`${name} cut a page without a key`, out);
      break;
    }
    start = out.lastEvaluatedKey;
  }
  const unique = new Set(sks);
  if (sks.length !== 150 || unique.size !== 150) fail(`${name} paged ${sks.length} items, ${unique.size} distinct`);
  return pages;
};
seen.scanPages = await pageToEnd("scan", { ...t, filterExpression: "pk = :p", expressionAttributeValues: { ":p": "p" } });
seen.indexPages = await pageToEnd("query", { ...t, index: "byG", keyConditionExpression: "g = :g",
  expressionAttributeValues: { ":g": "x" } });
await call("delete_item", { ...t, key });
// A failure while the tool runs is a result the model reads, flagged as an error.
const failed = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError !== true || result.content.length !== 1 || result.content[0].type !== "text") {
    fail(`${name} did not fail as a result`, result);
  }
  return result.content[0].text;
};
seen.hidden = await failed("describe_table", { source, table: "Hidden" });
if (readOnlySource) seen.readOnly = await failed("put_item", { source: readOnlySource, table: "Tab", item: key });
// Unknown tools and arguments outside the schema stay protocol errors.
try {
  await client.callTool({ name: "no_such_tool", arguments: {} });
  fail("unknown tool answered");
} catch (e) {
  seen.unknownTool = e.code;
  if (e.code !== -32602) fail("unknown tool code");
}
await client.close();
console.log(JSON.stringify(seen));
process.exit(0);
