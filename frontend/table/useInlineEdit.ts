// Editing the previewed document in place: the edit text, the staging of a save through the
// shared staging flow into this view's pending list, and the message under the editor.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TableInfo } from "../shared/commands";
import { useEvent } from "../shared/events";
import { stringifyJson } from "../shared/json";
import { DOCUMENTS_WRITTEN_EVENT, keyValuesOrNull, type DocumentsWrittenPayload } from "../shared/pendingDocuments";
import { usageTelemetry } from "../shared/telemetry";
import { useDocumentStaging } from "../shared/documents/useDocumentStaging";
import type { Row } from "../shared/cellValues";
import type { PendingState } from "./types";

export const PLEASE_WAIT = "Please wait, loading...";
const SUCCESS_MS = 2000;
const ERROR_MS = 4000;

export type SaveMessageVariant = "success" | "error";

export interface InlineEditOptions {
  profile: string | null;
  tableName: string;
  tableInfo: TableInfo | null;
  pending?: PendingState;
  /** Mapped field names of the visible mapping columns; none when empty. */
  mappedFields?: Set<string>;
}

/** The row among `rows` whose every table key attribute has the same JSON text. */
export function findByKeys(rows: Row[], row: Row, keys: string[]): Row | undefined {
  const keyText = (r: Row) => stringifyJson(keys.map((k) => (r[k] === undefined ? null : r[k])));
  const wanted = keyText(row);
  return rows.find((r) => keyText(r) === wanted);
}

export function useInlineEdit({ profile, tableName, tableInfo, pending, mappedFields }: InlineEditOptions) {
  const [edited, setEdited] = useState<Row | null>(null);
  const [text, setText] = useState("");
  const [message, setMessage] = useState<{ text: string; variant: SaveMessageVariant } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (text: string, variant: SaveMessageVariant, ms?: number) => {
    clearTimeout(timer.current);
    setMessage({ text, variant });
    if (ms) timer.current = setTimeout(() => setMessage(null), ms);
  };

  const staging = useDocumentStaging({
    profile,
    isPendingLoading: !!pending?.isLoading,
    addPending: (record) => pending?.addPending(record),
    removePending: (tableName, partitionKey, sortKey) => pending?.removePending?.(tableName, partitionKey, sortKey),
  });

  // A write of the edited item makes the written document the version the next save compares with.
  useEvent<DocumentsWrittenPayload>(DOCUMENTS_WRITTEN_EVENT, (p) => {
    if (!edited || !tableInfo || !p || (p.profile ?? null) !== profile || !Array.isArray(p.records)) return;
    const k = keyValuesOrNull(edited, tableInfo);
    const written = k && p.records.find((r) => r.operation !== "delete" && r.table_name === tableName && r.partition_key === k.partitionKey && (r.sort_key ?? null) === k.sortKey);
    if (written) setEdited(written.document);
  });

  const end = useCallback(() => {
    setEdited(null);
    setText("");
    setMessage(null);
  }, []);

  /** Starts editing the stored version of `row`, or ends editing when it is the edited one. */
  const toggle = (row: Row, rows: Row[]) => {
    if (!tableInfo) return;
    const keys = tableInfo.keySchema.map((k) => k.attributeName);
    const found = findByKeys(rows, row, keys);
    if (!found) return;
    if (edited && findByKeys([edited], found, keys)) return end();
    usageTelemetry.trackUsage("edit_document");
    setEdited(found);
    setText(stringifyJson(found, 2));
    setMessage(null);
  };

  const save = () => {
    if (!edited || !tableInfo) return;
    void staging.save(
      { content: text, tableName, tableInfo, originalDatabaseItem: edited, mappedFields: mappedFields && mappedFields.size > 0 ? mappedFields : undefined },
      {
        onSaved: (o) => {
          show(o.message, "success", SUCCESS_MS);
          pending?.markLocalChange?.();
          pending?.refresh?.();
        },
        onError: (m) => show(m, "error", ERROR_MS),
        onNotReady: () => show(PLEASE_WAIT, "success"),
      },
    );
  };

  return { edited, editing: edited !== null, text, setText, message, toggle, save, end, staging };
}
