import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCodeEditorForTesting, type Monaco } from "../codeEditor";
import { stringifyJson } from "../json";
import { INLINE_EDITOR_OPTIONS, INLINE_SAVE_ACTION, InteractiveJsonView } from "./InteractiveJsonView";

// A stand-in for the code editor with just what the view uses: text, actions, marks.
interface FakeEditor {
  text: string;
  actions: { id: string; label: string; keybindings?: number[]; run: () => void }[];
  marks: { range: unknown; options: { inlineClassName?: string; glyphMarginClassName?: string; hoverMessage?: { value: string } } }[][];
  listeners: (() => void)[];
  type: (t: string) => void;
}
let fake: FakeEditor;
let shownOptions: Record<string, unknown> | undefined;

function makeEditor(initial: string): FakeEditor & Record<string, unknown> {
  const e: FakeEditor & Record<string, unknown> = {
    text: initial,
    actions: [],
    marks: [],
    listeners: [],
    type(t: string) {
      e.text = t;
      e.listeners.forEach((l) => l());
    },
    addAction(a: FakeEditor["actions"][number]) {
      e.actions.push(a);
      return { dispose() {} };
    },
    getValue: () => e.text,
    getModel: () => ({ getValue: () => e.text, getValueLength: () => e.text.length, getPositionAt: (o: number) => ({ lineNumber: 1, column: o + 1 }) }),
    createDecorationsCollection() {
      const slot: FakeEditor["marks"][number] = [];
      e.marks.push(slot);
      return { set: (list: typeof slot) => slot.splice(0, slot.length, ...list), clear: () => slot.splice(0) };
    },
    onDidChangeModelContent(l: () => void) {
      e.listeners.push(l);
      return { dispose() {} };
    },
    onDidChangeModel: () => ({ dispose() {} }),
    setPosition() {},
    setScrollTop() {},
    focus() {},
    updateOptions() {},
  };
  return e;
}

vi.mock("./JsonCodeEditor", async () => {
  const { useEffect } = await import("react");
  return {
    JsonCodeEditor: ({ value, onChange, onEditorReady, options }: { value: string; onChange?: (t: string) => void; onEditorReady?: (e: unknown) => void; options?: Record<string, unknown> }) => {
      useEffect(() => {
        const e = makeEditor(value);
        fake = e;
        shownOptions = options;
        // Typing in the editor reaches the view as the code editor's change does.
        e.listeners.push(() => onChange?.(e.text));
        onEditorReady?.(e);
        // eslint-disable-next-line react-hooks/exhaustive-deps
      }, []);
      return <div data-testid="code-editor-stand-in" />;
    },
  };
});

const KeyMod = { CtrlCmd: 2048, Shift: 1024 };
const KeyCode = { KeyS: 49 };
beforeEach(() => {
  setCodeEditorForTesting({ KeyMod, KeyCode } as unknown as Monaco);
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => setCodeEditorForTesting(null));

const item = { pk: "u1", sk: 3, gsiKey: "g", n: 12 };
const info = {
  keySchema: [{ attributeName: "pk", keyType: "HASH" }, { attributeName: "sk", keyType: "RANGE" }],
  globalSecondaryIndexes: [{ indexName: "byG", keySchema: [{ attributeName: "gsiKey", keyType: "HASH" }] }],
  localSecondaryIndexes: [],
};

describe("the document view's inline code editor", () => {
  it("is the code editor with the inline-save action on Ctrl+S, which saves only without syntax errors", async () => {
    const onSave = vi.fn();
    const onChange = vi.fn();
    render(<InteractiveJsonView data={item} tableInfo={info} editable onSave={onSave} onChange={onChange} openLink={() => {}} />);
    expect(screen.getByTestId("inline-code-editor")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Edit document" })).toBeNull();
    expect(fake.text).toBe(stringifyJson(item, 2));
    expect(shownOptions).toMatchObject({ folding: true, showFoldingControls: "always", glyphMargin: true, lineNumbers: "off", links: false });
    expect(INLINE_EDITOR_OPTIONS.minimap).toEqual({ enabled: false });
    const save = fake.actions.find((a) => a.id === INLINE_SAVE_ACTION)!;
    expect(save).toMatchObject({ label: "Save", keybindings: [KeyMod.CtrlCmd | KeyCode.KeyS] });
    act(() => save.run());
    expect(onSave).toHaveBeenCalledTimes(1);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      act(() => fake.type('{"pk": "u1", "sk": }'));
      expect(onChange).toHaveBeenLastCalledWith('{"pk": "u1", "sk": }');
      await act(() => vi.advanceTimersByTimeAsync(350));
    } finally {
      vi.useRealTimers();
    }
    // The syntax error is marked in the text and counted in the bar; neither save goes through.
    const all = fake.marks.flat();
    expect(all.some((m) => m.options.inlineClassName === "validation-error" && m.options.hoverMessage?.value.startsWith("**Syntax Error:**"))).toBe(true);
    expect(screen.getByTestId("preview-syntax-count").textContent).toBe("1 syntax error");
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    act(() => save.run());
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it("marks the key attributes with their signs and the Indexed Field hover, and type changes as warnings", async () => {
    render(<InteractiveJsonView data={item} tableInfo={info} editable onSave={() => {}} openLink={() => {}} />);
    const keyMarks = () => fake.marks.flat().filter((m) => m.options.hoverMessage?.value.startsWith("**Indexed Field:**"));
    expect(keyMarks().map((m) => m.options.glyphMarginClassName).sort()).toEqual(["indexed-field-icon-gsi", "indexed-field-icon-primary", "indexed-field-icon-primary"]);
    expect(keyMarks().map((m) => m.options.inlineClassName).sort()).toEqual(["indexed-field-gsi", "indexed-field-primary", "indexed-field-primary"]);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      act(() => fake.type(stringifyJson({ ...item, n: "12" }, 2)));
      await act(() => vi.advanceTimersByTimeAsync(350));
    } finally {
      vi.useRealTimers();
    }
    expect(fake.marks.flat().some((m) => m.options.inlineClassName === "validation-warning" && m.options.hoverMessage?.value.startsWith("**Type Warning:**"))).toBe(true);
    expect(screen.getByTestId("preview-type-count").textContent).toBe("1 type warning");
  });

  it("the read-only view stays the copying surface, with no code editor", () => {
    render(<InteractiveJsonView data={item} tableInfo={info} openLink={() => {}} />);
    expect(screen.queryByTestId("inline-code-editor")).toBeNull();
    expect(screen.getByTestId("json-view-text")).toBeTruthy();
    fireEvent.mouseLeave(screen.getByTestId("json-view-text"));
  });
});
