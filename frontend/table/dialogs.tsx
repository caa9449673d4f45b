// The table view's own dialogs: the frame they share, the high-limit question and the
// stage-deletion confirmation.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Button, Checkbox, keyInOpenList } from "../shared/controls";
import { stringifyJson } from "../shared/json";
import type { Row } from "./cellValues";

export function Modal({ title, onClose, children, footer, wide }: { title: string; onClose: () => void; children: ReactNode; footer?: ReactNode; wide?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  // Listening from the commit on: an Escape pressed as the dialog appears is not lost.
  useLayoutEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !keyInOpenList(e)) {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("keydown", esc, true);
    return () => document.removeEventListener("keydown", esc, true);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4 dark:bg-black/60" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} role="dialog" aria-modal="true" aria-label={title} className={`flex max-h-[85vh] w-full ${wide ? "max-w-2xl" : "max-w-md"} flex-col rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900`}>
        <h2 className="border-b border-slate-200 px-5 py-3 text-base font-semibold dark:border-slate-700">{title}</h2>
        <div className="min-h-0 overflow-auto px-5 py-4 text-sm">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 dark:border-slate-700">{footer}</div>}
      </div>
    </div>
  );
}

export const HIGH_LIMIT_THRESHOLD = 1000;
export const HIGH_LIMIT_TITLE = "High result limit";
export const highLimitText = (operation: "scan" | "query", limit: number) =>
  `You're about to ${operation} up to ${limit.toLocaleString("en-US")} items. This may consume significant read capacity and take longer to complete.`;
export const DONT_ASK_NOTE = "Future operations above 1,000 items will run without confirmation. Be careful to avoid unexpected costs.";

export function HighLimitDialog({ operation, limit, onCancel, onContinue }: { operation: "scan" | "query"; limit: number; onCancel: () => void; onContinue: (dontAskAgain: boolean) => void }) {
  const [dontAsk, setDontAsk] = useState(false);
  return (
    <Modal
      title={HIGH_LIMIT_TITLE}
      onClose={onCancel}
      footer={
        <>
          <Button inline onClick={onCancel}>Cancel</Button>
          <Button inline color="green" onClick={() => onContinue(dontAsk)}>Continue</Button>
        </>
      }
    >
      <p className="mb-4">{highLimitText(operation, limit)}</p>
      <Checkbox checked={dontAsk} onChange={setDontAsk} label="Don't ask again" />
      {dontAsk && <p className="mt-2 text-xs text-amber-700 dark:text-amber-300">{DONT_ASK_NOTE}</p>}
    </Modal>
  );
}

export function StageDeletionDialog({ documents, tableName, keyLine, onCancel, onConfirm }: { documents: Row[]; tableName: string; keyLine: (doc: Row) => string | null; onCancel: () => void; onConfirm: () => void }) {
  const one = documents.length === 1;
  const n = documents.length;
  return (
    <Modal
      title={one ? "Delete Document" : `Delete ${n} Documents`}
      onClose={onCancel}
      wide
      footer={
        <>
          <Button inline onClick={onCancel}>Cancel</Button>
          <Button inline color="red" onClick={onConfirm}>{one ? "Stage Deletion" : `Stage ${n} Deletions`}</Button>
        </>
      }
    >
      {one ? (
        <>
          <p className="mb-3">{`This document will be staged for deletion from ${tableName}.`}</p>
          <pre className="max-h-80 overflow-auto rounded border border-red-300 bg-red-50 p-3 font-mono text-xs text-red-900 dark:border-red-800 dark:bg-red-950/50 dark:text-red-200">{stringifyJson(documents[0], 2)}</pre>
        </>
      ) : (
        <>
          <p className="mb-3">{`${n} documents will be staged for deletion from ${tableName}. All fields in each document will be removed.`}</p>
          <ul className="max-h-80 overflow-auto rounded border border-red-300 bg-red-50 p-2 font-mono text-xs text-red-900 dark:border-red-800 dark:bg-red-950/50 dark:text-red-200">
            {documents.map((d, i) => (
              <li key={i}>{keyLine(d) ?? `Document ${i + 1}`}</li>
            ))}
          </ul>
        </>
      )}
    </Modal>
  );
}
