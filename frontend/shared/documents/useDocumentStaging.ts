// The staging flow of an edited document: checks, the date-format warning, the change review
// and the change to the pending list. Requests are served one at a time, in the order made,
// so two saves never share the dialogs and "Save All" can run its documents back to back.
import { useCallback, useRef, useState } from "react";
import type { TableInfo } from "../commands";
import { parseJson, stringifyJson } from "../json";
import type { PendingDocument } from "../pendingDocuments";
import { usageTelemetry } from "../telemetry";
import { findTypeChanges, type Item, type TypeWarning } from "./editorModel";
import {
  addedExcludingMessage,
  buildPendingRecord,
  diffDocuments,
  extractKeyValues,
  findDateFormatChanges,
  markMappedChanges,
  NO_PROFILE,
  parseStrict,
  REMOVED_MESSAGE,
  validateDocumentKeys,
  withExclusions,
  type DateFormatChange,
  type DocumentDiff,
  type DocumentKeys,
} from "./staging";

export interface SaveRequest {
  content: string;
  tableName: string;
  tableInfo: TableInfo;
  originalDatabaseItem?: Item;
  originalContent?: string;
  mappedFields?: Set<string>;
  /** The connection whose list the document goes to; the hook's profile when absent. */
  profile?: string | null;
}

export interface SaveOutcome {
  outcome: "added" | "removed";
  message: string;
  keys: DocumentKeys;
}

export interface SaveCallbacks {
  onSaved?: (outcome: SaveOutcome) => void;
  onError?: (message: string) => void;
  onNotReady?: () => void;
}

export interface DialogState {
  dateFormatWarning: { changes: DateFormatChange[]; pendingSave: () => void } | null;
  saveConfirmation: {
    diffResult: DocumentDiff;
    hasMappedFields: boolean;
    /** Members whose JSON type differs from the stored one's: they are written with the new type. */
    typeChanges?: TypeWarning[];
    pendingSave: () => void;
    pendingSaveSelective?: (excludedPaths: string[]) => void;
  } | null;
}

export interface StagingOptions {
  profile: string | null;
  /** May return the store's write; the flow reports success once it has settled. */
  addPending: (record: PendingDocument, profile: string) => void | Promise<unknown>;
  removePending: (tableName: string, partitionKey: string, sortKey: string | null, profile: string) => void | Promise<unknown>;
  isPendingLoading: boolean;
}

const EMPTY: DialogState = { dateFormatWarning: null, saveConfirmation: null };

type ReviewChoice = { kind: "plain" } | { kind: "selective"; excluded: string[] } | { kind: "cancel" };

const settle = async (r: void | Promise<unknown>) => {
  try {
    await r;
  } catch {
    /* the caller logs a failed write; the list it shows keeps the change */
  }
};

export function useDocumentStaging(options: StagingOptions) {
  const [dialogState, setDialogState] = useState<DialogState>(EMPTY);
  const latest = useRef(options);
  latest.current = options;
  const queue = useRef<Promise<void>>(Promise.resolve());
  const dismissDate = useRef<() => void>(() => {});
  const dismissReview = useRef<() => void>(() => {});

  const run = useCallback(async (req: SaveRequest, cb: SaveCallbacks) => {
    const { isPendingLoading } = latest.current;
    const profile = req.profile !== undefined ? req.profile : latest.current.profile;
    if (isPendingLoading) return cb.onNotReady?.();
    if (!profile) return cb.onError?.(NO_PROFILE);
    const invalid = validateDocumentKeys(req.content, req.tableInfo);
    if (invalid) return cb.onError?.(invalid);
    const parsed = parseStrict(req.content);
    if (!parsed.ok) return cb.onError?.(parsed.error);
    const doc = parsed.value as Item;
    const keys = extractKeyValues(doc, req.tableInfo);
    if (!keys.ok) return cb.onError?.(keys.error);
    const original = req.originalDatabaseItem;

    let baseline: unknown = original;
    if (req.originalContent !== undefined) {
      try {
        baseline = parseJson(req.originalContent);
      } catch {
        baseline = original;
      }
    }
    if (baseline !== undefined && baseline !== null) {
      const changes = findDateFormatChanges(baseline, doc);
      if (changes.length > 0) {
        const go = await new Promise<boolean>((resolve) => {
          dismissDate.current = () => resolve(false);
          setDialogState((s) => ({ ...s, dateFormatWarning: { changes, pendingSave: () => resolve(true) } }));
        });
        if (!go) return;
      }
    }

    let choice: ReviewChoice = { kind: "plain" };
    if (original) {
      const diff = diffDocuments(original, doc);
      if (diff.hasChanges) {
        const marked = markMappedChanges(diff, req.mappedFields ?? new Set());
        const hasMappedFields = [...marked.added, ...marked.modified].some((e) => e.isMapped);
        const typeChanges = findTypeChanges(original, req.content);
        choice = await new Promise<ReviewChoice>((resolve) => {
          dismissReview.current = () => resolve({ kind: "cancel" });
          setDialogState((s) => ({
            ...s,
            saveConfirmation: {
              diffResult: marked,
              hasMappedFields,
              typeChanges,
              pendingSave: () => resolve({ kind: "plain" }),
              pendingSaveSelective: hasMappedFields ? (excluded) => resolve({ kind: "selective", excluded }) : undefined,
            },
          }));
        });
        if (choice.kind === "cancel") return;
      }
    }

    // The operations as they are now: a dialog may have been open for a while.
    const ops = latest.current;
    const { partitionKey, sortKey } = keys.value;
    if (choice.kind === "plain" && original && stringifyJson(doc) === stringifyJson(original)) {
      await settle(ops.removePending(req.tableName, partitionKey, sortKey, profile));
      return cb.onSaved?.({ outcome: "removed", message: REMOVED_MESSAGE, keys: keys.value });
    }
    const excluded = choice.kind === "selective" ? choice.excluded : [];
    const staged = excluded.length > 0 ? withExclusions(doc, original, excluded) : doc;
    await settle(ops.addPending(buildPendingRecord(req.tableName, keys.value, staged, original), profile));
    usageTelemetry.trackUsage("stage_document", { op: "change", count: 1 });
    cb.onSaved?.({ outcome: "added", message: addedExcludingMessage(excluded.length), keys: keys.value });
  }, []);

  const save = useCallback(
    (req: SaveRequest, cb: SaveCallbacks = {}): Promise<void> => {
      const next = queue.current.then(() => run(req, cb));
      queue.current = next.catch((e) => console.error("[useDocumentStaging] Save failed:", e));
      return queue.current;
    },
    [run],
  );

  const dismissDateFormatWarning = useCallback(() => {
    setDialogState((s) => ({ ...s, dateFormatWarning: null }));
    dismissDate.current();
  }, []);
  const dismissSaveConfirmation = useCallback(() => {
    setDialogState((s) => ({ ...s, saveConfirmation: null }));
    dismissReview.current();
  }, []);

  return { save, dialogState, dismissDateFormatWarning, dismissSaveConfirmation };
}
