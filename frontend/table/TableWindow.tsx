/** The table window's frame: the table named by the page address. */
export function TableWindow() {
  const table = new URLSearchParams(window.location.search).get("table");
  if (table === null) {
    return <main className="flex h-screen items-center justify-center">Initializing...</main>;
  }
  return (
    <main className="flex h-screen flex-col">
      <header className="flex items-center border-b border-slate-200 px-4 py-2 dark:border-slate-700">
        <span className="font-semibold">{table}</span>
      </header>
    </main>
  );
}
