// A modal dialog over a dimmed backdrop: Escape and a press on the backdrop close it.
//
// Two looks carry their own frame: "dialog" (a title bar, the body and a row of buttons: the
// table view's questions) and "panel" (a title with a close button over a scrolling body: the
// main window's forms). "bare" leaves the box to the caller. Where Escape is heard differs by
// caller, because a dialog opened over another one must hear it first.
import { useLayoutEffect, useRef, useState, type HTMLAttributes, type MouseEvent, type ReactNode, type Ref } from "react";
import { X } from "lucide-react";
import { Button, cx, IconButton, type ColorRole } from "./Button";
import { Checkbox } from "./inputs";
import { keyInOpenList } from "./popover";

/**
 * Where Escape is heard. "document": on the document, unless the key is in an open list (which
 * closes the list instead). "window": on the window before anything of the page, an open list
 * included; "window!" also keeps the key's default from happening. False: Escape does not close.
 */
export type EscapeHeard = "document" | "window" | "window!" | false;

export interface ModalProps {
  /** The dialog's name; without one, box names the element that labels it. */
  title?: string;
  onClose: () => void;
  children: ReactNode;
  look?: "dialog" | "panel" | "bare";
  /** The buttons under a "dialog". */
  footer?: ReactNode;
  /** The box's width class; a "dialog" or "panel" is max-w-md unless told. */
  width?: string;
  /** More classes of the box ("bare": all of them). */
  className?: string;
  /** The backdrop's layer and dimming classes; a "panel" has its own, every other look the dialog's. */
  backdrop?: string;
  testId?: string;
  escape?: EscapeHeard;
  /** A press on the backdrop closes on mouse down, or with "click" on the click (which then goes no further). */
  closeOn?: "click";
  box?: Pick<HTMLAttributes<HTMLDivElement>, "tabIndex" | "onKeyDown" | "aria-labelledby"> & { ref?: Ref<HTMLDivElement> };
  backdropProps?: Record<`data-${string}`, string>;
}

/** Closes on Escape, heard from the commit on: an Escape pressed as the dialog appears is not lost. */
function useEscapeCloses(onClose: () => void, escape: EscapeHeard, capture: boolean) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useLayoutEffect(() => {
    if (!escape) return;
    const onPage = escape === "document";
    const target: EventTarget = onPage ? document : window;
    const esc = (e: Event) => {
      if ((e as KeyboardEvent).key !== "Escape" || (onPage && keyInOpenList(e))) return;
      e.stopPropagation();
      if (escape === "window!") e.preventDefault();
      latest.current();
    };
    target.addEventListener("keydown", esc, capture);
    return () => target.removeEventListener("keydown", esc, capture);
  }, [escape, capture]);
}

export function Modal({ title, onClose, children, look = "dialog", footer, width = look === "bare" ? "" : "max-w-md", className, backdrop, testId, escape = "document", closeOn, box, backdropProps }: ModalProps) {
  // The main window's panels hear Escape after the page does; every other dialog before it.
  useEscapeCloses(onClose, escape, look !== "panel");
  const dialog = look === "dialog";
  const onBackdrop = (e: MouseEvent) => e.target === e.currentTarget && onClose();
  return (
    <div
      {...backdropProps}
      data-testid={testId && `${testId}-backdrop`}
      className={cx("fixed inset-0 flex items-center justify-center", backdrop ?? (look === "panel" ? "z-[60] bg-black/40 p-4" : "z-50 bg-slate-900/40 p-4 dark:bg-black/60"))}
      {...(closeOn ? { onClick: (e: MouseEvent) => { e.stopPropagation(); onBackdrop(e); } } : { onMouseDown: onBackdrop })}
    >
      <div
        {...box}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid={testId}
        className={cx(
          look !== "bare" && (dialog ? "flex max-h-[85vh] w-full flex-col rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900" : "flex max-h-[80vh] w-full flex-col rounded-lg bg-white text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100"),
          width,
          className,
        )}
      >
        {look === "bare" ? (
          children
        ) : dialog ? (
          <>
            <h2 className="border-b border-slate-200 px-5 py-3 text-base font-semibold dark:border-slate-700">{title}</h2>
            <div className="min-h-0 overflow-auto px-5 py-4 text-sm">{children}</div>
            {footer && <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">{footer}</div>}
          </>
        ) : (
          <>
            <div className="flex shrink-0 items-center justify-between border-b border-slate-200 px-4 py-3 dark:border-slate-700">
              <h2 className="text-base font-semibold">{title}</h2>
              <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" onClick={onClose} />
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto p-4">{children}</div>
          </>
        )}
      </div>
    </div>
  );
}

/** A dialog's two answers: the one that backs out, then the one that goes ahead. */
export function ModalActions({ cancel = "Cancel", onCancel, confirm, color, disabled, onConfirm }: { cancel?: string; onCancel: () => void; confirm: string; color: ColorRole; disabled?: boolean; onConfirm: () => void }) {
  return (
    <>
      <Button inline onClick={onCancel}>{cancel}</Button>
      <Button inline color={color} disabled={disabled} onClick={onConfirm}>{confirm}</Button>
    </>
  );
}

/** A question with a "don't ask again" box; the answer to go ahead says whether it was ticked. */
export function AskOnceDialog({ title, confirm, onCancel, onConfirm, dontAskLabel, dontAskNote, children }: { title: string; confirm: string; onCancel: () => void; onConfirm: (dontAskAgain: boolean) => void; dontAskLabel: string; dontAskNote?: string; children: ReactNode }) {
  const [dontAsk, setDontAsk] = useState(false);
  return (
    <Modal title={title} onClose={onCancel} footer={<ModalActions onCancel={onCancel} confirm={confirm} color="green" onConfirm={() => onConfirm(dontAsk)} />}>
      {children}
      <Checkbox checked={dontAsk} onChange={setDontAsk} label={dontAskLabel} />
      {dontAsk && dontAskNote && <p className="mt-2 text-xs text-amber-700 dark:text-amber-300">{dontAskNote}</p>}
    </Modal>
  );
}
