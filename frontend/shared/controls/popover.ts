// What the drop-down lists share: closing on a press outside, and the fade over a list's
// bottom edge while more lies below.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

const FADE_SLACK_PX = 4;

/** The mark an open drop-down list sets on its control: the Escape pressed there is the list's. */
export const LIST_OPEN_ATTR = "data-list-open";

/** Whether a key press comes from inside an open drop-down list, which handles its own Escape. */
export function keyInOpenList(e: Event): boolean {
  const el = e.target as Element | null;
  return !!el && typeof el.closest === "function" && el.closest(`[${LIST_OPEN_ATTR}]`) !== null;
}

/** Whether a modal dialog is open in this page: it owns the keyboard while it is there. */
export function modalDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}

export function useOutsideDismiss(open: boolean, root: RefObject<HTMLElement | null>, close: () => void, closeOnEscape = false): void {
  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      if (root.current && !root.current.contains(e.target as Node)) close();
    };
    const esc = (e: KeyboardEvent) => e.key === "Escape" && close();
    document.addEventListener("mousedown", away);
    if (closeOnEscape) document.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", esc);
    };
  }, [open, root, close, closeOnEscape]);
}

export function useScrollFade<T extends HTMLElement>(open: boolean) {
  const list = useRef<T>(null);
  const [fade, setFade] = useState(false);
  const measure = useCallback(() => {
    const el = list.current;
    setFade(!!el && el.scrollHeight - el.scrollTop - el.clientHeight > FADE_SLACK_PX);
  }, []);
  useEffect(() => {
    if (open) measure();
  }, [open, measure]);
  return { list, fade, measure };
}
