// The editor window's documents: the list in the order first opened, the active document,
// split view and a placement that waits for the user's choice. Each document keeps the
// connection it arrived from, so a payload of another connection never moves it.
import type { TableInfo } from "../shared/commands";
import { parseJson, stringifyJson } from "../shared/json";
import { keyValuesOrNull, type PendingDocument } from "../shared/pendingDocuments";
import { createEditorDocument, isTextDirty, type EditorDocument, type Item } from "../shared/documents/editorModel";

export interface OpenDocument extends EditorDocument {
  /** The connection whose pending list this document is staged into. */
  profile: string | null;
}

export interface SplitViewState {
  enabled: boolean;
  topDocumentId: string | null;
  bottomDocumentId: string | null;
}

export interface PlacementChoice {
  document: Item;
  tableInfo: TableInfo;
  tableName: string;
  profile: string | null;
}

export interface DocumentsState {
  documents: OpenDocument[];
  activeId: string | null;
  split: SplitViewState;
  choice: PlacementChoice | null;
}

export const SPLIT_OFF: SplitViewState = { enabled: false, topDocumentId: null, bottomDocumentId: null };
export const EMPTY_DOCUMENTS: DocumentsState = { documents: [], activeId: null, split: SPLIT_OFF, choice: null };

export interface LoadDocumentPayload {
  document: Item;
  tableInfo: TableInfo;
  tableName: string;
  splitView?: boolean;
  splitPosition?: "bottom";
  originalDatabaseItem?: Item;
  profile?: string | null;
  mappedFields?: string[];
}

/** Opens a document: an open one of the same connection, table and key is replaced in place. */
export function openDocument(state: DocumentsState, item: Item, tableInfo: TableInfo, tableName: string, profile: string | null, original?: Item, mappedFields?: string[]): { state: DocumentsState; id: string } {
  const doc: OpenDocument = { ...createEditorDocument(item, tableInfo, tableName, original, mappedFields), profile };
  const key = stringifyJson(doc.itemKey);
  const at = state.documents.findIndex((d) => d.tableName === tableName && d.profile === profile && stringifyJson(d.itemKey) === key);
  let documents: OpenDocument[];
  if (at >= 0) {
    doc.id = state.documents[at].id;
    documents = state.documents.map((d, i) => (i === at ? doc : d));
  } else {
    documents = [...state.documents, doc];
  }
  return { state: { ...state, documents, activeId: doc.id }, id: doc.id };
}

/** Puts a newly opened document in one pane; the other keeps what it showed, or the active one. */
function place(state: DocumentsState, previousActive: string | null, id: string, pane: "top" | "bottom"): SplitViewState {
  const { split } = state;
  const other = split.enabled ? (pane === "top" ? split.bottomDocumentId : split.topDocumentId) : previousActive;
  const keep = other ?? id;
  return pane === "top" ? { enabled: true, topDocumentId: id, bottomDocumentId: keep } : { enabled: true, topDocumentId: keep, bottomDocumentId: id };
}

/** What a "load-document" does; `profile` is the window's profile after the payload. */
export function applyLoadDocument(state: DocumentsState, p: LoadDocumentPayload, profile: string | null): DocumentsState {
  if (p.splitView && p.splitPosition !== "bottom") {
    return { ...state, choice: { document: p.document, tableInfo: p.tableInfo, tableName: p.tableName, profile } };
  }
  const previousActive = state.activeId;
  const opened = openDocument(state, p.document, p.tableInfo, p.tableName, profile, p.originalDatabaseItem, p.mappedFields);
  if (p.splitView) return { ...opened.state, split: place(state, previousActive, opened.id, "bottom") };
  return { ...opened.state, split: SPLIT_OFF };
}

/** Takes the pending placement choice for the top or the bottom pane. */
export function takeChoice(state: DocumentsState, pane: "top" | "bottom"): DocumentsState {
  const c = state.choice;
  if (!c) return state;
  const previousActive = state.activeId;
  const opened = openDocument(state, c.document, c.tableInfo, c.tableName, c.profile);
  return { ...opened.state, split: place(state, previousActive, opened.id, pane), choice: null };
}

export const clearChoice = (state: DocumentsState): DocumentsState => (state.choice ? { ...state, choice: null } : state);

export function updateContent(state: DocumentsState, id: string, content: string): DocumentsState {
  return { ...state, documents: state.documents.map((d) => (d.id === id ? { ...d, content, isDirty: isTextDirty(content, d.originalContent) } : d)) };
}

/** The document was staged with `saved`: that text is its new starting point. */
export function markSaved(state: DocumentsState, id: string, saved: string): DocumentsState {
  return { ...state, documents: state.documents.map((d) => (d.id === id ? { ...d, originalContent: saved, isDirty: isTextDirty(d.content, saved) } : d)) };
}

/** Unsaved: dirty and not blank. */
export const hasUnsaved = (documents: EditorDocument[]) => documents.some((d) => d.isDirty && d.content.trim() !== "");

/** The key texts of a document's text, or null when it does not parse or has no key. */
function keysOfText(text: string, tableInfo: TableInfo) {
  try {
    const v = parseJson(text);
    return v && typeof v === "object" && !Array.isArray(v) ? keyValuesOrNull(v as Item, tableInfo) : null;
  } catch {
    return null;
  }
}

/**
 * Records of `profile` were written: every document of that connection, table and key (as
 * last loaded or staged) takes the written document as its stored version, so the next save
 * compares against what is stored now.
 */
export function applyWritten(state: DocumentsState, profile: string | null, records: readonly Pick<PendingDocument, "table_name" | "partition_key" | "sort_key" | "document" | "operation">[]): DocumentsState {
  let changed = false;
  const documents = state.documents.map((d) => {
    if (d.profile !== profile) return d;
    const keys = keysOfText(d.originalContent, d.tableInfo);
    if (!keys) return d;
    const written = records.find((r) => r.operation !== "delete" && r.table_name === d.tableName && r.partition_key === keys.partitionKey && (r.sort_key ?? null) === keys.sortKey);
    if (!written) return d;
    changed = true;
    return { ...d, originalDatabaseItem: written.document };
  });
  return changed ? { ...state, documents } : state;
}
