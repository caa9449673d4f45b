import { describe, expect, it } from "vitest";
import { blanksOf, buildKeyCondition, checkKeyValue, fillTemplate, indexKeySchemas, parseTemplate, validateKeyQuery, type IndexKeySchema } from "./keyQuery";

const numKey: IndexKeySchema = { indexName: null, partitionKeyName: "id", sortKeyName: "ts", partitionKeyType: "N", sortKeyType: "N", source: "primary" };
const strKey: IndexKeySchema = { indexName: "byName", partitionKeyName: "pk", sortKeyName: "name", partitionKeyType: "S", sortKeyType: "S", source: "gsi" };
const form = (partitionKeyValue: string, sortKeyValue = "", sortKeyOperator = "begins_with", sortKeyValue2 = "") => ({ partitionKeyValue, sortKeyValue, sortKeyValue2, sortKeyOperator });

describe("key value checks", () => {
  it.each([
    ["9007199254740993", { error: "Partition key 'id': 9007199254740993 is too large to send without losing precision" }],
    ["1.5e3", { value: 1500 }],
    ["3.14159265358979", { value: 3.14159265358979 }],
    ["3.141592653589793", { error: "Partition key 'id': 3.141592653589793 has more digits than can be sent without losing precision" }],
    ["007", { value: 7 }],
    ["12a", { error: "Partition key 'id' is a number; '12a' is not a number" }],
  ])("N %s", (text, want) => {
    const r = checkKeyValue(text, "N", "partition key", "id");
    if ("error" in want) expect(r).toEqual({ ok: false, error: want.error });
    else expect(r).toEqual({ ok: true, value: want.value });
  });

  it("refuses binary keys and passes strings unchanged", () => {
    expect(checkKeyValue("x", "B", "sort key", "b")).toEqual({ ok: false, error: "Sort key 'b' is binary; binary keys aren't supported here" });
    expect(checkKeyValue("007", "S", "sort key", "s")).toEqual({ ok: true, value: "007" });
  });
});

describe("templates", () => {
  it("names blanks, keeps $${ literal and fills values", () => {
    expect(parseTemplate("a${id}-$${x}")).toEqual([{ literal: "a" }, { param: "id" }, { literal: "-${x}" }]);
    expect(blanksOf("${a}${b}", "${a}${c}")).toEqual(["a", "b", "c"]);
    expect(blanksOf("$${id}")).toEqual([]);
    expect(fillTemplate("u${id}", { id: "" })).toEqual({ ok: true, value: "u" });
    expect(fillTemplate("u${id}", {})).toEqual({ ok: false, error: "Missing parameter 'id'" });
  });
});

describe("validation", () => {
  it.each([
    [form("${id}"), { id: "" }, "Partition key is empty. Fill in: id"],
    [form(""), {}, "Partition key is empty"],
    [form("a", "x", "between"), {}, "Between needs both a start and an end value"],
    [form("a", "Z", "between", "a"), {}, null],
    [form("a", "a", "between", "Z"), {}, "Between's start is after its end (a > Z)"],
    [form("a", "x", "~"), {}, "Unknown sort key operator '~'"],
  ])("string key %j", (f, values, error) => {
    const r = validateKeyQuery(f, strKey, values as Record<string, string>);
    expect(r.ok ? null : r.error).toBe(error);
  });

  it("begins_with on a number sort key is refused; an empty between queries the partition alone", () => {
    expect(validateKeyQuery(form("1", "2"), numKey, {})).toEqual({ ok: false, error: "begins_with can't be used on number sort key 'ts'" });
    expect(validateKeyQuery(form("1", "", "between", ""), numKey, {})).toEqual({ ok: true, resolved: { partitionKey: "1", sortKey: "", sortKey2: "" } });
    expect(validateKeyQuery(form("1", "10", "between", "9"), numKey, {})).toEqual({ ok: false, error: "Between's start is after its end (10 > 9)" });
  });
});

describe("buildKeyCondition", () => {
  it.each([
    ["=", "#pk = :pk AND #sk = :sk"],
    [">=", "#pk = :pk AND #sk >= :sk"],
    ["begins_with", "#pk = :pk AND begins_with(#sk, :sk)"],
  ] as const)("%s", (op, expression) => {
    const c = buildKeyCondition({ ...strKey, sortKeyType: "N" }, "u1", "42", "", op);
    expect(c.keyConditionExpression).toBe(expression);
    expect(c.expressionAttributeNames).toEqual({ "#pk": "pk", "#sk": "name" });
    expect(c.expressionAttributeValues).toEqual({ ":pk": "u1", ":sk": 42 });
  });

  it("between binds start and end; no sort key text means the partition alone", () => {
    expect(buildKeyCondition(numKey, "1", "2", "3", "between")).toEqual({
      keyConditionExpression: "#pk = :pk AND #sk BETWEEN :skStart AND :skEnd",
      expressionAttributeNames: { "#pk": "id", "#sk": "ts" },
      expressionAttributeValues: { ":pk": 1, ":skStart": 2, ":skEnd": 3 },
    });
    expect(buildKeyCondition(numKey, "1", "", "", "=")).toEqual({ keyConditionExpression: "#pk = :pk", expressionAttributeNames: { "#pk": "id" }, expressionAttributeValues: { ":pk": 1 } });
  });

  it("lists the table key, then global and local indexes, skipping an index without a hash key", () => {
    const info = {
      name: "T", status: "ACTIVE", itemCount: 0, tableSizeBytes: 0, billingMode: "PAY_PER_REQUEST", provisionedThroughput: null,
      keySchema: [{ attributeName: "pk", keyType: "HASH" as const }],
      attributeDefinitions: [{ attributeName: "pk", attributeType: "S" }, { attributeName: "n", attributeType: "N" }],
      globalSecondaryIndexes: [{ indexName: "g", keySchema: [{ attributeName: "n", keyType: "HASH" }], projectionType: "ALL", indexStatus: null }, { indexName: "bad", keySchema: [{ attributeName: "x", keyType: "RANGE" }], projectionType: "ALL", indexStatus: null }],
      localSecondaryIndexes: [{ indexName: "l", keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "m", keyType: "RANGE" }], projectionType: "ALL", indexStatus: null }],
    };
    expect(indexKeySchemas(info).map((k) => [k.indexName, k.partitionKeyType, k.sortKeyType, k.source])).toEqual([
      [null, "S", null, "primary"],
      ["g", "N", null, "gsi"],
      ["l", "S", "S", "lsi"],
    ]);
  });
});
