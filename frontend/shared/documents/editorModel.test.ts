import { describe, expect, it } from "vitest";
import { parseJson } from "../json";
import { tableInfo } from "./testing";
import { collectIndexedFields, createEditorDocument, describeIndexedField, documentTitle, findSyntaxErrors, findTopLevelMember, findTopLevelTextValue, findTypeChanges, isTextDirty, nestingDepthAt, syntaxErrorName, validateText } from "./editorModel";


const PK_SK = tableInfo([["pk", "HASH"], ["sk", "RANGE"]], [["byEmail", [["email", "HASH"], ["pk", "RANGE"]]]], [["byDate", [["pk", "HASH"], ["created", "RANGE"]]]]);

describe("createEditorDocument", () => {
  it("takes the key attributes the item has, indents the text and starts clean", () => {
    const item = { pk: "u1", name: "Ann", n: parseJson("12345678901234567890123") };
    const doc = createEditorDocument(item, PK_SK, "T", { pk: "u1" }, ["name"]);
    expect(doc.id).toMatch(/^doc-\d+-[0-9a-z]{1,9}$/);
    expect(doc.itemKey).toEqual({ pk: "u1" });
    expect(doc.content).toBe('{\n  "pk": "u1",\n  "name": "Ann",\n  "n": 12345678901234567890123\n}');
    expect(doc.originalContent).toBe(doc.content);
    expect(doc.originalDatabaseItem).toEqual({ pk: "u1" });
    expect([...doc.indexedFields].sort()).toEqual(["created", "email", "pk", "sk"]);
    expect([...doc.mappedFields]).toEqual(["name"]);
    expect(doc.isDirty).toBe(false);
    expect(createEditorDocument(item, PK_SK, "T").mappedFields.size).toBe(0);
  });
});

describe("documentTitle", () => {
  const long = { list: Array.from({ length: 20 }, (_, i) => i) };
  it.each<[string, Record<string, unknown>, string]>([
    ["both keys", { pk: "u1", sk: 5 }, "T | [u1][5]"],
    ["no sort key value", { pk: "u1" }, "T | [u1]"],
    ["boolean key", { pk: true, sk: null }, "T | [true]"],
    ["no partition key value", { sk: 5 }, "T"],
    ["an object key cut to 50", { pk: long }, `T | [${JSON.stringify(long).slice(0, 50)}...]`],
  ])("%s", (_, itemKey, title) => {
    expect(documentTitle({ tableName: "T", itemKey, tableInfo: tableInfo([["pk", "HASH"], ["sk", "RANGE"]]) })).toBe(title);
  });
  it("reads the key types without regard to case", () => {
    const info = { ...tableInfo([]), keySchema: [{ attributeName: "id", keyType: "hash" as "HASH" }] };
    expect(documentTitle({ tableName: "T", itemKey: { id: "x" }, tableInfo: info })).toBe("T | [x]");
  });
});

describe("dirty state", () => {
  const original = '{\n  "a": 1,\n  "b": [1, 2]\n}';
  it.each([
    ["re-indented", '{"a":1,\n"b":[1,2]}', false],
    ["trailing white space", original + "\n\n", false],
    ["members reordered", '{"b":[1,2],"a":1}', true],
    ["a value changed", '{"a":2,"b":[1,2]}', true],
    ["text that does not parse", '{"a":1,', true],
  ])("%s", (_, text, dirty) => expect(isTextDirty(text, original)).toBe(dirty));
  it("compares broken texts trimmed", () => expect(isTextDirty("  {x  ", "{x")).toBe(false));
});

describe("nestingDepthAt", () => {
  const text = '{"a": {"b": [1, "x{[y"]}, "c\\"{": 2}';
  it.each([
    [0, 0],
    [1, 1],
    [text.indexOf('"b"'), 2],
    [text.indexOf("1"), 3],
    [text.indexOf("y"), 3],
    [text.indexOf('"c'), 1],
    [text.indexOf("2"), 1],
    [text.length, 0],
  ])("at %i is %i", (offset, depth) => expect(nestingDepthAt(text, offset)).toBe(depth));
});

describe("findTopLevelMember", () => {
  const text = '{\n  "PK": 1,\n  "nested": {"pk": 2},\n  "a.b[0]": 3,\n  "aXb": 4\n}';
  it("marks top-level names only, ignoring letter case", () => {
    expect(findTopLevelMember(text, "pk")).toEqual([{ offset: text.indexOf('"PK"'), length: 4 }]);
  });
  it("matches names with pattern characters literally", () => {
    expect(findTopLevelMember(text, "a.b[0]")).toEqual([{ offset: text.indexOf('"a.b[0]"'), length: 8 }]);
    expect(findTopLevelMember(text, "a.b")).toEqual([]);
  });
});

describe("findTopLevelTextValue", () => {
  const text = '{\n  "at": "2024-01-15",\n  "inner": {"at": "2024-01-15"},\n  "AT2": "x",\n  "w.x": "2024-01-15"\n}';
  it("marks the quoted value of a top-level member only, its quotes included", () => {
    expect(findTopLevelTextValue(text, "at", "2024-01-15")).toEqual([{ offset: text.indexOf('"2024-01-15"'), length: 12 }]);
    expect(findTopLevelTextValue(text, "w.x", "2024-01-15")).toEqual([{ offset: text.lastIndexOf('"2024-01-15"'), length: 12 }]);
    expect(findTopLevelTextValue(text, "wax", "2024-01-15")).toEqual([]);
    expect(findTopLevelTextValue(text, "at", "2024-01-16")).toEqual([]);
  });
});

describe("describeIndexedField", () => {
  it.each([
    ["pk", { comment: "Indexed: Primary Key (HASH)", indexType: "primary" }],
    ["sk", { comment: "Indexed: Primary Key (RANGE)", indexType: "primary" }],
    ["email", { comment: "Indexed: GSI: byEmail (HASH)", indexType: "gsi", indexName: "byEmail" }],
    ["created", { comment: "Indexed: LSI: byDate (RANGE)", indexType: "lsi", indexName: "byDate" }],
  ])("%s", (name, expected) => expect(describeIndexedField(name, PK_SK)).toMatchObject({ fieldName: name, ...expected }));
  it("answers none for other attributes", () => expect(describeIndexedField("other", PK_SK)).toBeNull());
  it("collects every key attribute once", () => expect(collectIndexedFields(PK_SK).size).toBe(4));
});

describe("findTypeChanges", () => {
  const item = { id: "x", n: 5, big: parseJson("12345678901234567890123"), address: { lines: ["1 Main St", "x"], zip: 1 }, tags: null };
  it("reports the changed value with its path and range", () => {
    const text = '{"id": "x", "n": "5", "big": 12345678901234567890123, "address": {"lines": [7, "x"], "zip": 1}, "tags": null, "extra": true}';
    const warnings = findTypeChanges(item, text);
    expect(warnings.map((w) => [w.path, w.message])).toEqual([
      ["n", "Type changed from number to string"],
      ["address.lines[0]", "Type changed from string to number"],
    ]);
    expect(text.slice(warnings[0].offset, warnings[0].offset + warnings[0].length)).toBe('"5"');
  });
  it("stops at a changed container and ignores members only one side has", () => {
    const warnings = findTypeChanges(item, '{"address": ["x"], "n": 5}');
    expect(warnings).toEqual([expect.objectContaining({ path: "address", originalType: "object", currentType: "array" })]);
  });
  it("gives nothing for a text that is not an object", () => expect(findTypeChanges(item, "[1]")).toEqual([]));
});

describe("syntax errors", () => {
  it("names all sixteen codes and any other", () => {
    const names = Array.from({ length: 17 }, (_, i) => syntaxErrorName(i + 1));
    expect(names).toEqual([
      "InvalidSymbol", "InvalidNumberFormat", "PropertyNameExpected", "ValueExpected", "ColonExpected", "CommaExpected",
      "CloseBraceExpected", "CloseBracketExpected", "EndOfFileExpected", "InvalidCommentToken", "UnexpectedEndOfComment",
      "UnexpectedEndOfString", "UnexpectedEndOfNumber", "InvalidUnicode", "InvalidEscapeCharacter", "InvalidCharacter", "<unknown ParseErrorCode>",
    ]);
  });
  it.each([
    // The parser reports a trailing comma in an object twice, at the same place.
    ['{"a": 1,}', ["PropertyNameExpected", "ValueExpected"]],
    ['{"a": [1,]}', ["ValueExpected"]],
    ['{"a": 1 // note\n}', []],
    ['{"a" 1}', ["ColonExpected"]],
  ])("%j", (text, names) => expect(findSyntaxErrors(text).map((e) => e.name)).toEqual(names));
  it("computes no type warnings while the text has errors, and nothing for blank text", () => {
    expect(validateText('{"n": "5",}', { n: 5 })).toMatchObject({ warnings: [], errors: [{ name: "PropertyNameExpected" }, { name: "ValueExpected" }] });
    expect(validateText("  \n ", { n: 5 })).toEqual({ errors: [], warnings: [] });
    expect(validateText('{"n": "5"}', undefined).warnings).toEqual([]);
    expect(validateText('{"n": "5"}', { n: 5 }).warnings).toHaveLength(1);
  });
});
