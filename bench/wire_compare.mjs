// Load script: the same DynamoDB JSON 1.0 workload against any endpoint, to compare
// tessaloy-serve with other DynamoDB-compatible servers on one machine.
//
//   node bench/wire_compare.mjs http://127.0.0.1:PORT [items] [concurrency]
//
// Creates a fresh table (partition key pk, sort key sk), then runs, each on `concurrency`
// keep-alive connections sending back to back: PutItem of `items` items of about 200 bytes
// in 10 partitions, GetItem of every item, Query of one 100-item page per request, and a
// full Scan paged by LastEvaluatedKey. Prints requests/s and p50/p99 latency per phase.
// Requests carry a well-formed but unverified signature, as local servers accept.
import http from "node:http";

const [endpoint, itemsArg, concArg] = process.argv.slice(2);
if (!endpoint) {
  console.error("usage: node bench/wire_compare.mjs http://127.0.0.1:PORT [items] [concurrency]");
  process.exit(2);
}
const items = Number(itemsArg ?? 10000);
const concurrency = Number(concArg ?? 16);
const url = new URL(endpoint);
const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });
const table = `bench_${Date.now()}`;

function call(target, body) {
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname, port: url.port, method: "POST", path: "/", agent,
      headers: {
        "Content-Type": "application/x-amz-json-1.0",
        "X-Amz-Target": `DynamoDB_20120810.${target}`,
        "X-Amz-Date": "20240101T000000Z",
        Authorization: "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, " +
          "SignedHeaders=host;x-amz-date, Signature=0",
        "Content-Length": Buffer.byteLength(data),
      },
    }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString();
        if (res.statusCode !== 200) reject(new Error(`${target}: ${res.statusCode} ${text}`));
        else resolve(JSON.parse(text));
      });
    });
    req.on("error", reject);
    req.end(data);
  });
}

const key = (i) => ({ pk: { S: `p${i % 10}` }, sk: { N: String(i) } });
const item = (i) => ({ ...key(i), payload: { S: "x".repeat(160) }, n: { N: String(i * 7) } });

async function phase(name, count, request) {
  const latencies = new Array(count);
  let next = 0;
  const started = process.hrtime.bigint();
  async function worker() {
    for (let i = next++; i < count; i = next++) {
      const t0 = process.hrtime.bigint();
      await request(i);
      latencies[i] = Number(process.hrtime.bigint() - t0) / 1e3;
    }
  }
  await Promise.all(Array.from({ length: concurrency }, worker));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(count - 1, Math.floor(q * count))].toFixed(0);
  console.log(`${name.padEnd(8)} ${String(count).padStart(6)} req  ${(count / seconds).toFixed(0).padStart(7)} req/s` +
    `  p50 ${at(0.5)} us  p99 ${at(0.99)} us`);
}

await call("CreateTable", {
  TableName: table, BillingMode: "PAY_PER_REQUEST",
  KeySchema: [{ AttributeName: "pk", KeyType: "HASH" }, { AttributeName: "sk", KeyType: "RANGE" }],
  AttributeDefinitions: [{ AttributeName: "pk", AttributeType: "S" }, { AttributeName: "sk", AttributeType: "N" }],
});
for (;;) {
  const d = await call("DescribeTable", { TableName: table });
  if (d.Table.TableStatus === "ACTIVE") break;
  await new Promise((r) => setTimeout(r, 50));
}
console.log(`${endpoint}  items=${items}  concurrency=${concurrency}`);
await phase("PutItem", items, (i) => call("PutItem", { TableName: table, Item: item(i) }));
await phase("GetItem", items, (i) => call("GetItem", { TableName: table, Key: key(i) }));
await phase("Query", Math.max(100, items / 10), (i) => call("Query", {
  TableName: table, KeyConditionExpression: "pk = :p", Limit: 100,
  ExpressionAttributeValues: { ":p": { S: `p${i % 10}` } },
}));
{
  const t0 = process.hrtime.bigint();
  let pages = 0, seen = 0, start;
  do {
    const page = await call("Scan", { TableName: table, ...(start ? { ExclusiveStartKey: start } : {}) });
    pages++;
    seen += page.Count;
    start = page.LastEvaluatedKey;
  } while (start);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(`Scan     ${seen} items in ${pages} pages, ${ms.toFixed(0)} ms`);
}
await call("DeleteTable", { TableName: table });
agent.destroy();
