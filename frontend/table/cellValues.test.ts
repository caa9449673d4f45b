import { describe, expect, it } from "vitest";
import { parseJson } from "../shared/json";
import { collectDateLikeValues, compactJsonPreview, describeDateText, detectDateTextKind, documentPreviewText, formatCellValue, isDateLikeText } from "../shared/cellValues";
import { composeTimestamp, isTimestampPrefixValid, parseTimestampInput } from "./timestamps";

describe("cell texts", () => {
  it.each([
    [{ a: null }, "—"],
    [{}, "—"],
    [{ a: "" }, ""],
    [{ a: false }, "false"],
    [{ a: { b: [1, "x"] } }, '{"b":[1,"x"]}'],
  ])("%j", (row, text) => expect(formatCellValue(row, "a")).toBe(text));

  it("cuts a long list at 300 characters without an ellipsis", () => {
    const list = Array.from({ length: 500 }, (_, i) => i);
    const t = compactJsonPreview(list, 300);
    expect(t).toHaveLength(300);
    expect(JSON.stringify(list).startsWith(t)).toBe(true);
  });

  it("summarises items", () => {
    expect(documentPreviewText({})).toBe("Empty document");
    expect(documentPreviewText({ id: "a1", tags: [1, 2], meta: { x: 1 }, a: 1, b: 2, c: 3, d: 4, e: 5 })).toBe("id: a1 · tags: [2 items] · meta: {…} · +5 more");
    expect(documentPreviewText({ a: 1, b: [1], c: true })).toBe("a: 1 · b: [1 items] · c: true");
  });

  it("an exact number reads with every digit", () => {
    const row = parseJson<Record<string, unknown>>('{"n":12345678901234567890123,"m":{"x":0.30000000000000000000001}}');
    expect(formatCellValue(row, "n")).toBe("12345678901234567890123");
    expect(formatCellValue(row, "m")).toBe('{"x":0.30000000000000000000001}');
  });
});

describe("date kinds", () => {
  it.each([
    ["2024-03-05", "iso-date-only"],
    ["2024-03-05 10:20", "iso-datetime"],
    ["2024-03-05T10:20:30.123+05:30", "iso-datetime"],
    ["3/5/24", "us-slash"],
    ["5.3.2024", "eu-dot"],
    ["5 March 2024", "day-first-written"],
    ["Mar 5, 2024", "month-first-written"],
    ["2024-3-5", null],
    ["1/2/3", null],
    ["2024-03-05T10:20:30.12345678901234567890Z", null],
  ])("%s", (text, kind) => expect(detectDateTextKind(text)).toBe(kind));

  it("explains in UTC and local time; a date alone has no hour", () => {
    const lines = describeDateText("2024-03-05T10:20:30Z");
    expect(lines?.[0]).toMatch(/^UTC: /);
    expect(lines?.[1]).toMatch(/^Local( \(.+\))?: /);
    expect(describeDateText("2024-03-05")?.[0]).not.toMatch(/\d:\d\d/);
    expect(describeDateText("Mar 99, 99999")).toBeNull();
  });

  it("collects date-like values with their paths", () => {
    expect(collectDateLikeValues({ a: 1, orders: [{}, {}, { shippedAt: "2024-03-05" }] })).toEqual([{ path: "orders[2].shippedAt", value: "2024-03-05" }]);
    expect(collectDateLikeValues({ a: "nothing" })).toEqual([]);
    expect(isDateLikeText("x".repeat(41))).toBe(false);
  });
});

describe("timestamp picker model", () => {
  it.each([
    ["1700000000", "epoch-s", false],
    ["1700000000000", "epoch-ms", false],
    ["2024-03", "iso-z", true],
    ["2024-03-05", "iso-date-only", false],
    ["2024-03-05T10:20:30", "iso-no-z", false],
  ] as const)("%s starts as %s", (value, format, partial) => {
    const s = parseTimestampInput(value);
    expect(s.format).toBe(format);
    expect(s.partial).toBe(partial);
    if (partial) expect(s.override).toBe(value);
  });

  it("2024-03 puts March 2024 in view with no day", () => {
    const s = parseTimestampInput("2024-03");
    expect([s.viewYear, s.viewMonth, s.date]).toEqual([2024, 2, "2024-03"]);
  });

  it.each([
    ["2024-13", false],
    ["2024-02-4", false],
    ["2024-02-3", true],
    ["2024-02-31T", true],
    ["2024-02-30T10:20:30Z", true],
    ["2024-02-30T10:20:30ZZ", false],
    ["2024-0", true],
    ["2024-03-05T24", false],
  ])("iso-z prefix %s", (text, ok) => expect(isTimestampPrefixValid(text, "iso-z")).toBe(ok));

  it("composes each format", () => {
    expect(composeTimestamp("iso-z", "2024-03-05", 10, 20, 30)).toBe("2024-03-05T10:20:30Z");
    expect(composeTimestamp("iso-no-z", "2024-03-05", 1, 2, 3)).toBe("2024-03-05T01:02:03");
    expect(composeTimestamp("epoch-s", "2024-03-05", 0, 0, 0)).toBe("1709596800");
    expect(composeTimestamp("epoch-ms", "2024-02-30", 0, 0, 0)).toBe("");
    expect(composeTimestamp("iso-z", "2024-02-30", 0, 0, 0)).toBe("2024-02-30");
    expect(isTimestampPrefixValid("17a", "epoch-s")).toBe(false);
  });
});
