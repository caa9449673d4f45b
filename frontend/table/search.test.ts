import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { parseJson } from "../shared/json";
import { CASE_KEY, matchCountText, matchRows, rowTexts, useResultsSearch, WORD_KEY } from "./useResultsSearch";

afterEach(() => localStorage.clear());

const rows = [{ name: "Alice Smith", note: 'said "hi"' }, { name: "alice", tag: "x" }, { other: "Malice" }, parseJson<Record<string, unknown>>('{"n":12345678901234567890123}')];
const texts = rowTexts(rows);

describe("search modes", () => {
  it.each([
    ["alice", { caseSensitive: false, wholeWord: false, regex: false }, 3],
    ["alice", { caseSensitive: true, wholeWord: false, regex: false }, 2],
    ["alice", { caseSensitive: false, wholeWord: true, regex: false }, 2],
    ["Alice", { caseSensitive: true, wholeWord: true, regex: false }, 1],
    ["^\\{\"name\"", { caseSensitive: false, wholeWord: false, regex: true }, 2],
    ['\\"hi\\"', { caseSensitive: false, wholeWord: false, regex: false }, 1],
    ["name", { caseSensitive: false, wholeWord: false, regex: false }, 2],
    ["345678901234567890123", { caseSensitive: false, wholeWord: false, regex: false }, 1],
  ])("%s %j matches %i", (term, m, n) => expect(matchRows(texts, term, m).matches.size).toBe(n));

  it("an unbalanced pattern is an error with no match", () => {
    expect(matchRows(texts, "(", { caseSensitive: false, wholeWord: false, regex: true })).toEqual({ matches: new Set(), regexError: true });
  });

  it.each([
    [1, 20, "1 of 20 match"],
    [0, 20, "0 of 20 matches"],
    [2, 20, "2 of 20 matches"],
  ])("count %i of %i", (c, t, text) => expect(matchCountText(c, t)).toBe(text));
});

describe("useResultsSearch", () => {
  it("two characters need Enter; a third keeps it active; back to two ends it", () => {
    const { result } = renderHook(() => useResultsSearch(rows));
    act(() => result.current.setTerm("al"));
    expect(result.current.active).toBe(false);
    act(() => result.current.force());
    expect(result.current.active).toBe(true);
    act(() => result.current.setTerm("ali"));
    expect(result.current.active).toBe(true);
    act(() => result.current.setTerm("al"));
    expect(result.current.active).toBe(false);
  });

  it("stores whole word and case; regex switches them off in memory only", () => {
    const { result } = renderHook(() => useResultsSearch(rows));
    act(() => result.current.toggleCaseSensitive());
    act(() => result.current.toggleWholeWord());
    expect([localStorage.getItem(CASE_KEY), localStorage.getItem(WORD_KEY)]).toEqual(["true", "true"]);
    act(() => result.current.toggleRegex());
    expect(result.current.modifiers).toEqual({ caseSensitive: false, wholeWord: false, regex: true });
    expect(localStorage.getItem(CASE_KEY)).toBe("true");
    act(() => result.current.toggleCaseSensitive());
    expect(result.current.modifiers.regex).toBe(false);
    const fresh = renderHook(() => useResultsSearch(rows));
    expect(fresh.result.current.modifiers.wholeWord).toBe(true);
  });
});
