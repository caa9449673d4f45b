// The table view's own dialogs: the high-limit question and the stage-deletion confirmation.
import { AskOnceDialog, Dialog, ModalActions } from "../shared/controls/Dialog";
import { stringifyJson } from "../shared/json";
import type { Row } from "../shared/cellValues";

export const HIGH_LIMIT_THRESHOLD = 1000;
export const HIGH_LIMIT_TITLE = "High result limit";
export const highLimitText = (operation: "scan" | "query", limit: number) =>
  `You're about to ${operation} up to ${limit.toLocaleString("en-US")} items. This may consume significant read capacity and take longer to complete.`;
export const DONT_ASK_NOTE = "Future operations above 1,000 items will run without confirmation. Be careful to avoid unexpected costs.";

export function HighLimitDialog({ operation, limit, onCancel, onContinue }: { operation: "scan" | "query"; limit: number; onCancel: () => void; onContinue: (dontAskAgain: boolean) => void }) {
  return (
    <AskOnceDialog title={HIGH_LIMIT_TITLE} confirm="Continue" onCancel={onCancel} onConfirm={onContinue} dontAskLabel="Don't ask again" dontAskNote={DONT_ASK_NOTE}>
      <p className="mb-4">{highLimitText(operation, limit)}</p>
    </AskOnceDialog>
  );
}

export function StageDeletionDialog({ documents, tableName, keyLine, onCancel, onConfirm }: { documents: Row[]; tableName: string; keyLine: (doc: Row) => string | null; onCancel: () => void; onConfirm: () => void }) {
  const one = documents.length === 1;
  const n = documents.length;
  return (
    <Dialog
      title={one ? "Delete Document" : `Delete ${n} Documents`}
      onClose={onCancel}
      width="max-w-2xl"
      footer={<ModalActions onCancel={onCancel} confirm={one ? "Stage Deletion" : `Stage ${n} Deletions`} color="red" onConfirm={onConfirm} />}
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
    </Dialog>
  );
}
