// Two texts as one read-only inline diff in the code editor: no gutter, cursor or selection,
// and the mouse wheel left to the page around it.
import { DiffEditor } from "@monaco-editor/react";
import { useCodeEditorReady } from "../codeEditor";

const HIDE_CURSOR_CLASS = "diff-viewer-hide-cursor";
const HIDE_CURSOR_RULE = `.${HIDE_CURSOR_CLASS} .monaco-editor .cursors-layer { display: none !important; }
.${HIDE_CURSOR_CLASS} .monaco-editor .selected-text, .${HIDE_CURSOR_CLASS} .monaco-editor .selectionHighlight,
.${HIDE_CURSOR_CLASS} .monaco-editor .wordHighlight, .${HIDE_CURSOR_CLASS} .monaco-editor .wordHighlightStrong { background: transparent !important; }
.${HIDE_CURSOR_CLASS} .monaco-editor .view-lines { cursor: default !important; }`;

// Fixed so that a caller can size the viewer to its lines before the editor has drawn them.
export const DIFF_FONT_SIZE = 12;
export const DIFF_LINE_HEIGHT = 18;

const OPTIONS = {
  fontSize: DIFF_FONT_SIZE,
  lineHeight: DIFF_LINE_HEIGHT,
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

// A viewer cut shorter than its lines keeps its own vertical scrolling, so no line is out of reach.
const SCROLLING_OPTIONS = { ...OPTIONS, scrollbar: { ...OPTIONS.scrollbar, vertical: "auto" as const, handleMouseWheel: true } };

export interface DocumentDiffViewerProps {
  original: string;
  modified: string;
  theme?: string;
  height?: string;
  /** The texts have more lines than the height shows. */
  scrollable?: boolean;
}

export function DocumentDiffViewer({ original, modified, theme, height = "240px", scrollable = false }: DocumentDiffViewerProps) {
  const ready = useCodeEditorReady();
  return (
    <div className={HIDE_CURSOR_CLASS} style={{ height }}>
      {ready && (
        <>
          <style>{HIDE_CURSOR_RULE}</style>
          <DiffEditor original={original} modified={modified} language="json" theme={theme === "dark" ? "vs-dark" : "vs"} height={height} options={scrollable ? SCROLLING_OPTIONS : OPTIONS} />
        </>
      )}
    </div>
  );
}
