import { describe, expect, it } from "vitest";
import { applyLoadDocument, EMPTY_DOCUMENTS, hasUnsaved, markSaved, takeChoice, updateContent, type DocumentsState, type LoadDocumentPayload } from "./editorDocuments";
import { tableInfo } from "../shared/documents/testing";

const INFO = tableInfo([["pk", "HASH"]]);
const payload = (pk: string, extra: Partial<LoadDocumentPayload> = {}): LoadDocumentPayload => ({ document: { pk, v: 1 }, tableInfo: INFO, tableName: "T", splitView: false, ...extra });
const load = (s: DocumentsState, pk: string, extra: Partial<LoadDocumentPayload> = {}, profile: string | null = "A") => applyLoadDocument(s, payload(pk, extra), profile);
const keyOf = (s: DocumentsState, id: string | null) => s.documents.find((d) => d.id === id)?.itemKey.pk;
const panes = (s: DocumentsState) => [s.split.enabled, keyOf(s, s.split.topDocumentId), keyOf(s, s.split.bottomDocumentId)];

describe("load-document", () => {
  it("replaces an open document of the same key in place, edits and all", () => {
    let s = load(load(EMPTY_DOCUMENTS, "a"), "b");
    const id = s.documents[0].id;
    s = updateContent(s, id, '{"pk": "a", "v": 2}');
    expect(s.documents[0].isDirty).toBe(true);
    s = applyLoadDocument(s, { ...payload("a"), document: { pk: "a", v: 3 } }, "A");
    expect(s.documents.map((d) => d.itemKey.pk)).toEqual(["a", "b"]);
    expect(s.documents[0]).toMatchObject({ id, isDirty: false, content: '{\n  "pk": "a",\n  "v": 3\n}' });
    expect(s.activeId).toBe(id);
  });

  it("keeps documents of another connection apart", () => {
    const s = load(load(EMPTY_DOCUMENTS, "a", {}, "A"), "a", {}, "B");
    expect(s.documents.map((d) => d.profile)).toEqual(["A", "B"]);
  });

  it("side by side: the shown document goes up, the new one down; again replaces only the bottom", () => {
    let s = load(EMPTY_DOCUMENTS, "a");
    s = load(s, "b", { splitView: true, splitPosition: "bottom" });
    expect(panes(s)).toEqual([true, "a", "b"]);
    s = load(s, "c", { splitView: true, splitPosition: "bottom" });
    expect(panes(s)).toEqual([true, "a", "c"]);
    s = load(s, "d");
    expect(panes(s)).toEqual([false, undefined, undefined]);
    expect(keyOf(s, s.activeId)).toBe("d");
  });

  it("side by side with nothing shown fills both panes", () => {
    expect(panes(load(EMPTY_DOCUMENTS, "a", { splitView: true, splitPosition: "bottom" }))).toEqual([true, "a", "a"]);
  });

  it("without a position waits for the choice, without the comparison item", () => {
    let s = load(EMPTY_DOCUMENTS, "a");
    s = load(s, "b", { splitView: true, originalDatabaseItem: { pk: "b" }, mappedFields: ["v"] });
    expect(s.choice).not.toBeNull();
    expect(s.documents).toHaveLength(1);
    const top = takeChoice(s, "top");
    expect(panes(top)).toEqual([true, "b", "a"]);
    expect(top.documents[1]).toMatchObject({ originalDatabaseItem: undefined, profile: "A" });
    expect(top.documents[1].mappedFields.size).toBe(0);
    expect(top.choice).toBeNull();
    expect(panes(takeChoice(s, "bottom"))).toEqual([true, "a", "b"]);
  });
});

describe("saved state", () => {
  it("a save sets the starting point; blank dirty texts are not unsaved", () => {
    let s = load(EMPTY_DOCUMENTS, "a");
    const id = s.documents[0].id;
    s = updateContent(s, id, '{"pk":"a","v":5}');
    expect(hasUnsaved(s.documents)).toBe(true);
    s = markSaved(s, id, '{"pk":"a","v":5}');
    expect(s.documents[0].isDirty).toBe(false);
    s = updateContent(s, id, "   ");
    expect(s.documents[0].isDirty).toBe(true);
    expect(hasUnsaved(s.documents)).toBe(false);
  });
});
