import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../bridge";
import { parseJson, stringifyJson } from "../json";
import { isOpenableAddress, openExternalLink } from "../links";
import { scriptedBridge } from "../testing";
import { foldRanges, InteractiveJsonView, markRanges } from "./InteractiveJsonView";
import { copyTargetAt, hoverTextFor, HOVER_NAME, HOVER_NAME_PC, HOVER_NAME_URL, HOVER_NAME_URL_PC, HOVER_VALUE, HOVER_VALUE_URL, HOVER_VALUE_URL_PC, linkAtPosition, treeOf } from "./jsonView";

const item = parseJson<Record<string, unknown>>('{"pk":"u1","n":12345678901234567890123,"site":"https://example.com/a?b=1","tags":["x",null],"addr":{"city":"Oslo","at":"2024-01-15"}}');
const text = stringifyJson(item, 2);
const tree = treeOf(text);
const at = (fragment: string, shift = 0) => text.indexOf(fragment) + shift;

describe("copyTargetAt", () => {
  it.each([
    ["a member name copies the name; its value is the alternative", at('"pk"', 1), { copyText: "pk", altCopyText: "u1", isKey: true, isUrl: false }],
    ["the end of a name still belongs to it", at('"pk"', 4), { copyText: "pk", isKey: true }],
    ["a text value copies the text without quotes", at('"u1"', 2), { copyText: "u1", isKey: false, altCopyText: null }],
    ["a long number keeps every digit", at("1234567", 3), { copyText: "12345678901234567890123", isKey: false }],
    ["a web address value", at('"https', 1), { copyText: "https://example.com/a?b=1", isUrl: true }],
    ["a name whose value is a web address", at('"site"', 1), { copyText: "site", isUrl: true, isKey: true }],
    ["a name of an object: the value is the object, indented", at('"addr"', 1), { copyText: "addr", altCopyText: '{\n  "city": "Oslo",\n  "at": "2024-01-15"\n}' }],
    ["null in a list", at("null", 1), { copyText: "null", isKey: false }],
    ["the start of a value", at('"pk": ', 6), { copyText: "u1", isKey: false }],
    ["white space inside an object copies the whole object", at('{\n    "city"', 1), { copyText: '{\n  "city": "Oslo",\n  "at": "2024-01-15"\n}', isKey: false }],
  ])("%s", (_what, offset, expected) => {
    expect(copyTargetAt(tree, offset, item)).toMatchObject(expected);
  });

  it("the colon and the space between name and value are no target", () => {
    expect(copyTargetAt(tree, at('"pk": ', 5), item)).toBeNull();
  });

  it("gives the value's range with a name", () => {
    const t = copyTargetAt(tree, at('"pk"', 1), item)!;
    expect(text.slice(t.offset, t.offset + t.length)).toBe('"pk"');
    expect(text.slice(t.valueOffset!, t.valueOffset! + t.valueLength!)).toBe('"u1"');
  });
});

describe("linkAtPosition", () => {
  const line = '  "site": "https://example.com/a?b=1", "x": "see http://b.io/p]"';
  const start = line.indexOf("https") + 1;
  it.each([
    ["the first character of the run", start, "https://example.com/a?b=1"],
    ["just after its last character", start + "https://example.com/a?b=1".length, "https://example.com/a?b=1"],
    ["one further is outside", start + "https://example.com/a?b=1".length + 1, null],
    ["the quote before the run is outside", start - 1, null],
    ["a run stops at ] and quotes", line.indexOf("http://") + 3, "http://b.io/p"],
    ["the member name is no address", 4, null],
  ])("%s", (_what, column, url) => {
    expect(linkAtPosition(line, column)).toBe(url);
  });
});

describe("hover texts", () => {
  it.each([
    ["a name with an address value", "site", HOVER_NAME_URL, HOVER_NAME_URL_PC],
    ["another name", "pk", HOVER_NAME, HOVER_NAME_PC],
    ["an address value", "https", HOVER_VALUE_URL, HOVER_VALUE_URL_PC],
    ["another value", "u1", HOVER_VALUE, HOVER_VALUE],
  ])("%s", (_what, fragment, mac, pc) => {
    const target = copyTargetAt(tree, at(fragment, 1), item)!;
    expect(hoverTextFor(target, null, true)).toBe(mac);
    expect(hoverTextFor(target, null, false)).toBe(pc);
  });

  it("Linux and Windows name Alt and Ctrl, macOS Option and Command", () => {
    expect(HOVER_NAME_URL_PC).toBe("Click to copy key · Alt+click to copy value · Ctrl+click to open");
    expect(HOVER_VALUE_URL_PC).toBe("Click to copy · Ctrl+click to open");
    const target = copyTargetAt(tree, at("site", 1), item)!;
    const platform = vi.spyOn(navigator, "platform", "get");
    try {
      platform.mockReturnValue("Linux x86_64");
      expect(hoverTextFor(target, null)).toBe(HOVER_NAME_URL_PC);
      platform.mockReturnValue("MacIntel");
      expect(hoverTextFor(target, null)).toBe(HOVER_NAME_URL);
    } finally {
      platform.mockRestore();
    }
  });

  it("a date value starts with the date lines", () => {
    const t = copyTargetAt(tree, at("2024-01-15", 1), item)!;
    expect(hoverTextFor(t, ["UTC: Jan 15, 2024", "Local: Jan 15, 2024"])).toBe("**Date:**\nUTC: Jan 15, 2024\nLocal: Jan 15, 2024\n\nClick to copy");
  });
});

describe("opening addresses", () => {
  it.each([
    ["https://x.io/a", true],
    ["HTTP://x.io", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["https://", false],
  ])("%s openable: %s", (url, ok) => {
    expect(isOpenableAddress(url)).toBe(ok);
  });

  it("the main window opens itself; a table window hands the address to the main window", async () => {
    const main = scriptedBridge({}, "main");
    setBridgeForTesting(main.bridge);
    openExternalLink("https://x.io");
    openExternalLink("file:///etc/passwd");
    await Promise.resolve();
    expect(main.named("opener.open_url")).toEqual([{ url: "https://x.io" }]);
    const table = scriptedBridge({}, "table_Orders");
    setBridgeForTesting(table.bridge);
    openExternalLink("https://x.io");
    await Promise.resolve();
    expect(table.named("opener.open_url")).toEqual([]);
    expect(table.named("event.emit_to")).toEqual([{ label: "main", event: "open-external-link", payload: "https://x.io" }]);
  });
});

describe("the view's marks and folds", () => {
  const info = {
    keySchema: [{ attributeName: "pk", keyType: "HASH" }],
    globalSecondaryIndexes: [{ indexName: "byCity", keySchema: [{ attributeName: "city", keyType: "HASH" }, { attributeName: "pk", keyType: "RANGE" }] }],
  };
  it("finds keys, index keys, mapped names and top-level dates as the editors do", () => {
    const data = { pk: "u1", city: "Oslo", nested: { city: "x", at: "2024-01-15" }, at: "2024-01-15", m: 1 };
    const t = stringifyJson(data, 2);
    const m = markRanges(t, data, info, new Set(["m"]));
    const range = (fragment: string, from = 0) => ({ offset: t.indexOf(fragment, from), length: fragment.length });
    // A name that is both the table's key and an index key is the table's key only.
    expect(m.keys).toEqual([range('"pk"')]);
    expect(m.indexed).toEqual([range('"city"')]);
    expect(m.mapped).toEqual([range('"m"')]);
    expect(m.dates).toEqual([range('"2024-01-15"', t.indexOf('"at": "2024-01-15",\n  "m"'))]);
  });
  it("each object or list over several lines folds to its closing line", () => {
    const t = stringifyJson({ a: { b: [1, 2] }, c: [], d: {} }, 2);
    const lineOf = (fragment: string) => t.slice(0, t.indexOf(fragment)).split("\n").length - 1;
    expect([...foldRanges(t, treeOf(t))]).toEqual([
      [0, lineOf("\n}") + 1],
      [lineOf('"a"'), lineOf("  },")],
      [lineOf('"b"'), lineOf("    ]")],
    ]);
  });
});

describe("InteractiveJsonView", () => {
  let copied: string[];
  beforeEach(() => {
    copied = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: (t: string) => (copied.push(t), Promise.resolve()) } });
  });
  afterEach(() => vi.useRealTimers());

  const span = (fragment: string) => screen.getAllByText(fragment, { exact: true }).find((e) => e.dataset.o !== undefined)!;
  const view = (props: Partial<Parameters<typeof InteractiveJsonView>[0]> = {}) =>
    render(<InteractiveJsonView data={item} tableInfo={{ keySchema: [{ attributeName: "pk", keyType: "HASH" }] }} openLink={() => {}} {...props} />);

  it("a click copies the name, Option with a click its value, and Copied! shows", async () => {
    view();
    fireEvent.click(span('"addr"'));
    fireEvent.click(span('"addr"'), { altKey: true });
    fireEvent.click(span('"Oslo"'), { altKey: true });
    await act(() => Promise.resolve());
    expect(copied).toEqual(["addr", '{\n  "city": "Oslo",\n  "at": "2024-01-15"\n}', "Oslo"]);
    expect(screen.getByText("Copied!")).toBeTruthy();
  });

  it("marks the key attribute's name and the top-level date value only", () => {
    view({ data: { ...item, createdAt: "2024-02-01T10:00:00Z" } });
    expect(span('"pk"').className).toContain("key-field");
    expect(span('"2024-02-01T10:00:00Z"').className).toContain("date-field-value");
    expect(span('"2024-01-15"').className).not.toContain("date-field-value");
  });

  it("Ctrl with a click on an address asks first; Don't ask me again skips the question next time", async () => {
    const openLink = vi.fn();
    const onSkip = vi.fn();
    const { rerender } = view({ openLink, onSkipExternalLinkConfirmChange: onSkip });
    fireEvent.click(span('"pk"'), { ctrlKey: true });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(span('"https://example.com/a?b=1"'), { ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Open external link?" }).textContent).toContain("https://example.com/a?b=1");
    expect(copied).toEqual([]);
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Open link" }));
    expect(onSkip).toHaveBeenCalledWith(true);
    expect(openLink).toHaveBeenCalledWith("https://example.com/a?b=1");
    rerender(<InteractiveJsonView data={item} openLink={openLink} skipExternalLinkConfirm />);
    fireEvent.click(span('"https://example.com/a?b=1"'), { ctrlKey: true });
    expect(openLink).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("hovering highlights the target and offers its text after 500 ms", () => {
    vi.useFakeTimers();
    view();
    fireEvent.mouseMove(span('"site"'));
    expect(span('"site"').className).toContain("json-copyable-hover");
    act(() => void vi.advanceTimersByTime(499));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    // The page is not on macOS here: the hover names Alt and Ctrl.
    expect(screen.getByRole("tooltip").textContent).toBe(HOVER_NAME_URL_PC);
    fireEvent.mouseMove(span('"site"'), { altKey: true });
    expect(span('"https://example.com/a?b=1"').className).toContain("json-copyable-hover");
    fireEvent.mouseLeave(screen.getByTestId("json-view-text"));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each([
    ["below 100 px closes the view", 150, 1],
    ["to 150 px leaves it there", 70, 0],
  ])("a drag of the top edge %s", (_what, dy, closes) => {
    const onClose = vi.fn();
    view({ onClose, resizePosition: "top" });
    const strip = screen.getByTestId("preview-resize");
    fireEvent.mouseDown(strip, { clientY: 500 });
    fireEvent.mouseMove(document, { clientY: 500 + dy });
    fireEvent.mouseUp(document);
    expect(onClose).toHaveBeenCalledTimes(closes);
    if (!closes) expect(screen.getByTestId("document-preview").style.height).toBe("150px");
  });

  it("the editable state counts syntax errors and saves with Ctrl+S only without them", () => {
    const onSave = vi.fn();
    const onChange = vi.fn();
    view({ editable: true, onSave, onChange, onEdit: () => {}, saveMessage: "Saved as pending change" });
    expect(screen.queryByRole("button", { name: "Edit document" })).toBeNull();
    const area = screen.getByRole("textbox", { name: "Edit document" });
    fireEvent.keyDown(area, { key: "s", ctrlKey: true });
    expect(onSave).toHaveBeenCalledTimes(1);
    fireEvent.change(area, { target: { value: '{"a": }' } });
    expect(onChange).toHaveBeenCalledWith('{"a": }');
    expect(screen.getByText("1 syntax error")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(area, { key: "s", ctrlKey: true });
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Saved as pending change")).toBeTruthy();
  });

  it("the editable state counts type warnings against the shown item, none without a table description", () => {
    view({ editable: true, onSave: () => {} });
    const area = screen.getByRole("textbox", { name: "Edit document" });
    const edited = stringifyJson({ ...item, n: "12", tags: "x", extra: 1 }, 2);
    fireEvent.change(area, { target: { value: edited } });
    expect(screen.getByTestId("preview-type-count").textContent).toBe("2 type warnings");
    fireEvent.change(area, { target: { value: stringifyJson({ ...item, n: "12" }, 2) } });
    expect(screen.getByTestId("preview-type-count").textContent).toBe("1 type warning");
    // While the text has a syntax error no type warnings are counted.
    fireEvent.change(area, { target: { value: '{"n": "1",}' } });
    expect(screen.queryByTestId("preview-type-count")).toBeNull();
    cleanup();
    render(<InteractiveJsonView data={item} editable openLink={() => {}} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Edit document" }), { target: { value: edited } });
    expect(screen.queryByTestId("preview-type-count")).toBeNull();
  });

  it("folds an object to its first and closing line, a click on the fold copies nothing, another item starts unfolded", async () => {
    const { rerender } = view();
    const folds = screen.getAllByTestId("json-fold");
    expect(folds).toHaveLength(3);
    const addr = folds.find((b) => b.closest("[data-line]")!.textContent!.includes('"addr"'))!;
    fireEvent.click(addr);
    await act(() => Promise.resolve());
    expect(copied).toEqual([]);
    expect(screen.queryByText('"Oslo"')).toBeNull();
    expect(addr.closest("[data-line]")!.textContent).toMatch(/"addr": \{…\}$/);
    expect(addr.getAttribute("aria-expanded")).toBe("false");
    rerender(<InteractiveJsonView data={{ ...item, pk: "u2" }} tableInfo={{ keySchema: [{ attributeName: "pk", keyType: "HASH" }] }} openLink={() => {}} />);
    expect(screen.queryByTestId("json-folded")).toBeNull();
    expect(span('"Oslo"')).toBeTruthy();
  });
});
