import { describe, expect, it } from "vitest";
import { parseJson } from "../shared/json";
import { compareSortValues, defaultSort, discoveredAppended, gridColumns, hasCellData, nextSort, NO_SORT, sortAppended, sortRows, sortValueOf } from "./gridModel";
import { exportColumnsFor, exportFileName } from "./exportResults";

const rows = [{ pk: "a", x: 1, y: 2 }, { pk: "b", z: 3 }];

describe("visible list", () => {
  it.each([
    [[], ["pk", "x", "y", "z"]],
    [[""], ["pk"]],
    [["z", "", "x"], ["pk", "z", "x"]],
  ])("%j shows %j", (visible, columns) => {
    expect(gridColumns(["pk"], visible, null, rows)).toEqual(columns);
    expect(exportColumnsFor(["pk"], visible, null, rows)).toEqual(columns);
  });

  it("no keys and no attributes leave no column to export", () => {
    expect(gridColumns([], [], null, [{}])).toEqual([]);
    expect(exportColumnsFor([], [], null, [{}])).toEqual([]);
    expect(exportColumnsFor(["pk"], [], ["m1", "pk", "x"], rows)).toEqual(["pk", "m1", "x"]);
  });
});

describe("sorting", () => {
  it("missing values sort last both ways; numbers numerically; number and text as text", () => {
    const r = [{ v: 10 }, {}, { v: 9 }, { v: 100 }];
    expect(sortRows(r, { column: "v", direction: "asc" }).map((x) => x.v)).toEqual([9, 10, 100, undefined]);
    expect(sortRows(r, { column: "v", direction: "desc" }).map((x) => x.v)).toEqual([100, 10, 9, undefined]);
    // A number and a text compare as texts: "10" before "9".
    expect(compareSortValues(10, "9", "asc")).toBeLessThan(0);
    expect(sortValueOf({ NULL: true })).toBeNull();
    expect(compareSortValues(null, "", "asc")).toBe(0);
  });

  it("exact numbers sort by their digits", () => {
    const r = parseJson<Record<string, unknown>[]>('[{"n":12345678901234567890123},{"n":12345678901234567890122},{"n":5}]');
    expect(sortRows(r, { column: "n", direction: "asc" }).map((x) => String(x.n))).toEqual(["5", "12345678901234567890122", "12345678901234567890123"]);
  });

  it("defaults to updatedAt, then createdAt; a header cycles desc, asc, off", () => {
    expect(defaultSort(NO_SORT, ["createdAt", "updatedAt"])).toEqual({ column: "updatedAt", direction: "desc" });
    expect(defaultSort(NO_SORT, ["createdAt"])).toEqual({ column: "createdAt", direction: "desc" });
    expect(defaultSort({ column: "x", direction: "asc" }, ["x", "updatedAt"])).toEqual({ column: "x", direction: "asc" });
    const s1 = nextSort({ column: "updatedAt", direction: "desc" }, "updatedAt");
    expect(s1).toEqual({ column: "updatedAt", direction: "asc" });
    expect(nextSort(s1, "updatedAt")).toEqual(NO_SORT);
    expect(nextSort(NO_SORT, "a")).toEqual({ column: "a", direction: "desc" });
  });

  it.each([
    [0, true],
    [false, true],
    ["", false],
    [null, false],
    [undefined, false],
    [{ NULL: true }, false],
    [{ S: "" }, false],
    [{ S: "x" }, true],
    [[], true],
  ])("hasCellData(%j) is %s", (v, want) => expect(hasCellData(v)).toBe(want));
});

describe("export names", () => {
  it("joins table, index and time stamp", () => {
    expect(exportFileName("csv", "Orders", "byCustomer", new Date("2024-03-05T10:20:30.123Z"))).toBe("Orders_byCustomer_2024-03-05T10-20-30.csv");
    expect(exportFileName("xlsx", "Orders", null, new Date("2024-03-05T10:20:30.123Z"))).toBe("Orders_2024-03-05T10-20-30.xlsx");
  });
});

describe("pages appended", () => {
  it("merging a sorted page gives what sorting everything gives, ties in loaded order", () => {
    const all = Array.from({ length: 300 }, (_, i) => ({ i, v: (i * 37) % 50, w: i % 3 === 0 ? undefined : String((i * 11) % 7) }));
    for (const sort of [{ column: "v", direction: "asc" as const }, { column: "w", direction: "desc" as const }]) {
      let sorted = sortRows(all.slice(0, 50), sort);
      for (let at = 50; at < all.length; at += 50) sorted = sortAppended(sorted, all.slice(at, at + 50), sort);
      expect(sorted.map((r) => r.i)).toEqual(sortRows(all, sort).map((r) => r.i));
    }
    expect(discoveredAppended([{ a: 1 }], ["a"], [{ a: 1 }, { b: 2 }])).toEqual(["a", "b"]);
  });
});
