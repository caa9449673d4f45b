// "Active Watches": the drawer with one card per watch of the connection, and the
// "Keep watch running?" question when a view leaves a watched table.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { Button, Checkbox, cx, IconButton } from "../shared/controls";
import { Dialog, ModalActions } from "../shared/controls/Dialog";
import { Drawer } from "./Drawer";
import { changeSummaryText, formatRunDuration, STATUS_LABELS, stopReasonLabel, type WatchInfo } from "./watches";

export const WATCHES_TITLE = "Active Watches";
export const NO_WATCHES_TEXT = "No watches running";
export const REMOVE_AFTER_MS = 60_000;
export const KEEP_WATCH_TITLE = "Keep watch running?";

const RELIABILITY_DOT = { reliable: "bg-teal-500", conditional: "bg-amber-500", unreliable: "bg-red-500" };
const STATUS_PILL = {
  active: "bg-orange-100 text-orange-700 dark:bg-orange-900/60 dark:text-orange-300",
  paused: "bg-amber-100 text-amber-700 dark:bg-amber-900/60 dark:text-amber-300",
  stopped: "bg-slate-200 text-slate-600 dark:bg-slate-700 dark:text-slate-300",
};

export const failuresText = (n: number) => `${n} consecutive poll ${n > 1 ? "failures" : "failure"}`;

export interface WatchCardProps {
  watch: WatchInfo;
  stopReason?: string;
  onViewResults: (w: WatchInfo) => void;
  onStop: (id: string) => void;
  onResume: (id: string) => void;
  onRemove: (id: string) => void;
}

export function WatchCard({ watch: w, stopReason, onViewResults, onStop, onResume, onRemove }: WatchCardProps) {
  const [now, setNow] = useState(Date.now());
  const ticking = w.status === "active" || w.status === "stopped";
  useEffect(() => {
    if (!ticking) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [ticking]);
  const removeAt = w.status === "stopped" && w.stoppedAt !== null ? w.stoppedAt + REMOVE_AFTER_MS : null;
  const removeLeft = removeAt !== null ? Math.max(0, Math.ceil((removeAt - now) / 1000)) : null;
  useEffect(() => {
    if (removeAt === null) return;
    const wait = Math.max(0, removeAt - Date.now());
    const t = setTimeout(() => onRemove(w.id), wait);
    return () => clearTimeout(t);
  }, [removeAt, w.id, onRemove]);

  const active = w.status === "active";
  const next = w.lastPollAt === null ? "--" : `${Math.max(0, Math.ceil((w.lastPollAt + w.intervalSeconds * 1000 - now) / 1000))}s`;
  const run = active ? `Running: ${formatRunDuration(now - w.startedAt)}` : `Ran: ${formatRunDuration((w.stoppedAt ?? now) - w.startedAt)}`;
  const parts = [...(active ? [`Next: ${next}`] : []), run, ...(w.consumedRcu > 0 ? [`${w.consumedRcu.toFixed(1)} RCU`] : [])];
  const s = w.unseenDiffSummary;
  const unseen = w.hasUnseenDiff && s ? changeSummaryText(s.newCount, s.changedCount, s.removedCount) : "";
  return (
    <li data-testid="watch-card" data-watch-status={w.status} className={cx("rounded border border-slate-200 p-2 text-xs dark:border-slate-700", active ? "bg-white dark:bg-slate-900" : "bg-slate-100 dark:bg-slate-800/70")}>
      <div className="flex items-center gap-2">
        <span title={`Reliability: ${w.reliability}`} className={cx("h-2 w-2 shrink-0 rounded-full", RELIABILITY_DOT[w.reliability] ?? "bg-slate-400")} />
        <span className="min-w-0 flex-1 truncate font-semibold text-slate-800 dark:text-slate-100">{w.tableName}</span>
        <span className={cx("rounded-full px-2 py-0.5 text-[10px] font-semibold", STATUS_PILL[w.status])}>{STATUS_LABELS[w.status] ?? w.status}</span>
        <IconButton size="xs" variant="borderless" icon={<X size={12} />} aria-label="Remove watch" onClick={() => onRemove(w.id)} />
      </div>
      <div className="mt-0.5 truncate text-slate-500 dark:text-slate-400">{w.description}</div>
      <div className="mt-1 text-slate-600 dark:text-slate-300">{parts.join(" | ")}</div>
      {active && w.consecutiveFailures > 0 && <div className="mt-1 text-red-600 dark:text-red-400">{failuresText(w.consecutiveFailures)}</div>}
      {w.lastError && <div data-testid="watch-last-error" className="mt-1 break-words text-red-600 dark:text-red-400">{w.lastError}</div>}
      {!active && stopReason && stopReason !== "user_stopped" && <div className="mt-1 text-slate-600 dark:text-slate-300">{stopReasonLabel(stopReason)}</div>}
      {removeLeft !== null && <div className="mt-1 text-slate-500">{`Removing in ${removeLeft}s`}</div>}
      {unseen && <div data-testid="watch-unseen" className="mt-1 font-medium text-amber-700 dark:text-amber-300">{unseen}</div>}
      <div className="mt-2 flex gap-2">
        <Button inline size="xs" color="orange" onClick={() => onViewResults(w)}>View Results</Button>
        {active && <Button inline size="xs" color="red" onClick={() => onStop(w.id)}>Stop</Button>}
        {!active && <Button inline size="xs" color="green" onClick={() => onResume(w.id)}>Resume</Button>}
      </div>
    </li>
  );
}

export interface WatchSidebarProps extends Omit<WatchCardProps, "watch" | "stopReason"> {
  isOpen: boolean;
  onClose: () => void;
  watches: WatchInfo[];
  stopReasons: Record<string, string>;
}

export function WatchSidebar({ isOpen, onClose, watches, stopReasons, ...actions }: WatchSidebarProps) {
  if (!isOpen) return null;
  const active = watches.filter((w) => w.status === "active");
  const rest = [...watches.filter((w) => w.status === "paused"), ...watches.filter((w) => w.status === "stopped")];
  const card = (w: WatchInfo) => <WatchCard key={w.id} watch={w} stopReason={stopReasons[w.id]} {...actions} />;
  return (
    <Drawer
      title={WATCHES_TITLE}
      testId="watch-sidebar"
      onClose={onClose}
      closeLabel="Close watches"
      badge={active.length > 0 && <span className="rounded-full bg-orange-500 px-1.5 text-[10px] font-bold text-white">{active.length}</span>}
    >
        <div className="min-h-0 flex-1 overflow-y-auto p-3">
          {watches.length === 0 ? (
            <p className="mt-8 text-center text-sm text-slate-500 dark:text-slate-400">{NO_WATCHES_TEXT}</p>
          ) : (
            <>
              <ul className="space-y-2">{active.map(card)}</ul>
              {active.length > 0 && rest.length > 0 && <hr data-testid="watch-divider" className="my-3 border-slate-200 dark:border-slate-700" />}
              <ul className="space-y-2">{rest.map(card)}</ul>
            </>
          )}
        </div>
    </Drawer>
  );
}

/** Answers true to keep watching; `remember` asks to store the choice. */
export function WatchTableSwitchDialog({ tableName, onAnswer }: { tableName: string; onAnswer: (keep: boolean, remember: boolean) => void }) {
  const [remember, setRemember] = useState(false);
  return (
    <Dialog
      title={KEEP_WATCH_TITLE}
      onClose={() => onAnswer(false, remember)}
      footer={<ModalActions cancel="Stop" onCancel={() => onAnswer(false, remember)} confirm="Yes, keep watching" color="green" onConfirm={() => onAnswer(true, remember)} />}
    >
      <p className="mb-3">
        {"You have an active watch on "}
        <strong>{tableName}</strong>
        {". Keep it running in the background?"}
      </p>
      <Checkbox checked={remember} onChange={setRemember} label="Remember my choice" />
    </Dialog>
  );
}
