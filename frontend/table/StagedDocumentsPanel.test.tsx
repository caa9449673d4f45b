import { act, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setCodeEditorForTesting, type Monaco } from "../shared/codeEditor";
import { stringifyJson } from "../shared/json";
import type { PendingDocument } from "../shared/pendingDocuments";
import { DIFF_LINE_HEIGHT } from "../shared/documents/DocumentDiffViewer";
import { CARD_ESTIMATE_PX, DIFF_MAX_LINES, inlineDiffLines, StagedDocumentsPanel } from "./StagedDocumentsPanel";

// The code editor's diff stands in as an element that shows what it was given.
const mounted: { original: string; modified: string; theme: string; options: Record<string, unknown> }[] = [];
vi.mock("@monaco-editor/react", () => ({
  DiffEditor: (p: { original: string; modified: string; theme: string; options: Record<string, unknown> }) => {
    mounted.push(p);
    return <div data-testid="diff-editor" data-theme={p.theme} />;
  },
}));

// jsdom lays nothing out: each card is as tall as the list's estimate, so 900 px show three.
const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
beforeAll(() => {
  setCodeEditorForTesting({} as Monaco);
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.index !== undefined ? CARD_ESTIMATE_PX : height.get!.call(this);
    },
  });
});
afterAll(() => {
  setCodeEditorForTesting(null);
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", height);
});
afterEach(() => void (mounted.length = 0));

const put = (i: number, lines = 1): PendingDocument => ({
  table_name: "T",
  partition_key: `k${i}`,
  sort_key: null,
  document: { pk: `k${i}`, v: i + 1, ...Object.fromEntries(Array.from({ length: lines }, (_, j) => [`m${j}`, j])) },
  original_document: { pk: `k${i}`, v: i, ...Object.fromEntries(Array.from({ length: lines }, (_, j) => [`m${j}`, j])) },
});
const noop = () => {};

describe("a staged put's card", () => {
  it("shows the stored and staged item as the code editor's inline diff, sized to its lines, in the window's theme", async () => {
    const record = put(0);
    render(<StagedDocumentsPanel pendingDocuments={[record]} theme="dark" onBack={noop} onWrite={noop} onUndo={noop} onClearAll={noop} />);
    await waitFor(() => expect(screen.getByTestId("diff-editor")).toBeTruthy());
    expect(mounted.at(-1)).toMatchObject({ original: stringifyJson(record.original_document, 2), modified: stringifyJson(record.document, 2), theme: "vs-dark", options: { renderSideBySide: false, readOnly: true } });
    // Five lines of the new text and the one removed line.
    const box = screen.getByTestId("staged-comparison");
    expect(box.dataset.lines).toBe("6");
    expect(box.style.height).toBe(`${6 * DIFF_LINE_HEIGHT + 2}px`);
  });

  it("a long item keeps its scrolling inside the diff instead of hiding lines", async () => {
    render(<StagedDocumentsPanel pendingDocuments={[put(0, 80)]} onBack={noop} onWrite={noop} onUndo={noop} onClearAll={noop} />);
    await waitFor(() => expect(screen.getByTestId("diff-editor")).toBeTruthy());
    expect(screen.getByTestId("staged-comparison").style.height).toBe(`${DIFF_MAX_LINES * DIFF_LINE_HEIGHT + 2}px`);
    expect(mounted.at(-1)!.options).toMatchObject({ scrollbar: { vertical: "auto", handleMouseWheel: true } });
  });

  it("of 500 cards only those in view mount a diff; the ones drawn ahead keep their room", async () => {
    const list = Array.from({ length: 500 }, (_, i) => put(i));
    render(<StagedDocumentsPanel pendingDocuments={list} onBack={noop} onWrite={noop} onUndo={noop} onClearAll={noop} />);
    await waitFor(() => expect(screen.getAllByTestId("diff-editor").length).toBeGreaterThan(0));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    const cards = screen.getAllByTestId("staged-card").length;
    const diffs = screen.getAllByTestId("diff-editor").length;
    expect(cards).toBeLessThan(12);
    expect(diffs).toBeLessThan(cards);
    expect(diffs).toBeGreaterThanOrEqual(3);
    expect(screen.getAllByTestId("staged-comparison")).toHaveLength(cards);
  });
});

describe("inlineDiffLines", () => {
  it.each([
    ["one changed line", ["{", "a", "}"], ["{", "b", "}"], 4],
    ["an added line", ["{", "}"], ["{", "a", "}"], 3],
    ["equal texts", ["{", "}"], ["{", "}"], 2],
  ])("%s", (_what, a, b, n) => expect(inlineDiffLines(a, b)).toBe(n));
});
