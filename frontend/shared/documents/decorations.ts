// Marks that the JSON editors keep on their text: key attributes of the table and its
// indexes, members that a mapping function changed, syntax errors and type changes.
import { useEffect, useMemo, useState } from "react";
import type * as Monaco from "monaco-editor";
import type { TableInfo } from "../commands";
import { depthScanner, describeIndexedField, findTopLevelMember, validateText, type IndexType, type TextRange, type TypeWarning } from "./editorModel";

type CodeEditor = Monaco.editor.IStandaloneCodeEditor;
type TextModel = Monaco.editor.ITextModel;
type Decoration = Monaco.editor.IModelDeltaDecoration;

// The code editor's lane and position numbers, so this module needs no editor loaded.
const RULER_LEFT = 1;
const RULER_RIGHT = 4;
const MINIMAP_INLINE = 1;

const KEY_COLOURS: Record<IndexType, string> = { primary: "#fef08a", gsi: "#4ecdc4", lsi: "#ffe66d" };
const MAPPED_COLOUR = "rgba(217, 119, 6, 0.6)";
const ERROR_COLOUR = "#ef4444";
const WARNING_COLOUR = "#eab308";
const MAPPED_HOVER = "**Mapped Field:** Changed by mapping function";

const rangeOf = (model: TextModel, r: TextRange) => {
  const start = model.getPositionAt(r.offset);
  const end = model.getPositionAt(r.offset + r.length);
  return { startLineNumber: start.lineNumber, startColumn: start.column, endLineNumber: end.lineNumber, endColumn: end.column };
};

function mark(model: TextModel, r: TextRange, className: string, hover: string, colour: string, lane: number, glyph?: string): Decoration {
  return {
    range: rangeOf(model, r),
    options: {
      inlineClassName: className,
      glyphMarginClassName: glyph,
      hoverMessage: { value: hover },
      overviewRuler: { color: colour, position: lane },
      minimap: { color: colour, position: MINIMAP_INLINE },
    },
  };
}

/** Keeps a set of marks on the editor, recomputed from its text on every change. */
function useTextMarks(editor: CodeEditor | null, compute: ((model: TextModel, text: string) => Decoration[]) | null) {
  useEffect(() => {
    if (!editor || !compute) return;
    let collection = editor.createDecorationsCollection();
    const pass = () => {
      const model = editor.getModel();
      if (!model) return;
      collection.set(compute(model, model.getValue()));
    };
    if (editor.getModel()?.getValueLength()) pass();
    const changes = editor.onDidChangeModelContent(pass);
    const models = editor.onDidChangeModel(() => {
      collection.clear();
      collection = editor.createDecorationsCollection();
      if (editor.getModel()?.getValueLength()) pass();
    });
    return () => {
      changes.dispose();
      models.dispose();
      try {
        collection.clear();
      } catch {
        /* the editor is gone with its marks */
      }
    };
  }, [editor, compute]);
}

const INDEX_CLASS: Record<IndexType, string> = { primary: "indexed-field-primary", gsi: "indexed-field-gsi", lsi: "indexed-field-lsi" };

export interface IndexedFieldContext {
  tableInfo: Pick<TableInfo, "keySchema" | "globalSecondaryIndexes" | "localSecondaryIndexes">;
  indexedFields: Set<string>;
}

export function indexedFieldMarks(model: TextModel, text: string, ctx: IndexedFieldContext): Decoration[] {
  const depthAt = depthScanner(text);
  const out: Decoration[] = [];
  for (const name of ctx.indexedFields) {
    const info = describeIndexedField(name, ctx.tableInfo);
    if (!info) continue;
    for (const r of findTopLevelMember(text, name, depthAt)) {
      out.push(mark(model, r, INDEX_CLASS[info.indexType], `**Indexed Field:** ${info.comment}`, KEY_COLOURS[info.indexType], RULER_LEFT, `indexed-field-icon-${info.indexType}`));
    }
  }
  return out;
}

export function useIndexedFieldDecorations(editor: CodeEditor | null, ctx: IndexedFieldContext | null | undefined): void {
  const tableInfo = ctx?.tableInfo;
  const fields = ctx?.indexedFields;
  const compute = useMemo(() => (tableInfo && fields ? (m: TextModel, t: string) => indexedFieldMarks(m, t, { tableInfo, indexedFields: fields }) : null), [tableInfo, fields]);
  useTextMarks(editor, compute);
}

export function useMappedFieldDecorations(editor: CodeEditor | null, ctx: { mappedFields: Set<string> } | null | undefined): void {
  const fields = ctx?.mappedFields;
  const compute = useMemo(
    () =>
      fields && fields.size > 0
        ? (model: TextModel, text: string) => {
            const depthAt = depthScanner(text);
            return [...fields].flatMap((name) => findTopLevelMember(text, name, depthAt).map((r) => mark(model, r, "mapped-field-inline", MAPPED_HOVER, MAPPED_COLOUR, RULER_LEFT, "mapped-field-icon")));
          }
        : null,
    [fields],
  );
  useTextMarks(editor, compute);
}

export interface ValidationState {
  typeWarnings: TypeWarning[];
  syntaxErrorCount: number;
  hasSyntaxErrors: boolean;
  hasTypeWarnings: boolean;
}

export const EMPTY_VALIDATION: ValidationState = { typeWarnings: [], syntaxErrorCount: 0, hasSyntaxErrors: false, hasTypeWarnings: false };
export const VALIDATION_DELAY_MS = 300;

/** Validates the editor's text at once, 300 ms after typing stops, and on a new text model. */
export function useValidationMarkers(editor: CodeEditor | null, ctx: { originalDatabaseItem?: unknown } | null | undefined): ValidationState {
  const [state, setState] = useState<ValidationState>(EMPTY_VALIDATION);
  const hasContext = !!ctx;
  const original = ctx?.originalDatabaseItem;
  useEffect(() => {
    setState(EMPTY_VALIDATION);
    if (!editor || !hasContext) return;
    let collection = editor.createDecorationsCollection();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = () => {
      const model = editor.getModel();
      if (!model) return setState(EMPTY_VALIDATION);
      const text = model.getValue();
      const { errors, warnings } = validateText(text, original);
      collection.set([
        ...errors.map((e) => mark(model, e, "validation-error", `**Syntax Error:** ${e.name}`, ERROR_COLOUR, RULER_RIGHT)),
        ...warnings.map((w) => mark(model, w, "validation-warning", `**Type Warning:** ${w.message}`, WARNING_COLOUR, RULER_RIGHT)),
      ]);
      setState({ typeWarnings: warnings, syntaxErrorCount: errors.length, hasSyntaxErrors: errors.length > 0, hasTypeWarnings: warnings.length > 0 });
    };
    pass();
    const changes = editor.onDidChangeModelContent(() => {
      clearTimeout(timer);
      timer = setTimeout(pass, VALIDATION_DELAY_MS);
    });
    const models = editor.onDidChangeModel(() => {
      clearTimeout(timer);
      collection.clear();
      collection = editor.createDecorationsCollection();
      if (editor.getModel()?.getValueLength()) pass();
      else setState(EMPTY_VALIDATION);
    });
    return () => {
      clearTimeout(timer);
      changes.dispose();
      models.dispose();
      try {
        collection.clear();
      } catch {
        /* the editor is gone with its marks */
      }
    };
  }, [editor, hasContext, original]);
  return state;
}
