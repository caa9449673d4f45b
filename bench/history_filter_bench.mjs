// The history drawer's search over 10,000 entries: each search text is filtered and grouped
// as the drawer does 200 ms after the last keystroke. Prints the median and the slowest of
// repeated runs per text; the drawer stays responsive while both stay well under a frame.
//
//   node bench/history_filter_bench.mjs [entries]
import { importFrontendModule } from "./frontend_module.mjs";

const ENTRIES = Number(process.argv[2] ?? 10000);
const RUNS = 30;

// The drawer's own code, bundled for Node from the front end's sources.
const { filterHistory, groupHistoryEntries } = await importFrontendModule("table/history.ts");

const types = ["query", "queryIndex", "scan", "put", "update", "delete", "batchWrite", "getItem"];
const entries = Array.from({ length: ENTRIES }, (_, i) => {
  const type = types[i % types.length];
  const read = ["query", "queryIndex", "scan", "getItem"].includes(type);
  const key = type.startsWith("query");
  return {
    id: `e${i}`,
    timestamp: 1_760_000_000_000 - i * 1000,
    profile: "local:http://127.0.0.1:8000",
    tableName: `orders-${i % 40}`,
    operationType: type,
    isRead: read,
    durationMs: 5 + (i % 50),
    consumedRcu: read ? 0.5 : null,
    consumedWcu: read ? null : 1,
    itemCount: 10,
    scannedCount: 10,
    replayParams: key
      ? {
          indexName: type === "queryIndex" ? `gsi-${i % 3}` : null,
          keyConditionExpression: "#pk = :pk AND begins_with(#sk, :sk)",
          expressionAttributeNames: { "#pk": "customerId", "#sk": "orderDate" },
          expressionAttributeValues: { ":pk": `customer-${i % 500}`, ":sk": "2024-" },
          limit: 100,
        }
      : null,
  };
});

const texts = ["", "q", "qi", "orders-3", "customer-42", "zzzz"];
for (const text of texts) {
  const times = [];
  let groups = 0;
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    groups = groupHistoryEntries(filterHistory(entries, text)).length;
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  console.log(`${JSON.stringify(text).padEnd(14)} ${String(groups).padStart(6)} cards  median ${times[RUNS >> 1].toFixed(2)} ms  max ${times[RUNS - 1].toFixed(2)} ms`);
}
