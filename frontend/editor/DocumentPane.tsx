// One shown document: its title with markers, its save buttons and its editor with the key,
// mapped-field and validation marks.
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../shared/controls";
import type { Theme } from "../shared/theme";
import { useIndexedFieldDecorations, useMappedFieldDecorations, useValidationMarkers, type ValidationState } from "../shared/documents/decorations";
import { documentTitle } from "../shared/documents/editorModel";
import type { OpenDocument } from "./editorDocuments";
import { JsonCodeEditor, type CodeEditor } from "../shared/documents/JsonCodeEditor";

export const FIX_SYNTAX_FIRST = "Fix JSON syntax errors before saving";
/** "2 syntax errors", "1 type warning". */
export function countText(n: number, kind: "syntax" | "type"): string {
  const noun = kind === "syntax" ? "error" : "warning";
  return n + " " + kind + " " + (n === 1 ? noun : noun + "s");
}

export const markerText = (n: number, kind: "syntax" | "type") => "(" + countText(n, kind) + ")";

export function Markers({ doc, validation }: { doc: Pick<OpenDocument, "isDirty">; validation: ValidationState }) {
  return (
    <span className="flex shrink-0 items-center gap-2 text-xs">
      {doc.isDirty && <span className="text-amber-600 dark:text-amber-400">(unsaved changes)</span>}
      {validation.hasSyntaxErrors && <span data-testid="syntax-marker" className="text-red-600 dark:text-red-400">{markerText(validation.syntaxErrorCount, "syntax")}</span>}
      {validation.hasTypeWarnings && <span data-testid="type-marker" className="text-amber-600 dark:text-amber-400">{markerText(validation.typeWarnings.length, "type")}</span>}
    </span>
  );
}

export interface DocumentPaneProps {
  doc: OpenDocument;
  theme: Theme;
  testId: string;
  buttons: (validation: ValidationState) => ReactNode;
  onChange: (text: string) => void;
  onEditor: (editor: CodeEditor | null) => void;
  /** Runs once for each new editor: the view adds its actions and reports it. */
  onEditorCreated?: (editor: CodeEditor) => void;
  onValidation?: (validation: ValidationState) => void;
}

export function DocumentPane({ doc, theme, testId, buttons, onChange, onEditor, onEditorCreated, onValidation }: DocumentPaneProps) {
  const [editor, setEditor] = useState<CodeEditor | null>(null);
  useIndexedFieldDecorations(editor, doc);
  useMappedFieldDecorations(editor, doc);
  const validation = useValidationMarkers(editor, doc);
  useEffect(() => onValidation?.(validation), [validation, onValidation]);
  useEffect(() => () => onEditor(null), [onEditor]);
  return (
    <div data-testid={testId} data-document-id={doc.id} className="flex min-h-0 flex-1 flex-col">
      <div className="flex shrink-0 items-center gap-3 border-b border-slate-200 bg-white px-3 py-1.5 dark:border-slate-700 dark:bg-slate-800">
        <span data-testid="document-title" className="min-w-0 truncate font-mono text-sm font-semibold">{documentTitle(doc)}</span>
        <Markers doc={doc} validation={validation} />
        <span className="flex-1" />
        {buttons(validation)}
      </div>
      {/* Positioned, so the editor gets a definite height inside nested flex panes. */}
      <div className="relative min-h-0 flex-1">
        <div className="absolute inset-0">
        <JsonCodeEditor
          value={doc.content}
          theme={theme}
          path={`${testId}/${doc.id}`}
          onChange={onChange}
          onEditorReady={(e) => {
            setEditor(e);
            onEditorCreated?.(e);
          }}
        />
        </div>
      </div>
    </div>
  );
}

export function SaveButton({ label, color, disabled, blockedBySyntax, onClick }: { label: string; color: "blue" | "green"; disabled: boolean; blockedBySyntax: boolean; onClick: () => void }) {
  return (
    <span title={blockedBySyntax ? FIX_SYNTAX_FIRST : undefined}>
      <Button inline size="sm" color={color} disabled={disabled} onClick={onClick}>
        {label}
      </Button>
    </span>
  );
}
