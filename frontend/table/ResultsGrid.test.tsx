import { act, fireEvent, render, screen } from "@testing-library/react";
import { startTransition, Suspense, useLayoutEffect, useState, type ReactNode } from "react";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { Row } from "../shared/cellValues";
import { ResultsGrid, type ResultsGridProps } from "./ResultsGrid";

const base = (items: Row[], over: Partial<ResultsGridProps> = {}): ResultsGridProps => ({
  results: { items },
  scanning: false,
  streaming: false,
  keyColumns: ["pk"],
  visibleColumns: ["pk", "note"],
  columnWidths: {},
  openedRow: null,
  onPlainSelect: () => {},
  onToggleSelect: () => {},
  onRangeSelect: () => {},
  isMultiSelected: () => false,
  ...over,
});

// jsdom lays nothing out: the grid gets a window's room, so its virtualiser draws rows.
const sizes = { clientHeight: 600, clientWidth: 1200 } as const;
const saved = Object.fromEntries(Object.keys(sizes).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k) ?? Object.getOwnPropertyDescriptor(Element.prototype, k)]));
beforeAll(() => {
  for (const [name, size] of Object.entries(sizes)) {
    const was = saved[name];
    Object.defineProperty(HTMLElement.prototype, name, {
      configurable: true,
      get(this: HTMLElement) {
        return this.getAttribute("role") === "grid" ? size : (was?.get?.call(this) ?? 0);
      },
    });
  }
});
afterAll(() => {
  for (const name of Object.keys(sizes)) {
    const was = saved[name];
    if (was) Object.defineProperty(HTMLElement.prototype, name, was);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
});

const rowAt = (position: number) => document.querySelector(`[data-testid=grid-row][data-pos="${position}"]`) as HTMLElement;

// A render that never commits: the rows change inside a transition whose sibling waits for
// ever, so React keeps the committed rows on screen and throws the new render away.
const never = new Promise<never>(() => {});
function Waits({ wait }: { wait: boolean }): ReactNode {
  if (wait) throw never;
  return null;
}

describe("ResultsGrid acts on the row that is drawn", () => {
  const a = { pk: "a", note: "first" };
  const b = { pk: "b", note: "second" };
  const c = { pk: "c", note: "third" };

  it("a click, a modifier click, a shift click and the row menu after a render that was thrown away", () => {
    const plain = vi.fn();
    const toggle = vi.fn();
    const range = vi.fn();
    const edit = vi.fn();
    let change: (items: Row[]) => void = () => {};
    function Host() {
      const [items, setItems] = useState<Row[]>([a, b, c]);
      const [wait, setWait] = useState(false);
      change = (next) =>
        startTransition(() => {
          setItems(next);
          setWait(true);
        });
      return (
        <Suspense fallback={<div>waiting</div>}>
          <ResultsGrid {...base(items, { onPlainSelect: plain, onToggleSelect: toggle, onRangeSelect: range, onEditInNewWindow: edit })} />
          <Waits wait={wait} />
        </Suspense>
      );
    }
    render(<Host />);
    expect(rowAt(0).textContent).toContain("first");
    act(() => change([c, b, a]));
    // Still the committed rows on screen.
    expect(screen.queryByText("waiting")).toBeNull();
    expect(rowAt(0).textContent).toContain("first");

    fireEvent.click(rowAt(0));
    expect(plain).toHaveBeenLastCalledWith(a);
    fireEvent.click(rowAt(2), { ctrlKey: true });
    expect(toggle).toHaveBeenLastCalledWith(c);
    fireEvent.click(rowAt(1), { shiftKey: true });
    expect(range).toHaveBeenLastCalledWith(b, [a, b, c]);
    fireEvent.keyDown(rowAt(2), { key: "Enter" });
    expect(plain).toHaveBeenLastCalledWith(c);
    fireEvent.contextMenu(rowAt(0).querySelector("[data-col=note]")!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Edit in new window" }));
    expect(edit).toHaveBeenLastCalledWith(a);
  });

  it("rows drawn in the default order from the first frame: a new grid never shows them unsorted first", () => {
    const older = { pk: "o", createdAt: "2024-01-01T00:00:00Z" };
    const newer = { pk: "n", createdAt: "2024-06-01T00:00:00Z" };
    const plain = vi.fn();
    // What the first commit draws (before any effect runs) is what a click right after
    // mounting lands on.
    let first = "";
    function Probe() {
      useLayoutEffect(() => {
        first = rowAt(0)?.textContent ?? "";
      }, []);
      return null;
    }
    render(
      <>
        <ResultsGrid {...base([older, newer], { visibleColumns: ["pk", "createdAt"], onPlainSelect: plain })} />
        <Probe />
      </>,
    );
    expect(rowAt(0).textContent).toContain("n");
    fireEvent.click(rowAt(0));
    expect(plain).toHaveBeenLastCalledWith(newer);
    expect(first.startsWith("n")).toBe(true);
  });
});

describe("column widths and reordering", () => {
  const header = (name: string) => document.querySelector(`[data-header="${name}"]`) as HTMLElement;
  const place = (name: string) => [header(name).style.left, header(name).style.width];
  const ROWS = [{ pk: "1", a: "x", b: "y", c: "z" }];

  it("a width follows its column when the columns are reordered", () => {
    const props = base(ROWS, { visibleColumns: ["a", "b", "c"], columnWidths: { a: 300, c: 90 } });
    const { rerender } = render(<ResultsGrid {...props} />);
    expect([place("pk"), place("a"), place("b"), place("c")]).toEqual([["0px", "150px"], ["150px", "300px"], ["450px", "150px"], ["600px", "90px"]]);
    rerender(<ResultsGrid {...props} visibleColumns={["c", "b", "a"]} />);
    expect([place("c"), place("b"), place("a")]).toEqual([["150px", "90px"], ["240px", "150px"], ["390px", "300px"]]);
  });

  it.each([
    ["left of", "c", "left", ["b", "a", "c"]],
    ["right of", "c", "right", ["b", "c", "a"]],
    ["right of the first", "b", "right", ["b", "a", "c"]],
  ])("a column dropped %s %s lands there", (_where, target, side, order) => {
    const setVisibleColumns = vi.fn();
    render(<ResultsGrid {...base(ROWS, { visibleColumns: ["a", "b", "c"], columnWidths: {}, setVisibleColumns })} />);
    const over = header(target);
    vi.spyOn(over, "getBoundingClientRect").mockReturnValue({ left: 500, width: 100, top: 0, height: 28, right: 600, bottom: 28, x: 500, y: 0, toJSON: () => ({}) });
    const was = document.elementsFromPoint;
    document.elementsFromPoint = () => [over];
    // jsdom has no PointerEvent: a mouse event carries the button and the position.
    const hadPointer = "PointerEvent" in window;
    if (!hadPointer) (window as unknown as Record<string, unknown>).PointerEvent = MouseEvent;
    try {
      fireEvent.pointerDown(header("a"), { button: 0, clientX: 160, clientY: 10, pointerId: 1 });
      fireEvent.pointerMove(header("a"), { clientX: side === "left" ? 590 : 510, clientY: 10, pointerId: 1 });
      // The last move and the release come before the grid draws the move: the release still
      // drops where the pointer is.
      act(() => {
        fireEvent.pointerMove(header("a"), { clientX: side === "left" ? 510 : 590, clientY: 10, pointerId: 1 });
        fireEvent.pointerUp(header("a"), { clientX: side === "left" ? 510 : 590, clientY: 10, pointerId: 1 });
      });
    } finally {
      document.elementsFromPoint = was;
      if (!hadPointer) delete (window as unknown as Record<string, unknown>).PointerEvent;
    }
    expect(setVisibleColumns).toHaveBeenCalledWith(order);
  });
});
