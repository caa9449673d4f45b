// The overlay of staged changes on result rows: `applyPendingToResults` over 100,000 rows with
// 1,000 staged records (puts and deletes of the shown table and of another), as the table view
// runs it on every change of its results or of the staged list. Prints the median and the
// slowest of the timed runs. The module is bundled with the front end's own bundler.
//
//   node bench/pending_overlay_bench.mjs [rows] [records]
import { importFrontendModule } from "./frontend_module.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const RECORDS = Number(process.argv[3] ?? 1000);
const RUNS = 30;

const mod = await importFrontendModule("shared/pendingDocuments.ts", "neutral");

const info = { keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }] };
const rows = Array.from({ length: ROWS }, (_, i) => ({ pk: `user#${i % 5000}`, sk: i, name: `n${i}`, amount: i * 3, createdAt: "2024-01-15T10:00:00Z" }));
const records = Array.from({ length: RECORDS }, (_, k) => {
  const i = Math.floor((k * ROWS) / RECORDS);
  const table = k % 10 === 9 ? "Other" : "Big";
  const document = { ...rows[i], name: `staged ${k}` };
  return { table_name: table, partition_key: String(rows[i].pk), sort_key: String(rows[i].sk), document, ...(k % 4 === 3 ? { operation: "delete" } : {}) };
});

let replaced = 0;
const times = [];
for (let r = 0; r < RUNS + 5; r++) {
  const t0 = process.hrtime.bigint();
  const out = mod.applyPendingToResults(rows, records, "Big", info);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r >= 5) times.push(ms);
  replaced = out.reduce((n, row, i) => n + (row !== rows[i] ? 1 : 0), 0);
}
times.sort((a, b) => a - b);
console.log(`[pending-overlay] ${ROWS} rows, ${RECORDS} records, ${replaced} rows replaced: median ${times[Math.floor(RUNS / 2)].toFixed(2)} ms, slowest ${times[RUNS - 1].toFixed(2)} ms over ${RUNS} runs`);
