// The previewed document as an editable JSON text, with its save bar.
import { useState } from "react";
import { Button, cx } from "../shared/controls";
import type { Theme } from "../shared/theme";
import { useValidationMarkers } from "../editor/decorations";
import { countText, FIX_SYNTAX_FIRST } from "../editor/DocumentPane";
import { JsonCodeEditor, type CodeEditor } from "../editor/JsonCodeEditor";
import type { Row } from "./cellValues";
import type { SaveMessageVariant } from "./useInlineEdit";

export function InlineDocumentEditor({ text, stored, theme, onChange, onSave, message }: { text: string; stored: Row; theme?: Theme; onChange: (t: string) => void; onSave: () => void; message: { text: string; variant: SaveMessageVariant } | null }) {
  const [editor, setEditor] = useState<CodeEditor | null>(null);
  const validation = useValidationMarkers(editor, { originalDatabaseItem: stored });
  return (
    <div data-testid="inline-editor" className="flex h-44 flex-col">
      <div className="min-h-0 flex-1">
        <JsonCodeEditor value={text} theme={theme} onChange={onChange} onEditorReady={setEditor} options={{ lineNumbers: "off", minimap: { enabled: false }, glyphMargin: false }} />
      </div>
      <div className="flex shrink-0 items-center gap-3 border-t border-slate-200 px-2 py-1 text-xs dark:border-slate-700">
        <span title={validation.hasSyntaxErrors ? FIX_SYNTAX_FIRST : undefined}>
          <Button inline size="xs" color="blue" disabled={validation.hasSyntaxErrors} onClick={onSave}>Save</Button>
        </span>
        {validation.hasSyntaxErrors && <span className="text-red-600 dark:text-red-400">{countText(validation.syntaxErrorCount, "syntax")}</span>}
        {validation.hasTypeWarnings && <span className="text-amber-600 dark:text-amber-400">{countText(validation.typeWarnings.length, "type")}</span>}
        {message && <span role="status" className={cx(message.variant === "error" ? "text-red-600 dark:text-red-400" : "text-green-700 dark:text-green-400")}>{message.text}</span>}
      </div>
    </div>
  );
}
