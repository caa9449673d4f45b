/** The document editor window's view (placeholder until the editor lands). */
export function EditorWindow() {
  return (
    <main className="flex h-screen items-center justify-center">
      <p className="text-slate-500 dark:text-slate-400">Document Editor</p>
    </main>
  );
}
