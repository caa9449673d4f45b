// A modal dialog over a dimmed backdrop: Escape and a press on the backdrop close it. The
// caller draws the box; the titled looks built on it are Dialog (the table view's questions)
// and the main window's PanelDialog. Where Escape is heard differs by caller, because a dialog
// opened over another one must hear it first.
import { useLayoutEffect, useRef, type HTMLAttributes, type MouseEvent, type ReactNode, type Ref } from "react";
import { cx } from "./Button";
import { keyInOpenList } from "./popover";

/**
 * Where Escape is heard. "document": on the document before the page's own handlers, unless
 * the key is in an open list (which closes the list instead); "bubble": the same, after them.
 * "window": on the window before anything of the page, an open list included; "window!" also
 * keeps the key's default from happening. False: Escape does not close.
 */
export type EscapeHeard = "document" | "bubble" | "window" | "window!" | false;

export interface ModalProps {
  /** The dialog's name; without one, box names the element that labels it. */
  title?: string;
  onClose: () => void;
  children: ReactNode;
  /** The box's classes. */
  className?: string;
  /** The backdrop's layer and dimming classes, when not the dialogs' own. */
  backdrop?: string;
  testId?: string;
  escape?: EscapeHeard;
  /** A press on the backdrop closes on mouse down, or with "click" on the click (which then goes no further). */
  closeOn?: "click";
  box?: Pick<HTMLAttributes<HTMLDivElement>, "tabIndex" | "onKeyDown" | "aria-labelledby"> & { ref?: Ref<HTMLDivElement> };
  backdropProps?: Record<`data-${string}`, string>;
}

/** Closes on Escape, heard from the commit on: an Escape pressed as the dialog appears is not lost. */
function useEscapeCloses(onClose: () => void, escape: EscapeHeard) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useLayoutEffect(() => {
    if (!escape) return;
    const onPage = escape === "document" || escape === "bubble";
    const capture = escape !== "bubble";
    const target: EventTarget = onPage ? document : window;
    const esc = (e: Event) => {
      if ((e as KeyboardEvent).key !== "Escape" || (onPage && keyInOpenList(e))) return;
      e.stopPropagation();
      if (escape === "window!") e.preventDefault();
      latest.current();
    };
    target.addEventListener("keydown", esc, capture);
    return () => target.removeEventListener("keydown", esc, capture);
  }, [escape]);
}

export function Modal({ title, onClose, children, className, backdrop = "z-50 bg-slate-900/40 p-4 dark:bg-black/60", testId, escape = "document", closeOn, box, backdropProps }: ModalProps) {
  useEscapeCloses(onClose, escape);
  const onBackdrop = (e: MouseEvent) => e.target === e.currentTarget && onClose();
  return (
    <div
      {...backdropProps}
      data-testid={testId && `${testId}-backdrop`}
      className={cx("fixed inset-0 flex items-center justify-center", backdrop)}
      {...(closeOn ? { onClick: (e: MouseEvent) => { e.stopPropagation(); onBackdrop(e); } } : { onMouseDown: onBackdrop })}
    >
      <div {...box} role="dialog" aria-modal="true" aria-label={title} data-testid={testId} className={className}>
        {children}
      </div>
    </div>
  );
}
