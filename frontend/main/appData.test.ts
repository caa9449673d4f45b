import { describe, expect, it } from "vitest";
import { columnChips } from "./SettingsDialog";

describe("the column sets shown under App Data", () => {
  it.each([
    ["no choice stored: every column shows", { knownColumns: ["a", "b"], visibleColumns: [] }, ["a", "b"]],
    ["a choice marks only the columns left out", { knownColumns: ["a", "b", "c"], visibleColumns: ["b"] }, ["a (hidden)", "b", "c (hidden)"]],
    ["Select None hides them all", { knownColumns: ["a"], visibleColumns: [""] }, ["a (hidden)"]],
    ["nothing readable", null, []],
  ])("%s", (_what, stored, chips) => expect(columnChips(stored)).toEqual(chips));
});
