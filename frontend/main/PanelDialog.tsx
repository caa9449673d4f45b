// The main window's forms as modal panels: a title with a close button over a scrolling body.
// A panel hears Escape after the page does.
import type { ReactNode } from "react";
import { X } from "lucide-react";
import { IconButton, Modal } from "../shared/controls";

export function PanelDialog({ title, onClose, testId, children }: { title: string; onClose: () => void; testId: string; children: ReactNode }) {
  return (
    <Modal title={title} onClose={onClose} testId={testId} escape="bubble" backdrop="z-[60] bg-black/40 p-4" className="flex max-h-[80vh] w-full flex-col rounded-lg bg-white text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100 max-w-md">
      <div className="flex shrink-0 items-center justify-between border-b border-slate-200 px-4 py-3 dark:border-slate-700">
        <h2 className="text-base font-semibold">{title}</h2>
        <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" onClick={onClose} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">{children}</div>
    </Modal>
  );
}
