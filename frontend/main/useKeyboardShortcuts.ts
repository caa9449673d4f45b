// The main window's keyboard shortcuts: one key-down handler on the window.
import { useEffect, useRef } from "react";
import { modalDialogOpen } from "../shared/controls/popover";
import { hasMod } from "../shared/platform";
import { usageTelemetry } from "../shared/telemetry";
import type { TablesListHandle } from "./TablesList";

export interface ShortcutOptions {
  tablesList: () => TablesListHandle | null;
  isModalOpen: boolean;
  isEditorWindowOpen: boolean;
  isColumnManagerOpen: boolean;
  showCreateItem: boolean;
  showTableInfo: boolean;
  closeColumnManager: () => void;
  closeCreateItem: () => void;
  closeTableInfoPanel: () => void;
  setSpotlight: (on: boolean) => void;
  deleteSelected: () => void;
  clearSelection: () => void;
  openResultsSearch: () => void;
  openSettings: () => void;
  tabs: { id: string }[];
  switchTab: (id: string) => void;
}

export const SPOTLIGHT_MS = 500;

function inEditableField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

const shortcut = (name: string) => usageTelemetry.trackUsage("keyboard_shortcut", { shortcut: name });

export function useKeyboardShortcuts(options: ShortcutOptions): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    let spotlightTimer: ReturnType<typeof setTimeout> | undefined;
    const closePanels = (o: ShortcutOptions) => {
      if (o.isColumnManagerOpen) o.closeColumnManager();
      if (o.showCreateItem) o.closeCreateItem();
      if (o.showTableInfo) o.closeTableInfoPanel();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      const o = latest.current;
      // An open dialog owns the keyboard: nothing reaches the tables list or the tabs behind it.
      if (o.isModalOpen || modalDialogOpen()) return;
      const mod = hasMod(e);
      const key = e.key;
      if (mod && key === ",") {
        e.preventDefault();
        shortcut("open_settings");
        o.openSettings();
        return;
      }
      if (mod && key === "f" && !o.isEditorWindowOpen) {
        e.preventDefault();
        shortcut("open_search");
        o.openResultsSearch();
        return;
      }
      if (mod && key.length === 1 && key >= "1" && key <= "9") {
        const tab = o.tabs[Number(key) - 1];
        if (tab) {
          e.preventDefault();
          shortcut("switch_tab");
          o.switchTab(tab.id);
        }
        return;
      }
      if (inEditableField(e.target)) {
        if (key === "Escape") closePanels(o);
        return;
      }
      if (mod && key === "k") {
        e.preventDefault();
        shortcut("focus_table_search");
        o.tablesList()?.focusSearch();
        o.setSpotlight(true);
        clearTimeout(spotlightTimer);
        spotlightTimer = setTimeout(() => latest.current.setSpotlight(false), SPOTLIGHT_MS);
        return;
      }
      if (mod && key === "r") {
        e.preventDefault();
        shortcut("refresh_tables");
        o.tablesList()?.refreshTables();
        return;
      }
      if (mod && (key === "Backspace" || key === "Delete")) {
        e.preventDefault();
        shortcut("delete_selected");
        o.deleteSelected();
        return;
      }
      if (key === "Escape") {
        o.clearSelection();
        closePanels(o);
        return;
      }
      if (key === "ArrowUp") {
        e.preventDefault();
        o.tablesList()?.navigateUp();
        return;
      }
      if (key === "ArrowDown") {
        e.preventDefault();
        o.tablesList()?.navigateDown();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      clearTimeout(spotlightTimer);
    };
  }, []);
}
