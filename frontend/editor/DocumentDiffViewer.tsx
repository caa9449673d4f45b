// Two texts as one read-only inline diff in the code editor: no gutter, cursor or selection,
// and the mouse wheel left to the page around it.
import { DiffEditor } from "@monaco-editor/react";
import { useCodeEditorReady } from "../shared/codeEditor";

const HIDE_CURSOR_CLASS = "diff-viewer-hide-cursor";
const HIDE_CURSOR_RULE = `.${HIDE_CURSOR_CLASS} .monaco-editor .cursors-layer { display: none !important; }
.${HIDE_CURSOR_CLASS} .monaco-editor .selected-text, .${HIDE_CURSOR_CLASS} .monaco-editor .selectionHighlight,
.${HIDE_CURSOR_CLASS} .monaco-editor .wordHighlight, .${HIDE_CURSOR_CLASS} .monaco-editor .wordHighlightStrong { background: transparent !important; }
.${HIDE_CURSOR_CLASS} .monaco-editor .view-lines { cursor: default !important; }`;

const OPTIONS = {
  readOnly: true,
  renderSideBySide: false,
  renderOverviewRuler: false,
  overviewRulerLanes: 0,
  lineNumbers: "off" as const,
  glyphMargin: false,
  folding: false,
  renderMarginRevertIcon: false,
  renderGutterMenu: false,
  renderIndicators: false,
  renderLineHighlight: "none" as const,
  selectionHighlight: false,
  occurrencesHighlight: "off" as const,
  matchBrackets: "never" as const,
  columnSelection: false,
  minimap: { enabled: false },
  scrollbar: { vertical: "hidden" as const, horizontal: "hidden" as const, handleMouseWheel: false, alwaysConsumeMouseWheel: false },
  scrollBeyondLastLine: false,
  mouseStyle: "default" as const,
  automaticLayout: true,
};

export function DocumentDiffViewer({ original, modified, theme, height = "240px" }: { original: string; modified: string; theme?: string; height?: string }) {
  const ready = useCodeEditorReady();
  return (
    <div className={HIDE_CURSOR_CLASS} style={{ height }}>
      {ready && (
        <>
          <style>{HIDE_CURSOR_RULE}</style>
          <DiffEditor original={original} modified={modified} language="json" theme={theme === "dark" ? "vs-dark" : "vs"} height={height} options={OPTIONS} />
        </>
      )}
    </div>
  );
}
