// The editor of map and filter functions: a TypeScript editor whose DocumentResult type is
// inferred from the shown rows, the table's saved functions to load, save or delete, and
// Apply / Clear for the view's active function. Loaded the first time it is opened.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import Editor from "@monaco-editor/react";
import { ChevronDown, Trash2, X } from "lucide-react";
import { loadedCodeEditor, useCodeEditorReady, type Monaco } from "../shared/codeEditor";
import { Button, cx, IconButton, useOutsideDismiss } from "../shared/controls";
import { EDITOR_FONT_FAMILY } from "../shared/documents/JsonCodeEditor";
import type { Row } from "../shared/cellValues";
import { allFunctions, buildDocumentResultTypes, STARTING_TEXT, type MapFunction, type MapFunctionLibrary } from "./mapFunctions";
import type { ActiveMapFunction } from "./useMapFunctions";

export const EDITOR_TITLE = "Map & Filter Editor";
export const DECLARATIONS_PATH = "inmemory://model/documentResult.d.ts";
export const DELETE_SELECTED = "Delete selected function";
export const UNNAMED = "Unnamed";
const MODEL_PATH = "inmemory://model/mapFunction.ts";

export interface MapFunctionModalProps {
  isOpen: boolean;
  onClose: () => void;
  onApply: (fn: MapFunction) => void;
  onSave: (fn: MapFunction) => void;
  onDelete: (id: string) => void;
  onClear: () => void;
  library: MapFunctionLibrary;
  activeMapping: ActiveMapFunction | null;
  /** The view's key columns followed by its known columns. */
  knownColumns: string[];
  keyColumns: string[];
  rows: Row[];
  theme?: "light" | "dark" | string;
}

const newId = () => crypto.randomUUID();

// The language service's settings for these functions: newest syntax, plain script files,
// no strict checks (the rows are loosely typed) and nothing written out.
function configureTypeScript(monaco: Monaco) {
  const ts = monaco.typescript;
  ts.typescriptDefaults.setCompilerOptions({
    target: ts.ScriptTarget.Latest,
    allowNonTsExtensions: true,
    moduleResolution: ts.ModuleResolutionKind.NodeJs,
    strict: false,
    noEmit: true,
  });
}

/** Keeps one registration of the declarations while the dialog is open, replaced when they change. */
function useDeclarations(monaco: Monaco | null, declarations: string, open: boolean) {
  const registered = useRef<{ dispose: () => void } | null>(null);
  const register = useCallback(
    (m: Monaco) => {
      registered.current?.dispose();
      registered.current = m.typescript.typescriptDefaults.addExtraLib(declarations + "\n", DECLARATIONS_PATH);
    },
    [declarations],
  );
  useEffect(() => {
    if (!monaco || !open) return;
    register(monaco);
    return () => {
      registered.current?.dispose();
      registered.current = null;
    };
  }, [monaco, open, register]);
  return register;
}

export default function MapFunctionModal(p: MapFunctionModalProps) {
  const ready = useCodeEditorReady();
  const monaco = ready ? loadedCodeEditor() : null;
  const [text, setText] = useState(STARTING_TEXT);
  const [name, setName] = useState("");
  const [id, setId] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const listBox = useRef<HTMLDivElement>(null);

  // Opening shows the active function, or a new one.
  const { isOpen, activeMapping } = p;
  useEffect(() => {
    if (!isOpen) return;
    const fn = activeMapping?.fn;
    setText(fn ? fn.source : STARTING_TEXT);
    setName(fn ? fn.name : "");
    setId(fn ? fn.id : null);
    setSelectedId(null);
    setListOpen(false);
    // Only the moment of opening counts; a later change of the active function leaves the text alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  const declarations = useMemo(() => buildDocumentResultTypes(p.knownColumns, p.keyColumns, p.rows), [p.knownColumns, p.keyColumns, p.rows]);
  const register = useDeclarations(monaco, declarations, isOpen);

  const closeList = useCallback(() => setListOpen(false), []);
  useOutsideDismiss(listOpen, listBox, closeList);
  const { onClose } = p;
  useEffect(() => {
    if (!isOpen) return;
    // Bubbling, and only when the code editor left the key alone (it closes its own pop-ups).
    const esc = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (listOpen) setListOpen(false);
      else onClose();
    };
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, [isOpen, listOpen, onClose]);

  const saved = useMemo(() => allFunctions(p.library), [p.library]);
  const selected = saved.find((f) => f.id === selectedId) ?? null;
  const build = (): MapFunction => ({ id: id ?? newId(), name, source: text, scope: "table", updatedAt: new Date().toISOString() });
  const reset = () => {
    setText(STARTING_TEXT);
    setName("");
    setId(null);
    setSelectedId(null);
  };

  if (!isOpen) return null;
  const dark = p.theme === "dark";
  return (
    <div data-testid="map-function-modal" className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4 dark:bg-black/60" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div role="dialog" aria-modal="true" aria-label={EDITOR_TITLE} className="flex h-[80vh] w-[900px] max-w-[90vw] flex-col overflow-hidden rounded-lg border border-slate-200 bg-white shadow-2xl dark:border-slate-700 dark:bg-slate-900">
        <div className="flex items-center justify-between border-b border-slate-200 px-4 py-2.5 dark:border-slate-700">
          <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">{EDITOR_TITLE}</h2>
          <IconButton size="sm" variant="borderless" icon={<X size={16} />} aria-label="Close" title="Close" onClick={p.onClose} />
        </div>
        {p.activeMapping?.error && (
          <div role="alert" data-testid="map-function-error" className="border-b border-red-200 bg-red-50 px-4 py-1.5 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300">
            {p.activeMapping.error}
          </div>
        )}
        <div className="min-h-0 flex-1" data-testid="map-function-editor">
          {monaco && (
            <Editor
              value={text}
              language="typescript"
              path={MODEL_PATH}
              theme={dark ? "vs-dark" : "vs"}
              height="100%"
              beforeMount={(m) => {
                configureTypeScript(m);
                register(m);
              }}
              onChange={(t) => setText(t ?? "")}
              options={{ minimap: { enabled: false }, fontSize: 13, fontFamily: EDITOR_FONT_FAMILY, lineNumbers: "on", scrollBeyondLastLine: false, tabSize: 2, wordWrap: "on", automaticLayout: true }}
            />
          )}
        </div>
        <div className="flex items-center gap-2 border-t border-slate-200 bg-slate-50 px-4 py-2 dark:border-slate-700 dark:bg-slate-800/60">
          <input
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder="Function name"
            aria-label="Function name"
            className="w-56 rounded border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-100"
          />
          <Button inline size="sm" disabled={name.trim() === ""} onClick={() => {
            const fn = build();
            setId(fn.id);
            p.onSave(fn);
          }}>
            Save
          </Button>
          {saved.length > 0 && (
            <div ref={listBox} className="relative">
              <Button inline size="sm" icon={<ChevronDown size={14} />} iconPosition="right" aria-haspopup="listbox" aria-expanded={listOpen} onClick={() => setListOpen((o) => !o)}>
                {selected ? selected.name || UNNAMED : "Load saved..."}
              </Button>
              {listOpen && (
                <ul role="listbox" aria-label="Saved functions" className="absolute bottom-full left-0 z-10 mb-1 max-h-64 min-w-[14rem] overflow-auto rounded-md border border-slate-200 bg-white py-1 text-sm shadow-lg dark:border-slate-600 dark:bg-slate-800">
                  {saved.map((f) => (
                    <li
                      key={f.id}
                      role="option"
                      aria-selected={f.id === selectedId}
                      className={cx("cursor-pointer truncate px-3 py-1 text-slate-800 hover:bg-slate-100 dark:text-slate-100 dark:hover:bg-slate-700", f.id === selectedId && "bg-slate-100 dark:bg-slate-700")}
                      onClick={() => {
                        setText(f.source);
                        setName(f.name);
                        setId(f.id);
                        setSelectedId(f.id);
                        setListOpen(false);
                      }}
                    >
                      {f.name || UNNAMED}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
          {selected && (
            <IconButton size="sm" color="red" icon={<Trash2 size={14} />} aria-label={DELETE_SELECTED} title={DELETE_SELECTED} onClick={() => {
              p.onDelete(selected.id);
              reset();
            }} />
          )}
          <span className="flex-1" />
          <Button inline size="sm" onClick={() => {
            p.onClear();
            p.onClose();
          }}>
            Clear
          </Button>
          <Button inline size="sm" color="green" onClick={() => {
            p.onApply(build());
            p.onClose();
          }}>
            Apply
          </Button>
        </div>
      </div>
    </div>
  );
}
