// Mapped-column detection of the table view over 100,000 rows: the columns a map function adds
// or changes, found by pairing every mapped row with the row it came from. Three maps: one
// that adds fullName and rewrites status (the pass stops comparing once both are found), one
// that changes nothing (every column of every pair is compared, the slowest case), and the same
// without key columns (rows pair by position). Prints the median and the slowest of the runs.
//
//   node bench/mapped_columns_bench.mjs [rows] [runs]
import { importFrontendModule } from "./frontend_module.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
const RUNS = Number(process.argv[3] ?? 7);

// The module as the page runs it, bundled on the fly with the front end's own bundler.
const { detectMappedColumns, nextMappedState } = await importFrontendModule("table/mappedColumns.ts");

const unmapped = Array.from({ length: ROWS }, (_, i) => ({
  pk: `user${i % 977}`,
  sk: i,
  first: `First${i}`,
  last: `Last${i % 311}`,
  email: `person${i}@example.com`,
  status: i % 3 ? "active" : "inactive",
  updatedAt: new Date(1.7e12 + i * 1000).toISOString(),
  tags: ["a", "b", String(i % 13)],
  address: { city: `City${i % 50}`, zip: String(10000 + (i % 900)) },
}));
const names = Object.keys(unmapped[0]);
const maps = {
  "adds fullName, rewrites status": unmapped.map((r) => ({ ...r, fullName: `${r.first} ${r.last}`, status: r.status.toUpperCase() })),
  "changes nothing": unmapped.map((r) => ({ ...r, tags: [...r.tags], address: { ...r.address } })),
};

const time = (fn) => {
  const ms = [];
  let out;
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    out = fn();
    ms.push(performance.now() - t);
  }
  ms.sort((a, b) => a - b);
  return { out, median: ms[Math.floor(ms.length / 2)], worst: ms[ms.length - 1] };
};

console.log(`mapped-column detection over ${ROWS} rows, ${RUNS} runs each`);
for (const [label, mapped] of Object.entries(maps)) {
  for (const keys of [["pk", "sk"], []]) {
    const r = time(() => detectMappedColumns(mapped, unmapped, keys, names));
    console.log(`  ${label}, ${keys.length ? "paired by key" : "paired by position"}: median ${r.median.toFixed(1)} ms, slowest ${r.worst.toFixed(1)} ms -> [${r.out.join(", ")}]`);
  }
}
const prev = { mapped: ["fullName", "status"], visible: ["fullName"] };
const r = time(() => nextMappedState(prev, ["fullName", "status", "zip"]));
console.log(`  next visible lists: median ${(r.median * 1000).toFixed(1)} µs -> visible [${r.out.visible.join(", ")}]`);
