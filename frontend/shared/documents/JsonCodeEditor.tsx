// The JSON text editor of the document views: the code editor with this program's settings,
// shown once the code editor has been loaded on the page.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import Editor from "@monaco-editor/react";
import type * as Monaco from "monaco-editor";
import { loadedCodeEditor, useCodeEditorReady } from "../codeEditor";

export type CodeEditor = Monaco.editor.IStandaloneCodeEditor;

export interface JsonCodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  theme?: "light" | "dark" | string;
  readOnly?: boolean;
  height?: string;
  className?: string;
  /** One text model per path: a view that shows several documents gives each its own. */
  path?: string;
  onEditorReady?: (editor: CodeEditor) => void;
  /** Settings a view adds on top of the shared ones. */
  options?: Monaco.editor.IStandaloneEditorConstructionOptions;
}

export interface JsonCodeEditorHandle {
  getEditor: () => CodeEditor | null;
}

export const EDITOR_FONT_FAMILY = 'Monaco, Menlo, "Courier New", monospace';

export const JSON_EDITOR_OPTIONS: Monaco.editor.IStandaloneEditorConstructionOptions = {
  formatOnPaste: true,
  wordWrap: "on",
  minimap: { enabled: true },
  lineNumbers: "on",
  glyphMargin: true,
  folding: true,
  autoIndent: "full",
  tabSize: 2,
  insertSpaces: true,
  renderWhitespace: "selection",
  scrollBeyondLastLine: false,
  automaticLayout: true,
  fontSize: 14,
  fontFamily: EDITOR_FONT_FAMILY,
  quickSuggestions: { other: true, comments: false, strings: false },
  suggestOnTriggerCharacters: true,
  acceptSuggestionOnEnter: "on",
  accessibilitySupport: "auto",
  multiCursorModifier: "ctrlCmd",
  find: { addExtraSpaceOnTop: false, autoFindInSelection: "never", seedSearchStringFromSelection: "always" },
};

const themeName = (theme: string | undefined) => (theme === "dark" ? "vs-dark" : "vs");
// The language service of JSON with comments (see the code editor's loading).
const LANGUAGE = "json";

export const JsonCodeEditor = forwardRef<JsonCodeEditorHandle, JsonCodeEditorProps>(function JsonCodeEditor({ value, onChange, theme = "light", readOnly = false, height = "100%", className, path, onEditorReady, options }, ref) {
  const ready = useCodeEditorReady();
  const editorRef = useRef<CodeEditor | null>(null);
  useImperativeHandle(ref, () => ({ getEditor: () => editorRef.current }), []);

  useEffect(() => {
    if (!editorRef.current) return;
    try {
      loadedCodeEditor()?.editor.setTheme(themeName(theme));
    } catch (e) {
      console.error("[JsonCodeEditor] Failed to switch theme:", e);
    }
  }, [theme]);
  useEffect(() => {
    editorRef.current?.updateOptions({ readOnly });
  }, [readOnly]);

  if (!ready) return <div className={className} style={{ height }} />;
  return (
    <div className={className} style={{ height }} data-testid="json-code-editor">
      <Editor
        value={value}
        language={LANGUAGE}
        path={path}
        theme={themeName(theme)}
        height={height}
        options={{ ...JSON_EDITOR_OPTIONS, ...options, readOnly }}
        onChange={(text) => onChange?.(text ?? "")}
        onMount={(editor) => {
          editorRef.current = editor;
          onEditorReady?.(editor);
        }}
      />
    </div>
  );
});
