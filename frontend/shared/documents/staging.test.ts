import { describe, expect, it } from "vitest";
import { parseJson } from "../json";
import { addedExcludingMessage, diffDocuments, extractKeyValues, findDateFormatChanges, formatDiffValue, markMappedChanges, validateDocumentKeys, withExclusions } from "./staging";

describe("diffDocuments", () => {
  it("lists additions, removals and modifications in the order of the members", () => {
    const d = diffDocuments({ a: 1, b: { c: 1 }, l: [1] }, { a: 2, b: { c: 1, d: 2 }, l: [1, 2], z: 0 });
    expect(d.added.map((e) => e.path)).toEqual(["z", "b.d"]);
    expect(d.removed).toEqual([]);
    expect(d.modified.map((e) => [e.path, e.oldValue, e.newValue])).toEqual([
      ["a", 1, 2],
      ["l", [1], [1, 2]],
    ]);
    expect(d.hasChanges).toBe(true);
  });
  it("sees no change in reordered members or equal exact numbers", () => {
    const n = "12345678901234567890123";
    expect(diffDocuments(parseJson(`{"a":1,"b":${n}}`), parseJson(`{"b":${n},"a":1}`)).hasChanges).toBe(false);
    expect(diffDocuments({ a: { x: 1 } }, { b: 1 }).removed.map((e) => e.path)).toEqual(["a"]);
  });
  it("marks changes of mapped top-level members", () => {
    const d = markMappedChanges(diffDocuments({ m: { x: 1 }, k: 1 }, { m: { x: 2 }, k: 2, mm: 1 }), new Set(["m"]));
    expect([...d.added, ...d.modified].map((e) => [e.path, e.isMapped])).toEqual([
      ["mm", false],
      ["m.x", true],
      ["k", false],
    ]);
  });
});

describe("findDateFormatChanges", () => {
  const base = { d: "2024-01-15", nested: { list: ["2024-01-15T10:00:00Z"] } };
  it.each([
    ["same kind", "2024-01-16", []],
    ["US date", "01/16/2024", [["ISO 8601 date only", "US date (MM/DD/YYYY)"]]],
    ["not a date", "tomorrow", [["ISO 8601 date only", null]]],
  ])("%s", (_, d, changes) => {
    const found = findDateFormatChanges(base, { ...base, d });
    expect(found.map((c) => [c.originalFormat === "iso-date-only" ? "ISO 8601 date only" : c.originalFormat, c.newFormat === "us-slash" ? "US date (MM/DD/YYYY)" : c.newFormat])).toEqual(changes);
  });
  it("follows list positions and passes over numbers", () => {
    expect(findDateFormatChanges(base, { d: 5, nested: { list: ["15.01.2024"] } }).map((c) => [c.path, c.newFormat])).toEqual([["nested.list[0]", "eu-dot"]]);
  });
});

describe("keys", () => {
  const info = { keySchema: [{ attributeName: "pk", keyType: "HASH" as const }, { attributeName: "sk", keyType: "RANGE" as const }] };
  it.each([
    ['{"pk": "a", "sk": 1}', null],
    ['{"pk": "a" /* c */}', /^Invalid JSON: /],
    ['{"pk": "a",}', /^Invalid JSON: /],
    ["[1]", /^Missing required key field: pk$/],
    ['{"pk": null}', /^Missing required key field: pk$/],
    ['{"pk": "a"}', /^Missing required key field: sk$/],
    ["null", /^Validation error: /],
  ])("%s", (text, expected) => {
    const got = validateDocumentKeys(text, info);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatch(expected);
  });
  it("gives key values as text", () => {
    expect(extractKeyValues({ pk: 5, sk: parseJson("12345678901234567890123") }, info)).toEqual({ ok: true, value: { partitionKey: "5", sortKey: "12345678901234567890123" } });
    expect(extractKeyValues({ pk: "a" }, info)).toEqual({ ok: true, value: { partitionKey: "a", sortKey: null } });
    expect(extractKeyValues({ sk: 1 }, info)).toEqual({ ok: false, error: "Partition key value not found in item" });
    expect(extractKeyValues({ pk: 1 }, { keySchema: [] })).toEqual({ ok: false, error: "Table schema has no key schema defined" });
  });
});

describe("formatDiffValue", () => {
  it.each<[unknown, string]>([
    [undefined, "undefined"],
    [null, "null"],
    ["hi", '"hi"'],
    ["x".repeat(100), '"' + "x".repeat(79) + "..."],
    [12, "12"],
    [false, "false"],
    [parseJson("12345678901234567890123"), "12345678901234567890123"],
    [{ a: 1 }, '{\n  "a": 1\n}'],
  ])("%j", (v, text) => expect(formatDiffValue(v)).toBe(text));
});

describe("exclusions", () => {
  it("puts back stored values and drops members the stored item lacks", () => {
    const doc = { pk: "a", m: "mapped", n: { x: 2, y: 3 }, only: 1 };
    const stored = { pk: "a", m: "stored", n: { x: 1 } };
    expect(withExclusions(doc, stored, ["m", "n.y", "only"])).toEqual({ pk: "a", m: "stored", n: { x: 2 } });
    expect(doc.n).toEqual({ x: 2, y: 3 });
  });
  it.each([
    [0, "Saved as pending change"],
    [1, "Saved as pending change (1 mapped field excluded)"],
    [2, "Saved as pending change (2 mapped fields excluded)"],
  ])("message for %i excluded", (n, text) => expect(addedExcludingMessage(n)).toBe(text));
});
