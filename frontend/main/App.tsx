import { useEffect, useState } from "react";
import { errorText } from "../shared/bridge";
import { getSettings, type Settings } from "../shared/commands";

type Loaded = { state: "loading" } | { state: "ready"; settings: Settings } | { state: "failed"; error: string };

/** The main window's view for now: what get_settings answers. */
export function App() {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let gone = false;
    getSettings().then(
      (settings) => !gone && setLoaded({ state: "ready", settings }),
      (failure) => !gone && setLoaded({ state: "failed", error: errorText(failure) }),
    );
    return () => {
      gone = true;
    };
  }, []);

  return (
    <main className="flex h-screen flex-col gap-4 p-8">
      <header className="flex items-baseline gap-3">
        <h1 className="text-2xl font-semibold">Quorvane</h1>
        <span className="text-sm text-slate-500 dark:text-slate-400">DynamoDB document editor and management tool</span>
      </header>
      <section className="rounded-lg border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-700 dark:bg-slate-800">
        <h2 className="mb-2 text-sm font-medium uppercase tracking-wide text-slate-500 dark:text-slate-400">Settings</h2>
        {loaded.state === "loading" && <p data-testid="settings-loading">Loading…</p>}
        {loaded.state === "failed" && (
          <p data-testid="settings-error" className="text-red-600 dark:text-red-400">
            {loaded.error}
          </p>
        )}
        {loaded.state === "ready" && (
          <pre data-testid="settings" className="select-text font-mono text-sm">
            {JSON.stringify(loaded.settings, null, 2)}
          </pre>
        )}
      </section>
    </main>
  );
}
