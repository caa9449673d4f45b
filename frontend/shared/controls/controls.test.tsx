import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary, NumberInput, placeList, SegmentedControl, SelectList, stripTabLabel, TableTabStrip } from ".";

function Port({ initial = 8000 as number | null, allowEmpty = false, onCommit = (_: number | null) => {} }) {
  const [value, setValue] = useState<number | null>(initial);
  return (
    <NumberInput
      aria-label="Port"
      min={1}
      max={65535}
      allowEmpty={allowEmpty}
      value={value}
      onCommit={(v) => {
        onCommit(v);
        setValue(v);
      }}
    />
  );
}

describe("NumberInput 1–65535", () => {
  it.each([
    ["0", "8000", []],
    ["65536", "8000", []],
    ["8.5", "8000", []],
    ["abc", "8000", []],
    ["  8080  ", "8080", [8080]],
    ["0x1F90", "8080", [8080]],
    ["8e3", "8000", []],
    ["65535", "65535", [65535]],
    ["", "8000", []],
  ])("typing %j and Enter shows %s and commits %j", async (typed, shown, commits) => {
    const onCommit = vi.fn();
    render(<Port onCommit={onCommit} />);
    const field = screen.getByRole("textbox", { name: "Port" });
    await userEvent.clear(field);
    if (typed) await userEvent.type(field, typed);
    await userEvent.keyboard("{Enter}");
    expect((field as HTMLInputElement).value).toBe(shown);
    expect(onCommit.mock.calls.map((c) => c[0])).toEqual(commits);
  });

  it("Escape puts the value back without committing; leaving the field commits", async () => {
    const onCommit = vi.fn();
    render(<Port onCommit={onCommit} />);
    const field = screen.getByRole("textbox", { name: "Port" }) as HTMLInputElement;
    await userEvent.clear(field);
    await userEvent.type(field, "9000{Escape}");
    expect(field.value).toBe("8000");
    await userEvent.clear(field);
    await userEvent.type(field, "9000");
    await userEvent.tab();
    expect(onCommit.mock.calls).toEqual([[9000]]);
  });

  it("with empty allowed, clearing commits null once", async () => {
    const onCommit = vi.fn();
    render(<Port allowEmpty onCommit={onCommit} />);
    const field = screen.getByRole("textbox", { name: "Port" });
    await userEvent.clear(field);
    await userEvent.keyboard("{Enter}");
    await userEvent.clear(field);
    await userEvent.keyboard("{Enter}");
    expect(onCommit.mock.calls).toEqual([[null]]);
  });
});

// The field appears when a stored value arrives, as the server card's limits do; an emptied
// limit is stored as none and the default (50) comes back.
function LoadedLimit({ onCommit }: { onCommit: (v: number | null) => void }) {
  const [value, setValue] = useState<number | null | undefined>(undefined);
  useEffect(() => void Promise.resolve(100).then(setValue), []);
  const commit = (v: number | null) => {
    onCommit(v);
    void Promise.resolve(v ?? 50).then(setValue);
  };
  return value === undefined ? null : <NumberInput aria-label="Limit" min={1} allowEmpty value={value} onCommit={commit} />;
}

describe("NumberInput on a busy machine", () => {
  it("keeps text typed before the render's deferred work runs, and still follows a new stored value", async () => {
    // Every clock reading finds 6 ms gone, so React's scheduler yields after each piece of
    // work, as it does when the machine is loaded: the field is on the page while the work
    // left over from drawing it still waits.
    let now = performance.now();
    const clock = vi.spyOn(performance, "now").mockImplementation(() => (now += 6));
    try {
      const onCommit = vi.fn();
      render(<LoadedLimit onCommit={onCommit} />);
      const field = (await screen.findByRole("textbox", { name: "Limit" })) as HTMLInputElement;
      fireEvent.change(field, { target: { value: "" } });
      expect(field.value).toBe("");
      fireEvent.blur(field);
      expect(onCommit.mock.calls).toEqual([[null]]);
      await vi.waitFor(() => expect(field.value).toBe("50"));
    } finally {
      clock.mockRestore();
    }
  });
});

function Segments({ options }: { options: { value: string; label: string; disabled?: boolean }[] }) {
  const [value, setValue] = useState(options[options.length - 1].value);
  return <SegmentedControl aria-label="Mode" value={value} onChange={setValue} options={options} />;
}

describe("SegmentedControl", () => {
  it("wraps from the last option to the first enabled one, skipping disabled ones, both ways", async () => {
    render(<Segments options={[{ value: "a", label: "A", disabled: true }, { value: "b", label: "B" }, { value: "c", label: "C" }]} />);
    const chosen = () => screen.getAllByRole("radio").find((r) => r.getAttribute("aria-checked") === "true")!.textContent;
    screen.getByRole("radio", { name: "C" }).focus();
    await userEvent.keyboard("{ArrowRight}");
    expect(chosen()).toBe("B");
    await userEvent.keyboard("{ArrowLeft}");
    expect(chosen()).toBe("C");
    // Only the chosen button is in the Tab order.
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
  });
});

describe("SelectList", () => {
  it("with every option disabled it opens, but nothing can be highlighted or picked", async () => {
    const onChange = vi.fn();
    render(<SelectList aria-label="Index" value={null} placeholder="Choose" onChange={onChange} options={[{ value: "a", label: "A", disabled: true }, { value: "b", label: "B", disabled: true }]} />);
    await userEvent.click(screen.getByRole("button", { name: "Index" }));
    expect(screen.getByRole("listbox")).toBeTruthy();
    await userEvent.keyboard("{ArrowDown}{End}{Enter}");
    await userEvent.click(screen.getByRole("option", { name: "B" }));
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getAllByRole("option").some((o) => o.hasAttribute("data-highlighted"))).toBe(false);
  });

  it("picks with the keyboard, skipping a disabled option, and closes", async () => {
    const onChange = vi.fn();
    render(<SelectList aria-label="Index" value="a" onChange={onChange} options={[{ value: "a", label: "A" }, { value: "b", label: "B", disabled: true }, { value: "c", label: "C" }]} />);
    screen.getByRole("button", { name: "Index" }).focus();
    await userEvent.keyboard("{Enter}{ArrowDown}{Enter}");
    expect(onChange).toHaveBeenCalledWith("c");
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("SelectList placement", () => {
  const view = { width: 1366, height: 768 };
  const at = (top: number, left: number, width = 200, height = 30) => ({ top, bottom: top + height, left, width });
  it.each([
    ["room below: below, full height", at(100, 400), 30 * 28, { above: false, top: 134, left: 400, width: 200, maxHeight: 240 }],
    // The last row of a dialog near the window's bottom edge: the list turns upwards.
    ["last row near the bottom: above, ending 4 px over the button", at(700, 400), 30 * 28, { above: true, top: 700 - 4 - 240, maxHeight: 240 }],
    ["short list fits below even near the bottom", at(660, 400), 60, { above: false, top: 694 }],
    // A narrow button at the right edge: the list keeps 120 px and moves left to stay inside.
    ["narrow button at the right edge: moved left", at(100, 1330, 30), 150, { left: 1366 - 8 - 120, width: 120 }],
    ["little room either side: the larger side, no taller than it", at(120, 10, 200, 560), 500, { above: true, maxHeight: 120 - 4 - 8, top: 8 }],
  ])("%s", (_, anchor, content, want) => {
    const got = placeList(anchor, view, content);
    expect(got).toMatchObject(want);
    expect(got.left).toBeGreaterThanOrEqual(8);
    expect(got.left + got.width).toBeLessThanOrEqual(view.width - 8);
    const height = Math.min(content, got.maxHeight);
    expect(got.top).toBeGreaterThanOrEqual(0);
    expect(got.top + height).toBeLessThanOrEqual(view.height - 8);
  });

  it("the open list is fixed to the window, so a scrolling dialog body does not cut it", async () => {
    render(
      <div style={{ overflow: "auto", height: 40 }}>
        <SelectList aria-label="Cache" value="1" onChange={() => {}} options={[{ value: "1", label: "1 minute" }, { value: "2", label: "2 minutes" }]} />
      </div>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Cache" }));
    const popup = screen.getByRole("listbox").parentElement!;
    expect(popup.className).toContain("fixed");
    expect(popup.getAttribute("data-list-placement")).toBe("below");
    // A press on an option keeps the focus on the button and picks it; nothing behind gets it.
    fireEvent.mouseDown(screen.getByRole("option", { name: "2 minutes" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cache" }));
  });
});

describe("TableTabStrip", () => {
  const base = { onSelect: () => {}, onClose: () => {}, activeTableInfo: null, showTableInfo: false, onToggleTableInfo: () => {} };
  it("a tab names its connection only when another tab shows a table of the same name", () => {
    render(
      <TableTabStrip
        {...base}
        tabs={[
          { id: "1", tableName: "Orders", connection: "prod" },
          { id: "2", tableName: "Orders", connection: "localhost:8000" },
          { id: "3", tableName: "Users", connection: "prod" },
        ]}
        activeTabId="1"
      />,
    );
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Orders · prod", "Orders · localhost:8000", "Users"]);
    expect(stripTabLabel({ id: "9", tableName: "Orders" }, [{ id: "8", tableName: "Orders" }])).toBe("Orders");
  });

  it("one active tab draws no divider; two inactive neighbours get one", () => {
    const { rerender } = render(<TableTabStrip {...base} tabs={[{ id: "1", tableName: "A" }]} activeTabId="1" />);
    expect(screen.queryAllByTestId("tab-divider")).toHaveLength(0);
    rerender(<TableTabStrip {...base} tabs={[{ id: "1", tableName: "A" }, { id: "2", tableName: "B" }, { id: "3", tableName: "C" }]} activeTabId="1" />);
    expect(screen.queryAllByTestId("tab-divider")).toHaveLength(1);
  });

  it("closing a tab does not select it; without tabs it invites a table from the sidebar", async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(<TableTabStrip {...base} onSelect={onSelect} onClose={onClose} tabs={[{ id: "1", tableName: "A" }, { id: "2", tableName: "B" }]} activeTabId="1" />);
    await userEvent.click(screen.getByRole("button", { name: "Close B tab" }));
    expect(onClose).toHaveBeenCalledWith("2");
    expect(onSelect).not.toHaveBeenCalled();
    rerender(<TableTabStrip {...base} tabs={[]} activeTabId={null} />);
    expect(screen.getByText("Open a table from the sidebar")).toBeTruthy();
  });
});

describe("ErrorBoundary", () => {
  it("shows the failure panel, reports it, and draws the view again on Try again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const Boom = () => {
      if (fail) throw new Error("kaboom");
      return <p>fine</p>;
    };
    const onError = vi.fn();
    render(
      <ErrorBoundary onError={onError}>
        <Boom />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("kaboom")).toBeTruthy();
    expect(onError).toHaveBeenCalledTimes(1);
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("fine")).toBeTruthy();
  });
});
