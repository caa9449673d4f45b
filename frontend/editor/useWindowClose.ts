// The editor window's close guard: unsaved documents are lost only after the user agreed.
import { useCallback, useEffect, useRef } from "react";
import { ask } from "../shared/dialogs";
import { closeWindow, destroyWindow, onCloseRequested } from "../shared/windows";
import { hasUnsaved } from "./editorDocuments";
import type { EditorDocument } from "../shared/documents/editorModel";

export const UNSAVED_MESSAGE = "You have unsaved changes. Are you sure you want to close the editor window?\n\nYour changes will be lost.";
export const UNSAVED_TITLE = "Unsaved Changes";

export function useWindowClose(documents: EditorDocument[]) {
  const latest = useRef(documents);
  latest.current = documents;
  const confirmed = useRef(false);

  const mayGo = () => confirmed.current || latest.current.length === 0 || !hasUnsaved(latest.current);
  const confirm = async (): Promise<boolean> => {
    try {
      return await ask(UNSAVED_MESSAGE, { title: UNSAVED_TITLE, kind: "warning", okLabel: "Close", cancelLabel: "Cancel" });
    } catch (e) {
      console.error("[useWindowClose] Failed to show confirmation dialog:", e);
      return true;
    }
  };
  const destroy = () => destroyWindow().catch((e) => console.error("[useWindowClose] Failed to destroy window:", e));

  useEffect(() => {
    let release: (() => Promise<void>) | null = null;
    let gone = false;
    onCloseRequested(async () => {
      if (mayGo()) return void destroy();
      if (await confirm()) {
        confirmed.current = true;
        void destroy();
      }
    }).then(
      (r) => {
        if (gone) void r();
        else release = r;
      },
      (e) => console.error("[useWindowClose] Failed to set up close listener:", e),
    );
    return () => {
      gone = true;
      void release?.();
    };
  }, []);

  /** Closes from inside the window, asking first when something is unsaved. */
  const closeFromWindow = useCallback(async () => {
    if (!mayGo()) {
      if (!(await confirm())) return;
      confirmed.current = true;
    }
    try {
      await closeWindow();
    } catch (e) {
      console.error("[useWindowClose] Failed to close window:", e);
      await destroy();
    }
  }, []);

  /** Closes right after a save: the close request still passes the guard. */
  const closeAfterSave = useCallback(async () => {
    try {
      await closeWindow();
    } catch (e) {
      console.error("[EditorWindow] Failed to close window:", e);
      await destroy();
    }
  }, []);

  return { closeFromWindow, closeAfterSave };
}
