import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge } from "../shared/testing";
import { useKeyboardShortcuts, type ShortcutOptions } from "./useKeyboardShortcuts";

function setup(over: Partial<ShortcutOptions> = {}) {
  const list = { focusSearch: vi.fn(), refreshTables: vi.fn(), navigateUp: vi.fn(), navigateDown: vi.fn() };
  const o: ShortcutOptions = {
    tablesList: () => list,
    isModalOpen: false,
    isEditorWindowOpen: false,
    isColumnManagerOpen: true,
    showCreateItem: false,
    showTableInfo: true,
    closeColumnManager: vi.fn(),
    closeCreateItem: vi.fn(),
    closeTableInfoPanel: vi.fn(),
    setSpotlight: vi.fn(),
    deleteSelected: vi.fn(),
    clearSelection: vi.fn(),
    openResultsSearch: vi.fn(),
    openSettings: vi.fn(),
    tabs: [{ id: "1" }, { id: "2" }, { id: "3" }],
    switchTab: vi.fn(),
    ...over,
  };
  const s = scriptedBridge();
  setBridgeForTesting(s.bridge);
  renderHook(() => useKeyboardShortcuts(o));
  return { o, list, s };
}

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = window) {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

describe("useKeyboardShortcuts", () => {
  it("while the delete confirmation is open no shortcut acts, not even Escape", () => {
    const { o, list } = setup({ isModalOpen: true });
    for (const [key, init] of [[",", { ctrlKey: true }], ["2", { ctrlKey: true }], ["r", { ctrlKey: true }], ["Escape", {}], ["ArrowDown", {}]] as const) {
      expect(press(key, init)).toBe(false);
    }
    expect(o.openSettings).not.toHaveBeenCalled();
    expect(o.switchTab).not.toHaveBeenCalled();
    expect(o.clearSelection).not.toHaveBeenCalled();
    expect(list.refreshTables).not.toHaveBeenCalled();
    expect(list.navigateDown).not.toHaveBeenCalled();
  });

  it("Escape in a text field closes the open panels but keeps the selection; elsewhere it clears it too", () => {
    const { o } = setup();
    const field = document.createElement("input");
    document.body.appendChild(field);
    press("Escape", {}, field);
    expect(o.closeColumnManager).toHaveBeenCalledTimes(1);
    expect(o.closeTableInfoPanel).toHaveBeenCalledTimes(1);
    expect(o.closeCreateItem).not.toHaveBeenCalled();
    expect(o.clearSelection).not.toHaveBeenCalled();
    press("Escape");
    expect(o.clearSelection).toHaveBeenCalledTimes(1);
    // Keys for the list are left to a field that has the focus.
    expect(press("ArrowDown", {}, field)).toBe(false);
    field.remove();
  });

  it.each([
    [",", "open_settings", "openSettings"],
    ["f", "open_search", "openResultsSearch"],
    ["Backspace", "delete_selected", "deleteSelected"],
    ["Delete", "delete_selected", "deleteSelected"],
  ] as const)("Ctrl+%s acts, prevents the default and reports %s", (key, detail, action) => {
    const { o, s } = setup();
    expect(press(key, { ctrlKey: true })).toBe(true);
    expect(o[action]).toHaveBeenCalledTimes(1);
    expect(s.named("track_telemetry_event")).toEqual([{ category: "usage", action: `keyboard_shortcut:${detail}` }]);
  });

  it("Ctrl+K rings the tables search and dims the window for 500 ms; the meta key is the desktop's", () => {
    vi.useFakeTimers();
    const { o, list } = setup();
    expect(press("k", { metaKey: true })).toBe(false);
    expect(press("k", { ctrlKey: true })).toBe(true);
    expect(list.focusSearch).toHaveBeenCalledTimes(1);
    expect(o.setSpotlight).toHaveBeenLastCalledWith(true);
    vi.advanceTimersByTime(500);
    expect(o.setSpotlight).toHaveBeenLastCalledWith(false);
    vi.useRealTimers();
  });

  it("Ctrl+F is the editor window's own while it is open", () => {
    const { o } = setup({ isEditorWindowOpen: true });
    expect(press("f", { ctrlKey: true })).toBe(false);
    expect(o.openResultsSearch).not.toHaveBeenCalled();
  });
});
