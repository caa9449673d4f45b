// Validation while typing in a 400 KB item, as the document editor runs it: the key and mapped
// marks are recomputed on every keystroke (a search for top-level member names), the syntax
// and type check once typing pauses (a parse of the whole text and a walk against the stored
// item). Bundles the editor's own module for Node and times it there.
//
//   node bench/editor_validation_bench.mjs [kilobytes]
import { importFrontendModule } from "./frontend_module.mjs";

const KB = Number(process.argv[2] ?? 400);

const m = await importFrontendModule("editor/editorModel.ts");

// An order-like item: key attributes, a few top-level members and a long list of line items
// whose members reuse the key names, so the name search meets many nested matches.
const item = { pk: "customer#42", sk: "order#2024-01-15", status: "open", total: 1234.5, lines: [] };
while (JSON.stringify(item, null, 2).length < KB * 1024) {
  const n = item.lines.length;
  item.lines.push({ pk: `line#${n}`, sku: `SKU-${n}`, qty: n % 7, price: n * 1.25, note: `line ${n} of the order`, tags: ["a", "b"] });
}
const text = JSON.stringify(item, null, 2);
const info = { keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }], globalSecondaryIndexes: [{ indexName: "byStatus", keySchema: [{ attributeName: "status", keyType: "HASH" }] }], localSecondaryIndexes: [] };
const indexed = m.collectIndexedFields(info);

function time(label, runs, fn) {
  for (let i = 0; i < 3; i++) fn(i);
  const t = [];
  for (let i = 0; i < runs; i++) {
    const s = performance.now();
    fn(i);
    t.push(performance.now() - s);
  }
  t.sort((a, b) => a - b);
  const mean = t.reduce((a, b) => a + b, 0) / t.length;
  console.log(`${label.padEnd(46)} mean ${mean.toFixed(2)} ms  p50 ${t[Math.floor(runs / 2)].toFixed(2)} ms  max ${t[runs - 1].toFixed(2)} ms`);
}

// Each keystroke changes one character somewhere in the list.
const edited = (i) => {
  const at = text.indexOf('"qty": ', (i * 7919) % (text.length - 100));
  return at < 0 ? text : text.slice(0, at + 7) + String(i % 10) + text.slice(at + 8);
};

console.log(`item of ${(text.length / 1024).toFixed(0)} KB, ${item.lines.length} list entries`);
time("key marks per keystroke (3 names)", 50, (i) => {
  const t = edited(i);
  const depthAt = m.depthScanner(t);
  for (const name of indexed) m.findTopLevelMember(t, name, depthAt);
});
time("validation pass after a pause (no change)", 30, (i) => m.validateText(edited(i), item));
const changed = text.replace('"qty": 3', '"qty": "3"');
time("validation pass with a type change", 30, () => m.validateText(changed, item));
const broken = text.replace('"status": "open",', '"status": "open",,');
time("validation pass with a syntax error", 30, () => m.validateText(broken, item));
