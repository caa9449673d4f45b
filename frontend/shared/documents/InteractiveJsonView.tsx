// The picked item as indented JSON in a strip whose height the user drags. Read-only, the text
// is a copying surface (names, values, web addresses); editable, it is an inline editor whose
// save goes through the caller's staging.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import type { Node } from "jsonc-parser";
import type * as Monaco from "monaco-editor";
import { ChevronDown, ChevronRight, Pencil, Trash2, X } from "lucide-react";
import { Button, cx, IconButton } from "../controls";
import { AskOnceDialog } from "../controls/Dialog";
import { stringifyJson } from "../json";
import { hasMod } from "../platform";
import type { KeyedTable } from "../pendingDocuments";
import { collectDateLikeValues, describeDateText, isDateLikeText } from "../cellValues";
import { loadedCodeEditor, useCodeEditorReady } from "../codeEditor";
import { useIndexedFieldDecorations, useMappedFieldDecorations, useValidationMarkers, type IndexedFieldContext } from "./decorations";
import { JsonCodeEditor, type CodeEditor } from "./JsonCodeEditor";
import { collectIndexedFields, depthScanner, describeIndexedField, findTopLevelMember, findTopLevelTextValue, validateText, type IndexedKeys, type TextRange } from "./editorModel";
import { copyTargetAt, hoverTextFor, linkAtPosition, tokenLines, treeOf, type CopyTarget, type Token } from "./jsonView";

export const START_HEIGHT = 220;
export const MIN_HEIGHT = 100;
export const GRAB_STRIP_PX = 20;
export const COPIED_MS = 1500;
export const HOVER_DELAY_MS = 500;
export const COPIED_TEXT = "Copied!";
export const LINK_TITLE = "Open external link?";
export const LINK_TEXT = "This will open a link in your default browser:";
export const DONT_ASK = "Don't ask me again";
export const FIX_SYNTAX_FIRST = "Fix JSON syntax errors before saving";
const FOLD_SHUT = "Fold";
const FOLD_OPEN = "Unfold";

type IndexedTable = KeyedTable & IndexedKeys;

export interface InteractiveJsonViewProps {
  data: Record<string, unknown>;
  tableInfo?: IndexedTable | null;
  theme?: "light" | "dark";
  skipExternalLinkConfirm?: boolean;
  onSkipExternalLinkConfirmChange?: (skip: boolean) => void;
  resizePosition?: "bottom" | "top";
  onClose?: () => void;
  mappedFields?: ReadonlySet<string>;
  editable?: boolean;
  onChange?: (text: string) => void;
  onSave?: () => void;
  onEdit?: () => void;
  onDelete?: () => void;
  saveMessage?: string | null;
  saveMessageVariant?: "success" | "error";
  /** Opens a web address; the host decides how (the main window's opener). */
  openLink: (url: string) => void;
}

export function ExternalLinkDialog({ url, onCancel, onOpen }: { url: string; onCancel: () => void; onOpen: (dontAskAgain: boolean) => void }) {
  return (
    <AskOnceDialog title={LINK_TITLE} confirm="Open link" onCancel={onCancel} onConfirm={onOpen} dontAskLabel={DONT_ASK}>
      <p className="mb-2">{LINK_TEXT}</p>
      <p className="mb-3 break-all rounded bg-slate-100 px-2 py-1 font-mono text-xs dark:bg-slate-800">{url}</p>
    </AskOnceDialog>
  );
}

const inRange = (t: Token, r: { offset: number; length: number }) => t.offset >= r.offset && t.offset < r.offset + r.length;

const TOKEN_CLASS: Record<Token["kind"], string> = {
  name: "text-sky-800 dark:text-sky-300",
  string: "text-emerald-700 dark:text-emerald-400",
  number: "text-amber-700 dark:text-amber-300",
  literal: "text-violet-700 dark:text-violet-300",
  punctuation: "text-slate-500 dark:text-slate-400",
  space: "",
};

/**
 * The ranges the view marks, found as the editors find them: top-level member names of the
 * table's keys (the table's own, then the indexes'), of mapped members, and top-level date
 * values.
 */
export function markRanges(text: string, data: Record<string, unknown>, info: IndexedTable | null | undefined, mappedFields: ReadonlySet<string> | undefined) {
  const depthAt = depthScanner(text);
  const keys: TextRange[] = [];
  const indexed: TextRange[] = [];
  for (const name of collectIndexedFields(info)) {
    const kind = describeIndexedField(name, info)?.indexType;
    if (kind) (kind === "primary" ? keys : indexed).push(...findTopLevelMember(text, name, depthAt));
  }
  const mapped = [...(mappedFields ?? [])].flatMap((name) => findTopLevelMember(text, name, depthAt));
  const dates = collectDateLikeValues(data)
    .filter((d) => !d.path.includes(".") && !d.path.includes("["))
    .flatMap((d) => findTopLevelTextValue(text, d.path, d.value, depthAt));
  return { keys, indexed, mapped, dates };
}

/** The line of each offset, from the offsets at which lines start. */
function lineFinder(text: string): (offset: number) => number {
  const starts = [0];
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return (offset) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
}

/** For each line that opens an object or list spanning several lines, the line that closes it. */
export function foldRanges(text: string, tree: Node | undefined): Map<number, number> {
  const out = new Map<number, number>();
  if (!tree) return out;
  const lineOf = lineFinder(text);
  const walk = (n: Node) => {
    if (n.type === "object" || n.type === "array") {
      const first = lineOf(n.offset);
      const last = lineOf(n.offset + n.length - 1);
      if (last > first && !out.has(first)) out.set(first, last);
    }
    for (const c of n.children ?? []) walk(c);
  };
  walk(tree);
  return out;
}

/** The text offset under the pointer, or null off the text. */
function offsetAt(e: { target: EventTarget | null; clientX: number; clientY: number }): number | null {
  const span = (e.target as HTMLElement | null)?.closest?.("[data-o]") as HTMLElement | null;
  if (!span) return null;
  const start = Number(span.dataset.o);
  const caret = (document as Document & { caretRangeFromPoint?: (x: number, y: number) => Range | null }).caretRangeFromPoint?.(e.clientX, e.clientY);
  if (caret && span.contains(caret.startContainer)) return start + caret.startOffset;
  // Without caret positions, the middle of the token under the pointer.
  return start + Math.floor((span.textContent ?? "").length / 2);
}

function ReadOnlyText({ text, data, info, mappedFields, skipConfirm, onAskLink, openLink }: {
  text: string;
  data: Record<string, unknown>;
  info: IndexedTable | null | undefined;
  mappedFields?: ReadonlySet<string>;
  skipConfirm: boolean;
  onAskLink: (url: string) => void;
  openLink: (url: string) => void;
}) {
  const tree = useMemo(() => treeOf(text), [text]);
  const lines = useMemo(() => tokenLines(text), [text]);
  const marks = useMemo(() => markRanges(text, data, info, mappedFields), [text, info, data, mappedFields]);
  const folds = useMemo(() => foldRanges(text, tree), [text, tree]);
  const [folded, setFolded] = useState<ReadonlySet<number>>(() => new Set());
  // Another item starts unfolded.
  useEffect(() => setFolded(new Set()), [text]);
  const toggleFold = (line: number) =>
    setFolded((f) => {
      const next = new Set(f);
      if (!next.delete(line)) next.add(line);
      return next;
    });
  const [hover, setHover] = useState<CopyTarget | null>(null);
  const [alt, setAlt] = useState(false);
  const [hoverText, setHoverText] = useState<{ text: string; x: number; y: number } | null>(null);
  const [copied, setCopied] = useState<{ x: number; y: number; n: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearHover = useCallback(() => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
    setHover(null);
    setHoverText(null);
  }, []);
  useEffect(() => clearHover, [clearHover, text]);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);
  // Option pressed or released anywhere moves the highlight between name and value.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => setAlt(e.altKey);
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
    };
  }, []);

  const onMove = (e: ReactMouseEvent) => {
    setAlt(e.altKey);
    const o = offsetAt(e);
    const t = o === null ? null : copyTargetAt(tree, o, data);
    if (!t) return clearHover();
    if (hover && hover.offset === t.offset && hover.length === t.length && hover.isKey === t.isKey) return;
    clearHover();
    setHover(t);
    const at = { x: e.clientX, y: e.clientY };
    hoverTimer.current = setTimeout(() => {
      const dateLines = !t.isKey && isDateLikeText(t.copyText) ? describeDateText(t.copyText) : null;
      setHoverText({ text: hoverTextFor(t, dateLines), ...at });
    }, HOVER_DELAY_MS);
  };

  const onClick = (e: ReactMouseEvent) => {
    const o = offsetAt(e);
    if (o === null) return;
    if (hasMod(e)) {
      e.preventDefault();
      const line = text.lastIndexOf("\n", o - 1) + 1;
      const end = text.indexOf("\n", o);
      const url = linkAtPosition(text.slice(line, end === -1 ? undefined : end), o - line + 1);
      if (!url) return;
      if (skipConfirm) openLink(url);
      else onAskLink(url);
      return;
    }
    const t = copyTargetAt(tree, o, data);
    if (!t) return;
    const copy = e.altKey && t.isKey && t.altCopyText !== null ? t.altCopyText : t.copyText;
    const rect = box.current?.getBoundingClientRect();
    const at = { x: e.clientX - (rect?.left ?? 0), y: e.clientY - (rect?.top ?? 0) - 32 };
    navigator.clipboard?.writeText(copy).then(
      () => {
        setCopied((c) => ({ ...at, n: (c?.n ?? 0) + 1 }));
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      () => {},
    );
  };

  const hoverRange = hover && (alt && hover.isKey && hover.valueOffset !== undefined ? { offset: hover.valueOffset, length: hover.valueLength! } : hover);
  const tokenSpans = (tokens: Token[]) =>
    tokens.map((t) => (
      <span
        key={t.offset}
        data-o={t.offset}
        className={cx(
          TOKEN_CLASS[t.kind],
          marks.keys.some((r) => inRange(t, r)) && "key-field font-semibold text-blue-700 dark:text-blue-300",
          marks.indexed.some((r) => inRange(t, r)) && "index-field font-semibold text-purple-700 dark:text-purple-300",
          marks.mapped.some((r) => inRange(t, r)) && "mapped-field rounded-sm bg-yellow-100 dark:bg-yellow-900/40",
          marks.dates.some((r) => inRange(t, r)) && "date-field-value underline decoration-sky-400 decoration-dotted underline-offset-2",
          hoverRange && t.kind !== "space" && inRange(t, hoverRange) && "json-copyable-hover cursor-copy underline decoration-yellow-500 decoration-dotted underline-offset-2",
        )}
      >
        {text.slice(t.offset, t.offset + t.length)}
      </span>
    ));
  // A folded object or list shows its first line, an ellipsis and its closing line's text.
  const drawn: ReactNode[] = [];
  for (let i = 0; i < lines.length; i++) {
    const end = folds.get(i);
    const shut = end !== undefined && folded.has(i);
    drawn.push(
      <div key={i} data-line={i} className="flex">
        <span className="w-4 shrink-0 select-none text-slate-400 dark:text-slate-500">
          {end !== undefined && (
            <button
              type="button"
              aria-label={shut ? FOLD_OPEN : FOLD_SHUT}
              aria-expanded={!shut}
              data-testid="json-fold"
              className="flex h-5 w-4 items-center justify-center hover:text-slate-700 dark:hover:text-slate-200"
              onClick={(e) => {
                e.stopPropagation();
                toggleFold(i);
              }}
            >
              {shut ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
            </button>
          )}
        </span>
        <div className="min-w-0 flex-1 whitespace-pre-wrap break-all pr-3">
          {lines[i].length === 0 ? " " : tokenSpans(lines[i])}
          {shut && (
            <>
              <span data-testid="json-folded" className="mx-1 rounded bg-slate-200 px-1 text-slate-500 dark:bg-slate-700 dark:text-slate-300">…</span>
              {tokenSpans(lines[end].filter((t, k) => !(k === 0 && t.kind === "space")))}
            </>
          )}
        </div>
      </div>,
    );
    if (shut) i = end;
  }
  return (
    <div ref={box} data-testid="json-view-text" className="relative min-h-full pl-1 font-mono text-xs leading-5" onMouseMove={onMove} onMouseLeave={clearHover} onClick={onClick}>
      {drawn}
      {hoverText && (
        <div role="tooltip" className="pointer-events-none fixed z-50 max-w-sm whitespace-pre-line rounded border border-slate-200 bg-white px-2 py-1 font-sans text-xs text-slate-700 shadow-lg dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200" style={{ left: hoverText.x + 12, top: hoverText.y + 16 }}>
          {hoverText.text.split("\n").map((l, i) => (l.startsWith("**") && l.endsWith("**") ? <strong key={i} className="block">{l.slice(2, -2)}</strong> : <span key={i} className="block min-h-[1em]">{l}</span>))}
        </div>
      )}
      {copied && (
        <span key={copied.n} className="json-copied-note pointer-events-none absolute z-40 rounded bg-slate-800 px-1.5 py-0.5 font-sans text-[11px] text-white shadow dark:bg-slate-200 dark:text-slate-900" style={{ left: copied.x, top: copied.y, animation: `json-copied-fade ${COPIED_MS}ms ease-out forwards` }}>
          {COPIED_TEXT}
        </span>
      )}
    </div>
  );
}

// The inline editor's settings on top of the shared ones: a compact strip with folding, the key
// signs in the glyph lane and nothing else around the text.
export const INLINE_EDITOR_OPTIONS: Monaco.editor.IStandaloneEditorConstructionOptions = {
  lineNumbers: "off",
  folding: true,
  showFoldingControls: "always",
  glyphMargin: true,
  minimap: { enabled: false },
  overviewRulerLanes: 0,
  overviewRulerBorder: false,
  hideCursorInOverviewRuler: true,
  scrollBeyondLastLine: false,
  renderLineHighlight: "line",
  occurrencesHighlight: "off",
  selectionHighlight: false,
  matchBrackets: "never",
  scrollbar: { vertical: "auto", horizontal: "auto", verticalScrollbarSize: 8, horizontalScrollbarSize: 8 },
  guides: { indentation: true, bracketPairs: false },
  wordWrap: "on",
  links: false,
  contextmenu: true,
  fontSize: 12,
};
export const INLINE_SAVE_ACTION = "inline-save";

type EditableProps = Pick<InteractiveJsonViewProps, "data" | "tableInfo" | "onChange" | "onSave" | "saveMessage" | "saveMessageVariant" | "theme" | "mappedFields">;

function EditableText(p: EditableProps) {
  const { data, tableInfo, onChange } = p;
  // The pages start the loading when idle; until it is done the plain text box serves.
  const ready = useCodeEditorReady(false);
  const [text, setText] = useState(() => stringifyJson(data, 2));
  const [editor, setEditor] = useState<CodeEditor | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    setText(stringifyJson(data, 2));
    // Another item starts at its top with the cursor at line 1, column 1.
    requestAnimationFrame(() => {
      if (editor) {
        editor.setPosition({ lineNumber: 1, column: 1 });
        editor.setScrollTop(0);
        editor.focus();
        return;
      }
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(0, 0);
      el.scrollTop = 0;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data]);

  // The marks of the editor window's editors: key attributes, mapped members, syntax errors and
  // type changes against the shown item (with a table description).
  const keyMarks = useMemo(() => (tableInfo && (tableInfo.keySchema ?? []).length > 0 ? { tableInfo: tableInfo as IndexedFieldContext["tableInfo"], indexedFields: collectIndexedFields(tableInfo) } : null), [tableInfo]);
  useIndexedFieldDecorations(editor, keyMarks);
  const mapped = useMemo(() => (p.mappedFields && p.mappedFields.size > 0 ? { mappedFields: new Set(p.mappedFields) } : null), [p.mappedFields]);
  useMappedFieldDecorations(editor, mapped);
  const markers = useValidationMarkers(editor, useMemo(() => ({ originalDatabaseItem: tableInfo ? data : undefined }), [tableInfo, data]));

  // Without the code editor (not loaded yet, or unavailable) a plain text box stands in, with
  // the same check as the editors'. Typing never waits for it on a long item.
  const checked = useDeferredValue(text);
  const plain = useMemo(() => validateText(checked, tableInfo ? data : undefined), [checked, tableInfo, data]);
  const errors = editor ? markers.syntaxErrorCount : plain.errors.length;
  const warnings = editor ? markers.typeWarnings.length : plain.warnings.length;

  // The save keeps to the latest text check: a text with syntax errors is not saved.
  const save = useRef(() => {});
  save.current = () => {
    const blocked = editor ? validateText(editor.getValue(), undefined).errors.length > 0 : errors > 0;
    if (!blocked) p.onSave?.();
  };
  const onEditorReady = useCallback((e: CodeEditor) => {
    const monaco = loadedCodeEditor();
    if (monaco) {
      const { KeyMod, KeyCode } = monaco;
      e.addAction({ id: INLINE_SAVE_ACTION, label: "Save", keybindings: [KeyMod.CtrlCmd | KeyCode.KeyS], run: () => save.current() });
    }
    e.setPosition({ lineNumber: 1, column: 1 });
    e.focus();
    setEditor(e);
  }, []);
  const edited = (t: string) => {
    setText(t);
    onChange?.(t);
  };
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (hasMod(e) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      save.current();
    }
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {ready ? (
        <div className="relative min-h-0 flex-1" data-testid="inline-code-editor">
          <div className="absolute inset-0">
            <JsonCodeEditor value={text} theme={p.theme ?? "light"} path="inline-document" onChange={edited} onEditorReady={onEditorReady} options={INLINE_EDITOR_OPTIONS} />
          </div>
        </div>
      ) : (
        <textarea
          ref={area}
          aria-label="Edit document"
          spellCheck={false}
          className="min-h-0 flex-1 resize-none bg-transparent px-3 py-1 font-mono text-xs leading-5 text-slate-900 outline-none dark:text-slate-100"
          value={text}
          onKeyDown={onKeyDown}
          onChange={(e) => edited(e.target.value)}
        />
      )}
      <div className="flex shrink-0 items-center gap-3 border-t border-slate-200 px-3 py-1 text-xs dark:border-slate-700">
        <Button inline size="xs" color="blue" disabled={errors > 0} title={errors > 0 ? FIX_SYNTAX_FIRST : undefined} onClick={() => p.onSave?.()}>Save</Button>
        {errors > 0 && <span data-testid="preview-syntax-count" className="text-red-600 dark:text-red-400">{`${errors} syntax ${errors === 1 ? "error" : "errors"}`}</span>}
        {warnings > 0 && <span data-testid="preview-type-count" className="text-amber-600 dark:text-amber-400">{`${warnings} type ${warnings === 1 ? "warning" : "warnings"}`}</span>}
        {p.saveMessage && <span className={p.saveMessageVariant === "error" ? "text-red-600 dark:text-red-400" : "text-green-700 dark:text-green-400"}>{p.saveMessage}</span>}
      </div>
    </div>
  );
}

export function InteractiveJsonView(p: InteractiveJsonViewProps) {
  const { data, resizePosition = "bottom", editable = false } = p;
  const text = useMemo(() => stringifyJson(data, 2), [data]);
  const [height, setHeight] = useState(START_HEIGHT);
  const [collapsed, setCollapsed] = useState(false);
  const [askUrl, setAskUrl] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(p.onClose);
  onCloseRef.current = p.onClose;

  // Another item starts at its top.
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [data]);

  const startResize = (e: ReactMouseEvent) => {
    e.preventDefault();
    const y0 = e.clientY;
    const h0 = height;
    let shut = false;
    const move = (m: MouseEvent) => {
      const h = resizePosition === "top" ? h0 - (m.clientY - y0) : h0 + (m.clientY - y0);
      shut = h < MIN_HEIGHT;
      setCollapsed(shut);
      if (!shut) setHeight(Math.max(MIN_HEIGHT, h));
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      if (shut) {
        setCollapsed(false);
        onCloseRef.current?.();
      }
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  return (
    <div data-testid="document-preview" className={cx("relative flex shrink-0 flex-col bg-slate-50 dark:bg-slate-950", resizePosition === "top" ? "border-t" : "border-b", "border-slate-200 dark:border-slate-700", p.theme === "dark" && "dark")} style={{ height: collapsed ? 0 : height }}>
      <div
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize preview"
        data-testid="preview-resize"
        onMouseDown={startResize}
        className={cx("absolute left-0 right-0 z-20 cursor-row-resize", resizePosition === "top" ? "-top-2" : "-bottom-2")}
        style={{ height: GRAB_STRIP_PX }}
      />
      {!collapsed && (
        <div className="absolute right-3 top-2 z-10 flex flex-col gap-1">
          {p.onClose && <IconButton size="sm" variant="borderless" className="text-red-600! dark:text-red-400!" icon={<X size={14} />} aria-label="Close preview" onClick={p.onClose} />}
          {p.onEdit && !editable && <IconButton size="sm" variant="borderless" className="text-blue-600! dark:text-blue-400!" icon={<Pencil size={14} />} aria-label="Edit document" onClick={p.onEdit} />}
          {p.onDelete && <IconButton size="sm" variant="borderless" className="text-red-600! dark:text-red-400!" icon={<Trash2 size={14} />} aria-label="Delete document" onClick={p.onDelete} />}
        </div>
      )}
      {!collapsed &&
        (editable ? (
          <EditableText data={data} tableInfo={p.tableInfo} theme={p.theme} mappedFields={p.mappedFields} onChange={p.onChange} onSave={p.onSave} saveMessage={p.saveMessage} saveMessageVariant={p.saveMessageVariant} />
        ) : (
          <div ref={scroller} className="min-h-0 flex-1 overflow-auto py-2 pr-10">
            <ReadOnlyText
              text={text}
              data={data}
              info={p.tableInfo}
              mappedFields={p.mappedFields}
              skipConfirm={!!p.skipExternalLinkConfirm}
              onAskLink={setAskUrl}
              openLink={p.openLink}
            />
          </div>
        ))}
      {askUrl && (
        <ExternalLinkDialog
          url={askUrl}
          onCancel={() => setAskUrl(null)}
          onOpen={(dontAsk) => {
            if (dontAsk) p.onSkipExternalLinkConfirmChange?.(true);
            p.openLink(askUrl);
            setAskUrl(null);
          }}
        />
      )}
    </div>
  );
}
