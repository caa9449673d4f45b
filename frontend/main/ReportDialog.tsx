// "Send feedback": a bug report or a feature request, sent by the native side to the vendor.
import { useState } from "react";
import { X } from "lucide-react";
import { submitReport } from "../shared/commands";
import { Button, cx, IconButton, Spinner } from "../shared/controls";

export const REPORT_TITLE = "Send feedback";
export const REPORT_FAILED = "Couldn't send your report. Please try again.";
export const TITLE_MAX = 200;
export const DESCRIPTION_MAX = 5000;

type Kind = "bug" | "feature";
const KINDS: { value: Kind; label: string }[] = [
  { value: "bug", label: "Bug Report" },
  { value: "feature", label: "Feature Request" },
];

export function ReportDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [kind, setKind] = useState<Kind>("bug");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  if (!isOpen) return null;
  const reset = () => {
    setKind("bug");
    setTitle("");
    setDescription("");
    setError(null);
  };
  const close = () => {
    if (sending) return;
    reset();
    onClose();
  };
  const send = async () => {
    if (sending || title.trim() === "") return;
    setSending(true);
    setError(null);
    try {
      await submitReport({ reportType: kind, title: title.trim(), description: description.trim(), email: "" });
      reset();
      setSending(false);
      onClose();
    } catch (e) {
      setError(typeof e === "string" && e ? e : REPORT_FAILED);
      setSending(false);
    }
  };
  const field = "w-full rounded border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-900";
  return (
    <div data-testid="report-dialog-backdrop" className="fixed inset-0 z-[80] flex items-center justify-center bg-black/50 p-4" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div role="dialog" aria-modal="true" aria-label={REPORT_TITLE} data-testid="report-dialog" className="w-full max-w-lg rounded-lg bg-white p-5 text-slate-800 shadow-2xl dark:bg-slate-800 dark:text-slate-100">
        <div className="mb-3 flex items-center">
          <h2 className="flex-1 text-lg font-semibold">{REPORT_TITLE}</h2>
          <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" disabled={sending} onClick={close} />
        </div>
        <div className="mb-3 inline-flex overflow-hidden rounded-md border border-slate-300 dark:border-slate-600">
          {KINDS.map((k, i) => (
            <button key={k.value} type="button" aria-pressed={kind === k.value} onClick={() => setKind(k.value)} className={cx("px-3 py-1 text-sm", i > 0 && "border-l border-slate-300 dark:border-slate-600", kind === k.value ? "bg-teal-600 text-white" : "bg-white hover:bg-slate-50 dark:bg-slate-800 dark:hover:bg-slate-700")}>
              {k.label}
            </button>
          ))}
        </div>
        <label className="mb-1 block text-xs font-semibold" htmlFor="report-title">Title</label>
        <input id="report-title" className={cx(field, "mb-3")} maxLength={TITLE_MAX} value={title} onChange={(e) => setTitle(e.target.value)} />
        <label className="mb-1 block text-xs font-semibold" htmlFor="report-description">Description</label>
        <textarea id="report-description" rows={5} className={field} maxLength={DESCRIPTION_MAX} value={description} onChange={(e) => setDescription(e.target.value)} />
        {error && <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">{error}</p>}
        <div className="mt-4 flex justify-end gap-2">
          <Button inline disabled={sending} onClick={close}>Cancel</Button>
          <Button inline color="green" disabled={title.trim() === "" || sending} onClick={() => void send()}>
            {sending ? (
              <span className="inline-flex items-center gap-1.5">
                <Spinner size="xs" />
                Sending…
              </span>
            ) : (
              "Send report"
            )}
          </Button>
        </div>
      </div>
    </div>
  );
}
