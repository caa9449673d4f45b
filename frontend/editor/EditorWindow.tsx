// The document editor window: documents arrive by "load-document" and leave only as staged
// changes. One document at a time, or two stacked in split view; validation and marks as the
// user types; saving goes through the staging flow into the document's own connection's list.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type * as Monaco from "monaco-editor";
import { emit } from "../shared/bridge";
import { loadedCodeEditor } from "../shared/codeEditor";
import { getAwsProfile, getSettings } from "../shared/commands";
import { useEvent } from "../shared/events";
import { changePendingDocuments, DOCUMENTS_WRITTEN_EVENT, readPendingDocuments, sameIdentity, withRecord, type DocumentsWrittenPayload, type PendingDocument } from "../shared/pendingDocuments";
import { hasMod } from "../shared/platform";
import { useThemeContext } from "../shared/theme";
import { EMPTY_VALIDATION, type ValidationState } from "../shared/documents/decorations";
import { DocumentPane, SaveButton } from "./DocumentPane";
import { applyLoadDocument, applyWritten, clearChoice, EMPTY_DOCUMENTS, markSaved, takeChoice, updateContent, type DocumentsState, type LoadDocumentPayload, type OpenDocument } from "./editorDocuments";
import { EditorSplitView } from "./EditorSplitView";
import type { CodeEditor } from "../shared/documents/JsonCodeEditor";
import { MultiDocumentSearchPanel, type SearchTarget } from "./MultiDocumentSearchPanel";
import { NoticeStack, useNotices } from "./NoticeToast";
import { SplitChoiceOverlay } from "./SplitChoiceOverlay";
import { StagingDialogs } from "../shared/documents/StagingDialogs";
import { useDocumentStaging } from "../shared/documents/useDocumentStaging";
import { useWindowClose } from "./useWindowClose";

const LOADING = "Loading...";
const CANNOT_SAVE = "Cannot save: ";
const PLEASE_WAIT = "Please wait, loading...";
const SAVED_ALL = "Saved all documents to pending";

/** Runs `fn` on the second display frame, so the saved state is in place before it. */
const afterTwoFrames = (fn: () => void) => requestAnimationFrame(() => requestAnimationFrame(fn));

type PaneName = "single" | "top" | "bottom";

export function EditorWindow() {
  const { theme, isLoading: themeLoading } = useThemeContext();
  const [docs, setDocs] = useState<DocumentsState>(EMPTY_DOCUMENTS);
  const docsRef = useRef(docs);
  docsRef.current = docs;
  const apply = useCallback((change: (s: DocumentsState) => DocumentsState) => {
    docsRef.current = change(docsRef.current);
    setDocs(docsRef.current);
  }, []);

  // ---- the window's profile and its copy of the pending list ----
  const [profile, setProfileState] = useState<string | null>(null);
  const profileRef = useRef<string | null>(null);
  const profileFromPayload = useRef(false);
  const setProfile = (p: string | null) => {
    profileRef.current = p;
    setProfileState(p);
  };
  const [pendingLoading, setPendingLoading] = useState(false);
  const [forceReviewChanges, setForceReviewChanges] = useState(true);

  // The profile's list is read when the profile changes; staging waits until it is. Changes
  // never start from this read: each one reads the stored list again (changePendingDocuments).
  useEffect(() => {
    if (!profile) {
      setPendingLoading(false);
      return;
    }
    let gone = false;
    setPendingLoading(true);
    readPendingDocuments(profile)
      .catch((e) => console.error("[EditorWindow] Failed to load pending documents:", e))
      .finally(() => !gone && setPendingLoading(false));
    return () => {
      gone = true;
    };
  }, [profile]);

  // Every change reads the stored list first, so what another window staged meanwhile stays.
  const changeList = useCallback((target: string, change: (l: PendingDocument[]) => PendingDocument[]) => {
    const run = changePendingDocuments(target, change);
    run.catch((e) => console.error("[EditorWindow] Failed to persist pending documents:", e));
    return run;
  }, []);
  const staging = useDocumentStaging({
    profile,
    isPendingLoading: pendingLoading,
    addPending: (record, target) => changeList(target, (l) => withRecord(l, record)),
    removePending: (table_name, partition_key, sort_key, target) => changeList(target, (l) => l.filter((r) => !sameIdentity(r, { table_name, partition_key, sort_key }))),
  });

  // ---- start: profile, settings, the document listener and the handshake ----
  useEffect(() => {
    getAwsProfile().then(
      (p) => {
        if (!profileFromPayload.current) setProfile(p ?? null);
      },
      (e) => console.error("[EditorWindow] Failed to load AWS profile:", e),
    );
    getSettings().then(
      (s) => {
        if (typeof s?.forceReviewChanges === "boolean") setForceReviewChanges(s.forceReviewChanges);
      },
      () => {},
    );
  }, []);

  const onLoadDocument = (p: LoadDocumentPayload) => {
    if (!p || typeof p !== "object" || !p.document || !p.tableInfo) return;
    if ("profile" in p) {
      profileFromPayload.current = true;
      setProfile(p.profile ?? null);
    }
    apply((s) => applyLoadDocument(s, p, profileRef.current));
  };
  useEvent<LoadDocumentPayload>("load-document", onLoadDocument);
  useEvent<DocumentsWrittenPayload>(DOCUMENTS_WRITTEN_EVENT, (p) => {
    if (p && Array.isArray(p.records)) apply((s) => applyWritten(s, p.profile ?? null, p.records));
  });
  const sendReady = useCallback(() => void emit("editor-ready", {}).catch(() => {}), []);
  useEvent("request-editor-ready", sendReady);
  useEffect(() => {
    // The listeners above register on the first effect pass; answer once they are in place.
    const t = setTimeout(sendReady, 0);
    return () => clearTimeout(t);
  }, [sendReady]);

  // ---- the editors that show documents ----
  const editors = useRef(new Map<PaneName, { editor: CodeEditor; docId: string }>());
  const [editorsVersion, setEditorsVersion] = useState(0);
  const registerEditor = useCallback((pane: PaneName, docId: string, editor: CodeEditor | null) => {
    if (editor) editors.current.set(pane, { editor, docId });
    else editors.current.delete(pane);
    setEditorsVersion((v) => v + 1);
  }, []);
  const validations = useRef(new Map<PaneName, ValidationState>());
  const [, setValidationVersion] = useState(0);

  // ---- search ----
  const [searchOpen, setSearchOpen] = useState(false);
  const { split, documents, activeId, choice } = docs;
  const byId = (id: string | null) => documents.find((d) => d.id === id) ?? null;
  const active = byId(activeId);
  const top = split.enabled ? byId(split.topDocumentId) : null;
  const bottom = split.enabled ? byId(split.bottomDocumentId) : null;
  const splitShown = split.enabled && !!top && !!bottom;
  const searchTargets = useMemo<SearchTarget[]>(() => {
    const shown: [PaneName, OpenDocument | null][] = splitShown ? [["top", top], ["bottom", bottom]] : [["single", active]];
    const seen = new Set<string>();
    const out: SearchTarget[] = [];
    for (const d of documents) {
      for (const [pane, doc] of shown) {
        const e = editors.current.get(pane);
        if (doc && doc.id === d.id && e && !seen.has(d.id)) {
          seen.add(d.id);
          out.push({ documentId: d.id, tableName: d.tableName, editor: e.editor });
        }
      }
    }
    return out;
    // The document list and the editors decide what is searched.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [documents, editorsVersion, splitShown, top?.id, bottom?.id, active?.id]);

  const goTo = (documentId: string, range: Monaco.IRange) => {
    if (!splitShown && activeId !== documentId) apply((s) => ({ ...s, activeId: documentId }));
    requestAnimationFrame(() => {
      const entry = [...editors.current.values()].find((e) => e.docId === documentId);
      if (!entry) return;
      entry.editor.setSelection(range);
      entry.editor.revealRangeInCenter(range);
      entry.editor.focus();
    });
  };

  // ---- saving ----
  const { closeFromWindow, closeAfterSave } = useWindowClose(documents);
  const saveDocument = (docId: string): Promise<boolean> =>
    new Promise((resolve) => {
      const doc = docsRef.current.documents.find((d) => d.id === docId);
      if (!doc) return resolve(false);
      const content = doc.content;
      let ok = false;
      staging
        .save(
          {
            content,
            tableName: doc.tableName,
            tableInfo: doc.tableInfo,
            originalDatabaseItem: doc.originalDatabaseItem,
            originalContent: doc.originalContent,
            mappedFields: doc.mappedFields.size > 0 ? doc.mappedFields : undefined,
            profile: doc.profile,
          },
          {
            onSaved: (o) => {
              ok = true;
              apply((s) => markSaved(s, docId, content));
              notices.show(o.message);
            },
            onError: (m) => notices.show(CANNOT_SAVE + m, "error"),
            onNotReady: () => notices.show(PLEASE_WAIT),
          },
        )
        .then(() => resolve(ok));
    });
  const saveAndClose = async (docId: string) => {
    if (await saveDocument(docId)) afterTwoFrames(() => void closeAfterSave());
  };
  const saveAllAndClose = async () => {
    if (!top || !bottom) return;
    const topOk = await saveDocument(top.id);
    if (!topOk) return;
    const bottomOk = await saveDocument(bottom.id);
    if (!bottomOk) return;
    notices.show(SAVED_ALL);
    afterTwoFrames(() => void closeAfterSave());
  };
  const notices = useNotices();

  // ---- keyboard ----
  const dialogOpen = !!staging.dialogState.dateFormatWarning || !!staging.dialogState.saveConfirmation;
  const state = useRef({ searchOpen, choice, dialogOpen });
  state.current = { searchOpen, choice, dialogOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = state.current;
      if (s.choice) {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          apply(clearChoice);
        } else if (hasMod(e) && (e.key === "1" || e.key === "2")) {
          e.preventDefault();
          e.stopPropagation();
          apply((d) => takeChoice(d, e.key === "1" ? "top" : "bottom"));
        }
        return;
      }
      if (e.key !== "Escape" || s.searchOpen || s.dialogOpen) return;
      if (document.querySelector(".monaco-editor .find-widget.visible")) return;
      const t = e.target as HTMLElement | null;
      if (t) {
        const inEditor = !!t.closest?.(".monaco-editor");
        if (t.tagName === "INPUT" || (t.tagName === "TEXTAREA" && !inEditor) || (t.isContentEditable && !inEditor)) return;
      }
      e.preventDefault();
      e.stopPropagation();
      void closeFromWindow();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [apply, closeFromWindow]);

  // Actions of the single view's editor, or of the top pane's in split view.
  const addActions = useCallback(
    (editor: CodeEditor) => {
      const monaco = loadedCodeEditor();
      if (!monaco) return;
      const { KeyMod, KeyCode } = monaco;
      editor.addAction({ id: "multi-document-search", label: "Search in All Documents", keybindings: [KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyF], run: () => setSearchOpen(true) });
      editor.addAction({ id: "replace-current-document", label: "Replace Current Document", keybindings: [KeyMod.CtrlCmd | KeyCode.Digit1], run: () => apply((d) => takeChoice(d, "top")) });
      editor.addAction({ id: "open-in-split-view", label: "Open in Split View", keybindings: [KeyMod.CtrlCmd | KeyCode.Digit2], run: () => apply((d) => takeChoice(d, "bottom")) });
    },
    [apply],
  );

  const onChange = (docId: string) => (text: string) => apply((s) => updateContent(s, docId, text));
  const paneValidation = (pane: PaneName) => validations.current.get(pane) ?? EMPTY_VALIDATION;
  const reportValidation = useMemo(
    () =>
      Object.fromEntries(
        (["single", "top", "bottom"] as PaneName[]).map((pane) => [
          pane,
          (v: ValidationState) => {
            validations.current.set(pane, v);
            setValidationVersion((n) => n + 1);
          },
        ]),
      ) as Record<PaneName, (v: ValidationState) => void>,
    [],
  );
  const editorHandlers = useMemo(
    () =>
      Object.fromEntries((["single", "top", "bottom"] as PaneName[]).map((pane) => [pane, (e: CodeEditor | null) => registerEditor(pane, "", e)])) as Record<PaneName, (e: CodeEditor | null) => void>,
    [registerEditor],
  );
  // Keep each pane's editor paired with the document it shows now.
  useEffect(() => {
    const shown: [PaneName, OpenDocument | null][] = [["single", splitShown ? null : active], ["top", splitShown ? top : null], ["bottom", splitShown ? bottom : null]];
    for (const [pane, doc] of shown) {
      const e = editors.current.get(pane);
      if (e && doc && e.docId !== doc.id) editors.current.set(pane, { ...e, docId: doc.id });
    }
  });

  const created = (pane: PaneName, doc: OpenDocument) => (editor: CodeEditor) => {
    editors.current.set(pane, { editor, docId: doc.id });
    setEditorsVersion((v) => v + 1);
    const where = pane === "single" ? "Editor instance available for single view" : pane === "top" ? "Top editor instance available for split view" : "Bottom editor instance available for split view";
    console.log(`[EditorWindow] ${where}`, { editorId: editor.getId(), documentId: doc.id, length: editor.getValue().length });
    if (pane !== "bottom") addActions(editor);
  };
  const lastTop = useRef<string | null>(null);
  useEffect(() => {
    if (!splitShown || !top || lastTop.current === top.id) return;
    console.log("[EditorWindow] Setting top editor value (split view)", { documentId: top.id, previousDocumentId: lastTop.current, length: top.content.length, tableName: top.tableName });
    lastTop.current = top.id;
  }, [splitShown, top]);

  if (themeLoading) {
    return <main className="flex h-screen items-center justify-center text-slate-500 dark:text-slate-400">{LOADING}</main>;
  }

  const saveBlocked = (d: OpenDocument, v: ValidationState) => !d.isDirty || v.hasSyntaxErrors;
  const pane = (name: PaneName, doc: OpenDocument, buttons: (v: ValidationState) => React.ReactNode) => (
    <DocumentPane
      key={name}
      testId={`editor-pane-${name}`}
      doc={doc}
      theme={theme}
      buttons={buttons}
      onChange={onChange(doc.id)}
      onEditor={editorHandlers[name]}
      onEditorCreated={created(name, doc)}
      onValidation={reportValidation[name]}
    />
  );

  return (
    <main data-testid="editor-window" className="relative flex h-screen flex-col bg-slate-100 text-slate-900 dark:bg-slate-900 dark:text-slate-100">
      {searchOpen && <MultiDocumentSearchPanel targets={searchTargets} onClose={() => setSearchOpen(false)} onGoTo={goTo} />}
      {splitShown && top && bottom ? (
        <>
          <div className="flex shrink-0 items-center justify-end border-b border-slate-200 bg-white px-3 py-1.5 dark:border-slate-700 dark:bg-slate-800">
            {(() => {
              const vt = paneValidation("top");
              const vb = paneValidation("bottom");
              const syntax = vt.hasSyntaxErrors || vb.hasSyntaxErrors;
              return <SaveButton label="Save All and Close" color="green" disabled={(!top.isDirty && !bottom.isDirty) || syntax} blockedBySyntax={syntax} onClick={() => void saveAllAndClose()} />;
            })()}
          </div>
          <EditorSplitView
            top={pane("top", top, (v) => <SaveButton label="Save" color="blue" disabled={saveBlocked(top, v)} blockedBySyntax={v.hasSyntaxErrors} onClick={() => void saveDocument(top.id)} />)}
            bottom={pane("bottom", bottom, (v) => <SaveButton label="Save" color="blue" disabled={saveBlocked(bottom, v)} blockedBySyntax={v.hasSyntaxErrors} onClick={() => void saveDocument(bottom.id)} />)}
          />
        </>
      ) : active ? (
        pane("single", active, (v) => (
          <span className="flex gap-2">
            <SaveButton label="Save" color="blue" disabled={saveBlocked(active, v)} blockedBySyntax={v.hasSyntaxErrors} onClick={() => void saveDocument(active.id)} />
            <SaveButton label="Save and Close" color="green" disabled={saveBlocked(active, v)} blockedBySyntax={v.hasSyntaxErrors} onClick={() => void saveAndClose(active.id)} />
          </span>
        ))
      ) : (
        <div data-testid="editor-empty" className="min-h-0 flex-1" />
      )}
      {choice && <SplitChoiceOverlay onChoose={(p) => apply((d) => takeChoice(d, p))} />}
      <NoticeStack notices={notices.notices} onGone={notices.remove} />
      <StagingDialogs dialogState={staging.dialogState} forceReviewChanges={forceReviewChanges} onDismissDateFormatWarning={staging.dismissDateFormatWarning} onDismissSaveConfirmation={staging.dismissSaveConfirmation} />
    </main>
  );
}
