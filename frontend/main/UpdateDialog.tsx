// The "Update available!" badge and the "Update Available" dialog with the release notes of
// the versions in between, the download progress and the restart.
import { useEffect, useState, type MouseEvent } from "react";
import { X } from "lucide-react";
import { platform } from "../shared/bridge";
import { Button } from "../shared/controls";
import { PanelDialog } from "./PanelDialog";
import { usageTelemetry } from "../shared/telemetry";
import { sanitizeReleaseNotes } from "./releaseNotesHtml";
import { progressPercent, type UpdateStateApi } from "./useUpdateState";
import { fetchReleaseNotes, type ReleaseNote } from "./vendor";

export const UPDATE_TITLE = "Update Available";
export const BADGE_TEXT = "Update available!";
export const LOADING_NOTES = "Loading release notes...";
export const NO_NOTES_FOR_VERSION = "No release notes for this version.";

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

/** Two decimals in the largest unit that keeps the number at least 1; "0 B" for zero. */
export function formatSize(bytes: number): string {
  if (bytes <= 0) return "0 B";
  let i = 0;
  let n = bytes;
  while (n >= 1024 && i < UNITS.length - 1) {
    n /= 1024;
    i++;
  }
  return `${n.toFixed(2)} ${UNITS[i]}`;
}

/** The day, the full month name and the year in the user's locale; null when not a date. */
export function formatReleaseDate(text: string | null | undefined): string | null {
  if (!text) return null;
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });
}

export function UpdateBadge({ update, dialogOpen, onOpen }: { update: UpdateStateApi; dialogOpen: boolean; onOpen: () => void }) {
  if (!update.updateAvailable || update.dismissed || dialogOpen) return null;
  return (
    <div data-testid="update-badge" className="fixed bottom-4 right-4 z-30 flex items-center gap-1 rounded-full bg-amber-400 py-1 pl-3 pr-1 text-sm font-medium text-amber-950 shadow-lg dark:bg-amber-500">
      <button type="button" onClick={onOpen}>{BADGE_TEXT}</button>
      <button type="button" aria-label="Dismiss update notification" className="rounded-full p-0.5 hover:bg-amber-500/60" onClick={update.dismiss}>
        <X size={12} />
      </button>
    </div>
  );
}

/** Release-note markup: sanitised, and a link click goes to the opener, never this window. */
function NotesHtml({ html }: { html: string }) {
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const link = (e.target as HTMLElement).closest("a");
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute("href");
    if (href) platform("opener.open_url", { url: href }).catch((err) => console.error("[update-check] open link failed:", err));
  };
  return (
    <div
      data-testid="release-note-html"
      onClick={onClick}
      className="text-sm [&_a[href]]:text-teal-700 [&_a[href]]:underline dark:[&_a[href]]:text-teal-300 [&_code]:rounded [&_code]:bg-slate-100 [&_code]:px-1 [&_code]:font-mono [&_code]:text-xs dark:[&_code]:bg-slate-700 [&_h1]:text-xs [&_h1]:font-semibold [&_h1]:uppercase [&_h1]:text-slate-500 [&_h2]:text-xs [&_h2]:font-semibold [&_h2]:uppercase [&_h2]:text-slate-500 [&_h3]:text-xs [&_h3]:font-semibold [&_h3]:uppercase [&_h3]:text-slate-500 [&_li]:ml-4 [&_li]:list-disc [&_p]:my-1"
      dangerouslySetInnerHTML={{ __html: sanitizeReleaseNotes(html) }}
    />
  );
}

export function UpdateDialog({ update, isOpen, onClose }: { update: UpdateStateApi; isOpen: boolean; onClose: () => void }) {
  const [notes, setNotes] = useState<ReleaseNote[]>([]);
  const [loading, setLoading] = useState(false);
  const { version, currentVersion } = update;
  useEffect(() => {
    setNotes([]);
    if (!isOpen || !version) return;
    let current = true;
    setLoading(true);
    fetchReleaseNotes(currentVersion, version)
      .then(
        (n) => current && setNotes(n),
        (e) => current && console.error("[update-check] release notes fetch failed:", e),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
      setLoading(false);
    };
  }, [isOpen, version, currentVersion]);
  if (!isOpen) return null;

  const date = formatReleaseDate(update.date);
  const p = update.progress;
  const percent = p ? progressPercent(p) : null;
  const showProgress = (update.installing || update.installed) && !!p;
  const progressText = update.installed ? "Update installed" : p?.finished ? "Installing..." : `Downloading... ${formatSize(p?.downloaded ?? 0)}${p?.contentLength ? ` / ${formatSize(p.contentLength)}` : ""}`;
  const bar = update.installed || p?.finished ? 100 : (percent ?? 0);
  const restart = () => platform("process.restart").catch((e) => console.error("[update-install] restart failed:", e));
  const notesBox =
    notes.length > 0 ? (
      notes.map((n) => (
        <section key={n.version} data-testid="release-note" className="mb-3 last:mb-0">
          <div className="mb-1 flex items-baseline gap-2">
            <span className="font-semibold">{`v${n.version.replace(/^v/, "")}`}</span>
            {formatReleaseDate(n.pubDate) && <span className="text-xs text-slate-500">{formatReleaseDate(n.pubDate)}</span>}
          </div>
          {n.html ? <NotesHtml html={n.html} /> : <p className="text-sm italic text-slate-500">{NO_NOTES_FOR_VERSION}</p>}
        </section>
      ))
    ) : loading && !update.body ? (
      <p className="text-sm text-slate-500">{LOADING_NOTES}</p>
    ) : update.body ? (
      <pre className="whitespace-pre-wrap break-words font-sans text-sm">{update.body}</pre>
    ) : null;
  return (
    <PanelDialog title={UPDATE_TITLE} onClose={onClose} testId="update-dialog">
      <div className="space-y-3">
        <div className="flex items-center gap-2">
          <span className="rounded-full bg-teal-100 px-2 py-0.5 text-xs font-semibold text-teal-800 dark:bg-teal-900/60 dark:text-teal-200">{`v${update.version ?? ""}`}</span>
          {date && <span className="text-xs text-slate-500">{date}</span>}
        </div>
        {notesBox && <div data-testid="release-notes" className="max-h-60 overflow-y-auto rounded border border-slate-200 p-3 dark:border-slate-700">{notesBox}</div>}
        {showProgress && (
          <div>
            <div className="mb-1 flex justify-between text-xs">
              <span>{progressText}</span>
              {!update.installed && !p?.finished && percent !== null && <span>{`${percent}%`}</span>}
            </div>
            <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={bar} className="h-2 overflow-hidden rounded bg-slate-200 dark:bg-slate-700">
              <div className="h-full bg-teal-600" style={{ width: `${bar}%` }} />
            </div>
          </div>
        )}
        {update.error && <p className="text-sm text-red-600 dark:text-red-400">{update.error}</p>}
        <div className="flex justify-end gap-2">
          {update.installed ? (
            <>
              <Button inline onClick={onClose}>Restart Later</Button>
              <Button inline color="green" onClick={() => void restart()}>Restart Now</Button>
            </>
          ) : (
            <>
              <Button inline onClick={onClose}>Later</Button>
              <Button
                inline
                color="green"
                disabled={update.installing}
                onClick={() => {
                  usageTelemetry.trackUsage("update_install");
                  void update.install();
                }}
              >
                {update.installing ? (p?.finished ? "Installing..." : "Downloading...") : "Install Update"}
              </Button>
            </>
          )}
        </div>
      </div>
    </PanelDialog>
  );
}
