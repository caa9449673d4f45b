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

export interface EscapeListening {
  /** Where the listener sits; the window hears a key before the document does. */
  on?: "document" | "window";
  capture?: boolean;
  /** Whether Escape also closes while the key is in an open list (which would close the list). */
  inOpenList?: boolean;
  preventDefault?: boolean;
}

export interface ModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  look?: "dialog" | "panel" | "bare";
  /** The buttons under a "dialog". */
  footer?: ReactNode;
  /** The box's width class; a "dialog" or "panel" is max-w-md unless told. */
  width?: string;
  /** More classes of the box ("bare": all of them). */
  className?: string;
  /** The backdrop's layer and dimming classes. */
  backdrop?: string;
  testId?: string;
  /** False: Escape does not close this one. */
  escape?: EscapeListening | false;
  /** A press on the backdrop closes on mouse down, or on the click (which then goes no further). */
  closeOn?: "mousedown" | "click";
  /** The id of the element that names the dialog, in place of the title as its label. */
  labelledBy?: string;
  boxRef?: Ref<HTMLDivElement>;
  boxProps?: Pick<HTMLAttributes<HTMLDivElement>, "tabIndex" | "onKeyDown">;
  backdropProps?: Record<`data-${string}`, string>;
}

const LOOKS = {
  dialog: {
    backdrop: "z-50 bg-slate-900/40 p-4 dark:bg-black/60",
    box: "flex max-h-[85vh] w-full flex-col rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900",
  },
  panel: {
    backdrop: "z-[60] bg-black/40 p-4",
    box: "flex max-h-[80vh] w-full flex-col rounded-lg bg-white text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100",
  },
  bare: { backdrop: "", box: "" },
};

/** Closes on Escape, heard from the commit on: an Escape pressed as the dialog appears is not lost. */
function useEscapeCloses(onClose: () => void, escape: EscapeListening | false) {
  const latest = useRef(onClose);
  latest.current = onClose;
  const heard = escape !== false;
  const { on = "document", capture = false, inOpenList = false, preventDefault = false } = escape || {};
  useLayoutEffect(() => {
    if (!heard) return;
    const target: EventTarget = on === "window" ? window : document;
    const esc = (e: Event) => {
      if ((e as KeyboardEvent).key !== "Escape" || (!inOpenList && keyInOpenList(e))) return;
      e.stopPropagation();
      if (preventDefault) e.preventDefault();
      latest.current();
    };
    target.addEventListener("keydown", esc, capture);
    return () => target.removeEventListener("keydown", esc, capture);
  }, [heard, on, capture, inOpenList, preventDefault]);
}

export function Modal({ title, onClose, children, look = "dialog", footer, width, className, backdrop, testId, escape, closeOn = "mousedown", labelledBy, boxRef, boxProps, backdropProps }: ModalProps) {
  const frame = LOOKS[look];
  // The main window's panels hear Escape after the page does; every other dialog before it.
  useEscapeCloses(onClose, escape ?? { capture: look !== "panel" });
  const press =
    closeOn === "click"
      ? {
          onClick: (e: MouseEvent) => {
            e.stopPropagation();
            if (e.target === e.currentTarget) onClose();
          },
        }
      : { onMouseDown: (e: MouseEvent) => e.target === e.currentTarget && onClose() };
  return (
    <div {...backdropProps} data-testid={testId ? `${testId}-backdrop` : undefined} className={cx("fixed inset-0 flex items-center justify-center", backdrop ?? frame.backdrop)} {...press}>
      <div
        ref={boxRef}
        {...boxProps}
        role="dialog"
        aria-modal="true"
        aria-label={labelledBy ? undefined : title}
        aria-labelledby={labelledBy}
        data-testid={testId}
        className={cx(frame.box, width ?? (look === "bare" ? "" : "max-w-md"), className)}
      >
        {look === "dialog" && (
          <>
            <h2 className="border-b border-slate-200 px-5 py-3 text-base font-semibold dark:border-slate-700">{title}</h2>
            <div className="min-h-0 overflow-auto px-5 py-4 text-sm">{children}</div>
            {footer && <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">{footer}</div>}
          </>
        )}
        {look === "panel" && (
          <>
            <div className="flex shrink-0 items-center justify-between border-b border-slate-200 px-4 py-3 dark:border-slate-700">
              <h2 className="text-base font-semibold">{title}</h2>
              <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" onClick={onClose} />
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto p-4">{children}</div>
          </>
        )}
        {look === "bare" && children}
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
