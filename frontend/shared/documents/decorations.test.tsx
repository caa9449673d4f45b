import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useIndexedFieldDecorations, useValidationMarkers } from "./decorations";
import { collectIndexedFields } from "./editorModel";
import { tableInfo } from "./testing";

/** Just enough of the code editor for the mark hooks: one text, listeners, decoration sets. */
function fakeEditor(initial: string) {
  let text = initial;
  const changes = new Set<() => void>();
  const sets: { current: unknown[]; cleared: boolean }[] = [];
  const model = {
    getValue: () => text,
    getValueLength: () => text.length,
    getPositionAt: (offset: number) => {
      const before = text.slice(0, offset).split("\n");
      return { lineNumber: before.length, column: before[before.length - 1].length + 1 };
    },
  };
  const editor = {
    getModel: () => model,
    createDecorationsCollection: () => {
      const set = { current: [] as unknown[], cleared: false, set: (d: unknown[]) => void (set.current = d), clear: () => void ((set.current = []), (set.cleared = true)) };
      sets.push(set);
      return set;
    },
    onDidChangeModelContent: (fn: () => void) => {
      changes.add(fn);
      return { dispose: () => changes.delete(fn) };
    },
    onDidChangeModel: () => ({ dispose: () => {} }),
  };
  const type = (next: string) => {
    text = next;
    changes.forEach((f) => f());
  };
  const classes = () => sets.flatMap((s) => s.current as { options: { inlineClassName: string } }[]).map((d) => d.options.inlineClassName);
  return { editor: editor as never, type, sets, classes };
}

afterEach(() => vi.useRealTimers());

describe("useValidationMarkers", () => {
  it("validates at once, then 300 ms after the last change", () => {
    vi.useFakeTimers();
    const f = fakeEditor('{"n": 5}');
    const ctx = { originalDatabaseItem: { n: 5 } };
    const { result } = renderHook(() => useValidationMarkers(f.editor, ctx));
    expect(result.current.hasTypeWarnings).toBe(false);
    act(() => f.type('{"n": "5"}'));
    act(() => void vi.advanceTimersByTime(200));
    act(() => f.type('{"n": "5",}'));
    act(() => void vi.advanceTimersByTime(299));
    expect(result.current.syntaxErrorCount).toBe(0);
    act(() => void vi.advanceTimersByTime(1));
    // The syntax error hides the type change until it is fixed.
    expect(result.current).toMatchObject({ hasSyntaxErrors: true, hasTypeWarnings: false });
    expect(f.classes().every((c) => c === "validation-error")).toBe(true);
    act(() => f.type('{"n": "5"}'));
    act(() => void vi.advanceTimersByTime(300));
    expect(result.current).toMatchObject({ syntaxErrorCount: 0, hasTypeWarnings: true, typeWarnings: [{ path: "n", message: "Type changed from number to string" }] });
    expect(f.classes()).toEqual(["validation-warning"]);
  });

  it("shows only syntax errors without a stored item, and removes its marks when it goes", () => {
    const f = fakeEditor('{"n": "5"');
    const ctx = {};
    const { result, unmount } = renderHook(() => useValidationMarkers(f.editor, ctx));
    expect(result.current).toMatchObject({ hasSyntaxErrors: true, hasTypeWarnings: false });
    unmount();
    expect(f.sets.every((s) => s.cleared)).toBe(true);
  });
});

describe("useIndexedFieldDecorations", () => {
  it("marks top-level key members on every change, with no delay", () => {
    const info = tableInfo([["pk", "HASH"]], [["byEmail", [["email", "HASH"]]]]);
    const f = fakeEditor('{"pk": 1, "x": {"pk": 2}}');
    const ctx = { tableInfo: info, indexedFields: collectIndexedFields(info) };
    renderHook(() => useIndexedFieldDecorations(f.editor, ctx));
    expect(f.classes()).toEqual(["indexed-field-primary"]);
    act(() => f.type('{"pk": 1, "EMAIL": "a"}'));
    expect(f.classes()).toEqual(["indexed-field-primary", "indexed-field-gsi"]);
  });
});
