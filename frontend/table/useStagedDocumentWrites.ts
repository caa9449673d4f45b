// Writing staged changes to their tables (all at once or one card at a time), undoing one and
// discarding all. Puts and deletes go out by batch_write_item in slices of 25; a record leaves
// the list only once the slice that carried it was written, so a retry never re-sends what is
// already stored. Each operation carries the stored item the change started from; one the
// native side refuses because the item has changed since stays staged, with the reason.
import { useCallback, useRef, useState } from "react";
import { emit, errorText } from "../shared/bridge";
import { batchWriteItem, describeTable, type BatchOperation } from "../shared/commands";
import { ask, message } from "../shared/dialogs";
import { stringifyJson } from "../shared/json";
import { DOCUMENTS_WRITTEN_EVENT, isDelete, itemMatchesPending, type DocumentsWrittenPayload, type KeyedTable, type PendingDocument } from "../shared/pendingDocuments";
import { keyLine } from "./StagedDocumentsPanel";
import { usageTelemetry } from "../shared/telemetry";
import type { PendingDocumentsSyncState } from "./usePendingDocuments";

export const BATCH_SLICE = 25;
export const SOME_FAILED = "Some documents failed to save:";
export const WRITE_FAILED = "Failed to write documents: ";
export const WRITE_ONE_FAILED = "Failed to write document: ";
export const DELETE_NOT_PROCESSED = "Failed to delete document: Item was not processed";
export const SAVE_NOT_PROCESSED = "Failed to save document: Item was not processed";
export const CLEAR_ALL_TITLE = "Clear All Staged Documents";
export const CLEAR_ALL_LABEL = "Clear All";

export const notProcessedLine = (table: string, n: number) => `${table}: ${n} item(s) were not processed`;
export const failureLine = (table: string, text: string) => `${table}: ${text}`;
/** A refused record's line: its table, its key and the native side's reason. */
export const refusedLine = (record: PendingDocument, text: string) => `${record.table_name} (${keyLine(record)}): ${text}`;


/** What a refusal is remembered by: the record's identity and its document, so a re-staged record starts clean. */
export const refusalKey = (r: PendingDocument) => stringifyJson([r.table_name, r.partition_key, r.sort_key ?? null, r.document]);

export function successText(puts: number, deletes: number): string {
  if (deletes === 0) return `Successfully saved ${puts} document(s) to DynamoDB.`;
  if (puts === 0) return `Successfully deleted ${deletes} document(s) from DynamoDB.`;
  return `Successfully saved ${puts} document(s) and deleted ${deletes} document(s).`;
}

export const singleSuccessText = (record: PendingDocument) =>
  isDelete(record) ? `Successfully deleted document from ${record.table_name}.` : `Successfully saved document to ${record.table_name}.`;

export const clearAllQuestion = (n: number) =>
  `Are you sure you want to clear all ${n} staged ${n === 1 ? "document" : "documents"}? This action cannot be undone.`;

/** The key of a staged delete under its own table's key schema. */
export function deleteKey(record: PendingDocument, table: KeyedTable): Record<string, unknown> {
  const key: Record<string, unknown> = {};
  for (const k of table.keySchema) key[k.attributeName] = record.document[k.attributeName];
  return key;
}

export function toOperation(record: PendingDocument, table: KeyedTable | null): BatchOperation {
  const from = record.original_document ? { originalItem: record.original_document } : {};
  if (isDelete(record)) {
    if (!table) throw new Error(`no key schema for ${record.table_name}`);
    return { operation: "delete", item: deleteKey(record, table), ...from };
  }
  return { operation: "put", item: record.document, ...from };
}

/** Records grouped by table, in the order in which the tables first occur. */
export function groupByTable(list: readonly PendingDocument[]): Map<string, PendingDocument[]> {
  const groups = new Map<string, PendingDocument[]>();
  for (const r of list) {
    const g = groups.get(r.table_name);
    if (g) g.push(r);
    else groups.set(r.table_name, [r]);
  }
  return groups;
}

export interface WriteOutcome {
  /** Records written: those of slices without unprocessed items, less the refused ones. */
  written: PendingDocument[];
  failures: string[];
  /** Records the native side refused (the stored item changed since), with its reason. */
  refused: { record: PendingDocument; message: string }[];
}

/** The records of a slice that the reply lists as refused, with their reasons. */
function refusedOf(slice: readonly PendingDocument[], reply: { failures?: { index: number; message: string }[] } | null | undefined) {
  const out = new Map<PendingDocument, string>();
  for (const f of reply?.failures ?? []) {
    const r = slice[f.index];
    if (r) out.set(r, f.message);
  }
  return out;
}

/**
 * Writes every record, table by table, in slices of `BATCH_SLICE`. A slice with unprocessed
 * items stays staged and the next slice is still sent; a refused record stays staged while the
 * rest of its slice is written; an error ends that table's group.
 */
export async function writeRecords(
  list: readonly PendingDocument[],
  profile: string | null,
  keyTableFor: (tableName: string) => Promise<KeyedTable>,
): Promise<WriteOutcome> {
  const written: PendingDocument[] = [];
  const failures: string[] = [];
  const refused: WriteOutcome["refused"] = [];
  for (const [table, records] of groupByTable(list)) {
    try {
      const keyed = records.some(isDelete) ? await keyTableFor(table) : null;
      for (let i = 0; i < records.length; i += BATCH_SLICE) {
        const slice = records.slice(i, i + BATCH_SLICE);
        const reply = await batchWriteItem(table, slice.map((r) => toOperation(r, keyed)), profile);
        const unprocessed = reply?.unprocessedCount ?? 0;
        const no = refusedOf(slice, reply);
        for (const [record, text] of no) {
          refused.push({ record, message: text });
          failures.push(refusedLine(record, text));
        }
        if (unprocessed > 0) failures.push(notProcessedLine(table, unprocessed));
        else written.push(...slice.filter((r) => !no.has(r)));
      }
    } catch (e) {
      failures.push(failureLine(table, errorText(e)));
    }
  }
  return { written, failures, refused };
}

export interface StagedDocumentWritesOptions {
  /** The list hook of the window: its list and the changes the write actions make to it. */
  pending: Pick<PendingDocumentsSyncState, "pendingDocuments" | "markLocalChange" | "clearAll" | "removePending" | "removeRecords" | "startOperation" | "endOperation">;
  profile: string | null;
  tableName: string | null;
  tableInfo: (KeyedTable & { name?: string }) | null;
  /** Change the rows of the table view's current results. */
  updateItem: (predicate: (row: Record<string, unknown>) => boolean, item: Record<string, unknown>) => void;
  removeItem: (predicate: (row: Record<string, unknown>) => boolean) => void;
}

export function useStagedDocumentWrites(o: StagedDocumentWritesOptions) {
  const busy = useRef(false);
  const latest = useRef(o);
  latest.current = o;
  // Why the native side refused a record, by `refusalKey`: the card of that record says so.
  const [refusals, setRefusals] = useState<ReadonlyMap<string, string>>(() => new Map());
  const noteRefusals = useCallback((refused: readonly { record: PendingDocument; message: string }[], cleared: readonly PendingDocument[]) => {
    if (refused.length === 0 && cleared.length === 0) return;
    setRefusals((m) => {
      const next = new Map(m);
      for (const r of cleared) next.delete(refusalKey(r));
      for (const { record, message: text } of refused) next.set(refusalKey(record), text);
      return next;
    });
  }, []);
  // Open documents of these records take the written document as their stored version.
  const announceWritten = useCallback((records: readonly PendingDocument[]) => {
    const payload: DocumentsWrittenPayload = {
      profile: latest.current.profile,
      records: records.map((r) => ({ table_name: r.table_name, partition_key: r.partition_key, sort_key: r.sort_key ?? null, document: r.document, operation: r.operation })),
    };
    emit(DOCUMENTS_WRITTEN_EVENT, payload).catch((e) => console.error("[useStagedDocumentWrites] Failed to announce written documents:", e));
  }, []);

  // The selected table's description when it is the record's table, else its own description.
  const keyTableFor = useCallback(async (table: string): Promise<KeyedTable> => {
    const { tableName, tableInfo, profile } = latest.current;
    if (tableInfo && table === tableName) return tableInfo;
    return describeTable(table, profile);
  }, []);

  /** Changes the rows of the selected table's current results for the written records. */
  const applyToRows = useCallback((records: readonly PendingDocument[]) => {
    const { tableName, tableInfo, updateItem, removeItem } = latest.current;
    if (!tableInfo || !tableName) return;
    for (const r of records) {
      if (r.table_name !== tableName) continue;
      const matches = (row: Record<string, unknown>) => itemMatchesPending(row, r, tableInfo);
      if (isDelete(r)) removeItem(matches);
      else updateItem(matches, r.document);
    }
  }, []);

  const show = (text: string) => message(text).catch((e) => console.error("[useStagedDocumentWrites] Failed to show message:", e));

  const handleWritePendingDocuments = useCallback(async () => {
    const { pending: { pendingDocuments: list }, profile } = latest.current;
    if (list.length === 0 || busy.current) return;
    busy.current = true;
    try {
      const snapshot = [...list];
      const { written, failures, refused } = await writeRecords(snapshot, profile, keyTableFor);
      const o = latest.current.pending;
      noteRefusals(refused, written);
      if (written.length > 0) {
        applyToRows(written);
        announceWritten(written);
        usageTelemetry.trackUsage("apply", { count: written.length });
        o.markLocalChange();
        // Only what was written leaves: a record staged or re-staged meanwhile stays.
        o.removeRecords(written);
      }
      if (failures.length > 0) {
        void show(`${SOME_FAILED}\n\n${failures.join("\n")}`);
      } else {
        const deletes = written.filter(isDelete).length;
        void show(successText(written.length - deletes, deletes));
      }
    } catch (e) {
      void show(WRITE_FAILED + errorText(e));
    } finally {
      busy.current = false;
    }
  }, [keyTableFor, applyToRows, noteRefusals, announceWritten]);

  const handleWriteSingleDocument = useCallback(
    async (record: PendingDocument) => {
      if (busy.current) return;
      busy.current = true;
      try {
        const keyed = isDelete(record) ? await keyTableFor(record.table_name) : null;
        const reply = await batchWriteItem(record.table_name, [toOperation(record, keyed)], latest.current.profile);
        const no = refusedOf([record], reply).get(record);
        if (no !== undefined) {
          noteRefusals([{ record, message: no }], []);
          void show(WRITE_ONE_FAILED + no);
          return;
        }
        if ((reply?.unprocessedCount ?? 0) > 0) {
          void show(isDelete(record) ? DELETE_NOT_PROCESSED : SAVE_NOT_PROCESSED);
          return;
        }
        noteRefusals([], [record]);
        applyToRows([record]);
        announceWritten([record]);
        usageTelemetry.trackUsage("apply", { count: 1 });
        latest.current.pending.markLocalChange();
        latest.current.pending.removeRecords([record]);
        void show(singleSuccessText(record));
      } catch (e) {
        void show(WRITE_ONE_FAILED + errorText(e));
      } finally {
        busy.current = false;
      }
    },
    [keyTableFor, applyToRows, noteRefusals, announceWritten],
  );

  const handleRemoveStagedDocument = useCallback((tableName: string, partitionKey: string, sortKey: string | null) => {
    latest.current.pending.removePending(tableName, partitionKey, sortKey);
  }, []);

  const handleClearAllStagedDocuments = useCallback(async () => {
    const o = latest.current.pending;
    const n = o.pendingDocuments.length;
    if (n === 0) return;
    o.startOperation();
    try {
      const yes = await ask(clearAllQuestion(n), { title: CLEAR_ALL_TITLE, kind: "warning", okLabel: CLEAR_ALL_LABEL, cancelLabel: "Cancel" });
      if (yes) {
        usageTelemetry.trackUsage("discard_staged", { count: n });
        latest.current.pending.clearAll();
      }
    } catch (e) {
      console.error("[useStagedDocumentWrites] Clear all failed:", e);
    } finally {
      latest.current.pending.endOperation();
    }
  }, []);

  return { handleWritePendingDocuments, handleWriteSingleDocument, handleRemoveStagedDocument, handleClearAllStagedDocuments, refusals };
}
