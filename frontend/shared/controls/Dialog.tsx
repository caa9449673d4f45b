// A titled dialog: a title bar, the body and a row of buttons, over the modal frame; and the
// questions built on it. Imported from this module rather than the controls' index, so that
// its markup is bundled with the views that show it instead of with every page.
import { useState, type ReactNode } from "react";
import { Button, cx, type ColorRole } from "./Button";
import { Checkbox } from "./inputs";
import { Modal } from "./Modal";

/** `width` is the box's width class. */
export function Dialog({ title, onClose, footer, width = "max-w-md", children }: { title: string; onClose: () => void; footer?: ReactNode; width?: string; children: ReactNode }) {
  return (
    <Modal title={title} onClose={onClose} className={cx("flex max-h-[85vh] w-full flex-col rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900", width)}>
      <h2 className="border-b border-slate-200 px-5 py-3 text-base font-semibold dark:border-slate-700">{title}</h2>
      <div className="min-h-0 overflow-auto px-5 py-4 text-sm">{children}</div>
      {footer && <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">{footer}</div>}
    </Modal>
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
    <Dialog title={title} onClose={onCancel} footer={<ModalActions onCancel={onCancel} confirm={confirm} color="green" onConfirm={() => onConfirm(dontAsk)} />}>
      {children}
      <Checkbox checked={dontAsk} onChange={setDontAsk} label={dontAskLabel} />
      {dontAsk && dontAskNote && <p className="mt-2 text-xs text-amber-700 dark:text-amber-300">{dontAskNote}</p>}
    </Dialog>
  );
}
