// The embeddable code editor, loaded once per page and shared by every editor on it. The
// editor and its three workers are bundled with the page and come from the program's own
// content: the React loader is handed the module we loaded, so it never fetches one.
import { loader } from "@monaco-editor/react";
import { useEffect, useState } from "react";

export type Monaco = typeof import("monaco-editor");

let loading: Promise<Monaco> | null = null;
let loaded: Monaco | null = null;
// Views waiting for a loading they did not start.
const waiting = new Set<() => void>();

async function load(): Promise<Monaco> {
  const [monaco, jsonWorker, tsWorker, editorWorker] = await Promise.all([
    import("monaco-editor"),
    import("monaco-editor/language/json/json.worker?worker"),
    import("monaco-editor/language/typescript/ts.worker?worker"),
    import("monaco-editor/editor/editor.worker?worker"),
  ]);
  (self as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = {
    getWorker(_workerId: string, label: string): Worker {
      if (label === "json") return new jsonWorker.default();
      if (label === "typescript" || label === "javascript") return new tsWorker.default();
      return new editorWorker.default();
    },
  };
  // Comments are part of the text these editors hold; syntax errors are reported by the
  // editors' own validation, so the language service only colours, folds and formats.
  monaco.json.jsonDefaults.setDiagnosticsOptions({ validate: false, allowComments: true });
  loader.config({ monaco });
  await loader.init();
  loaded = monaco;
  for (const done of [...waiting]) done();
  return monaco;
}

/** The loading of the code editor: the first call starts it, later calls share it. */
export function loadCodeEditor(): Promise<Monaco> {
  if (!loading) loading = load();
  return loading;
}

/** The loaded module, or null before the loading has finished. */
export const loadedCodeEditor = (): Monaco | null => loaded;

/**
 * True once the code editor has been loaded on this page. With `start` false the hook only
 * follows a loading the page has begun, so a view with a plain stand-in never starts one.
 */
export function useCodeEditorReady(start = true): boolean {
  const [ready, setReady] = useState(() => loaded !== null);
  useEffect(() => {
    if (ready) return;
    if (!start && !loading) {
      const done = () => setReady(true);
      waiting.add(done);
      return () => void waiting.delete(done);
    }
    let gone = false;
    loadCodeEditor().then(
      () => {
        if (!gone) setReady(true);
      },
      logFailure,
    );
    return () => {
      gone = true;
    };
  }, [ready, start]);
  return ready;
}

/** Tests stand in a module of their own. */
export function setCodeEditorForTesting(monaco: Monaco | null): void {
  loaded = monaco;
  loading = monaco ? Promise.resolve(monaco) : null;
}

const logFailure = (e: unknown) => console.error("[codeEditor] Failed to load the code editor:", e);

/** Starts the loading now; a failure is logged, and views go on without an editor. */
export const startLoadingCodeEditor = () => void loadCodeEditor().catch(logFailure);

/** Pages that may need an editor later start the loading once the page is first idle. */
export function loadCodeEditorWhenIdle(): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(startLoadingCodeEditor);
  else setTimeout(startLoadingCodeEditor, 200);
}
