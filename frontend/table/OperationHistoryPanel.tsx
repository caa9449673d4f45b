// The "Operation History" drawer of the table view: cards of equal operations, a delayed
// fuzzy search, the session's capacity and "Run" to replay a read.
import { useEffect, useMemo, useState } from "react";
import { ChevronRight, ExternalLink, Pencil, X } from "lucide-react";
import type { CapacityStats } from "../shared/commands";
import { Button, cx } from "../shared/controls";
import { hasMod } from "../shared/platform";
import { Drawer } from "./Drawer";
import { useModifierHeld } from "../shared/useWindowKeys";
import { filterHistory, groupHistoryEntries, isFailed, operationTypeLabel, parseReplayKeys, relativeTimeAgo, type HistoryGroup, type OperationHistoryEntry } from "./history";

export const HISTORY_TITLE = "Operation History";
export const HISTORY_EMPTY = "No operations recorded yet";
export const HISTORY_NO_MATCH = "No matching entries";
export const HISTORY_SEARCH_PLACEHOLDER = "Search history...";
export const RUN_IN_WINDOW_TIP = "Open in table window";
export const RUN_INLINE_TIP = "Replay query";
export const FILTER_DELAY_MS = 200;
export const HISTORY_FAILED = "Failed";

export interface OperationHistoryPanelProps {
  isOpen: boolean;
  onClose: () => void;
  history: OperationHistoryEntry[];
  capacityStats: CapacityStats | null;
  onReplay: (entry: OperationHistoryEntry, openInWindow: boolean) => void;
  onClear: () => void;
  searchText: string;
  onSearchText: (text: string) => void;
}

/** "1 item", "{n} items". */
export const itemsText = (n: number) => `${n} ${n === 1 ? "item" : "items"}`;

/** "{n} previous run" or "runs". */
export const previousRunsText = (n: number) => `${n} previous ${n === 1 ? "run" : "runs"}`;

function Figures({ e }: { e: OperationHistoryEntry }) {
  return (
    <>
      <span>{`${e.durationMs}ms`}</span>
      {e.consumedRcu !== null && e.consumedRcu !== undefined && <span>{`${e.consumedRcu} RCU`}</span>}
      {e.consumedWcu !== null && e.consumedWcu !== undefined && <span>{`${e.consumedWcu} WCU`}</span>}
      {e.itemCount !== null && e.itemCount !== undefined && !isFailed(e) && <span>{itemsText(e.itemCount)}</span>}
    </>
  );
}

function HistoryEntryCard({ group, modHeld, onRun }: { group: HistoryGroup; modHeld: boolean; onRun: (openInWindow: boolean) => void }) {
  const [open, setOpen] = useState(false);
  const e = group.entry;
  const keys = parseReplayKeys(e.replayParams);
  const index = e.replayParams?.indexName;
  const failed = isFailed(e);
  return (
    <li
      data-testid="history-card"
      data-failed={failed || undefined}
      className={cx(
        "rounded border border-l-4 p-2 text-xs",
        failed ? "border-red-300 border-l-red-600 bg-red-50/70 dark:border-red-900 dark:border-l-red-500 dark:bg-red-950/30" : e.isRead ? "border-slate-200 border-l-sky-500 bg-sky-50/60 dark:border-slate-700 dark:border-l-sky-400 dark:bg-sky-950/30" : "border-slate-200 border-l-amber-500 bg-amber-50/60 dark:border-slate-700 dark:border-l-amber-400 dark:bg-amber-950/30",
      )}
    >
      <div className="flex items-center gap-2">
        <span className={cx("rounded px-1.5 py-0.5 font-semibold", e.isRead ? "bg-sky-100 text-sky-700 dark:bg-sky-900/60 dark:text-sky-300" : "bg-amber-100 text-amber-700 dark:bg-amber-900/60 dark:text-amber-300")}>
          {operationTypeLabel(e.operationType)}
        </span>
        {failed && <span className="rounded bg-red-600 px-1.5 py-0.5 font-semibold text-white">{HISTORY_FAILED}</span>}
        <span className="text-slate-500 dark:text-slate-400">{relativeTimeAgo(e.timestamp)}</span>
        <span className="flex-1" />
        {e.isRead ? (
          <Button inline size="xs" color="blue" title={modHeld ? RUN_IN_WINDOW_TIP : RUN_INLINE_TIP} onClick={(ev) => onRun(hasMod(ev))}>
            Run
            {modHeld && <ExternalLink size={10} aria-hidden />}
          </Button>
        ) : (
          <Pencil size={12} aria-hidden className="text-amber-600 dark:text-amber-400" />
        )}
      </div>
      <div className="mt-1 truncate font-medium text-slate-800 dark:text-slate-100">
        {e.tableName}
        {index && <span className="font-normal text-slate-500 dark:text-slate-400">{` › ${index}`}</span>}
      </div>
      {keys.pkName !== null && keys.pkValue !== null && (
        <div className="mt-1 flex items-center gap-1 font-mono">
          <span className="rounded bg-slate-200 px-1 font-sans text-[10px] font-bold dark:bg-slate-700">PK</span>
          <span className="truncate">{`${keys.pkName} = ${keys.pkValue}`}</span>
        </div>
      )}
      {keys.skName !== null && keys.skOperator !== null && keys.skValue !== null && (
        <div className="mt-1 flex items-center gap-1 font-mono">
          <span className="rounded bg-slate-200 px-1 font-sans text-[10px] font-bold dark:bg-slate-700">SK</span>
          <span className="truncate">{`${keys.skName} ${keys.skOperator} ${keys.skValue}`}</span>
        </div>
      )}
      {failed && (
        <p data-testid="history-error" className="mt-1 break-words text-red-700 dark:text-red-300">
          {e.error}
        </p>
      )}
      <div className="mt-1 flex gap-2 text-slate-500 dark:text-slate-400">
        <Figures e={e} />
      </div>
      {group.previous.length > 0 && (
        <div className="mt-1">
          <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex items-center gap-1 text-slate-600 hover:text-slate-900 dark:text-slate-300 dark:hover:text-white">
            <ChevronRight size={12} aria-hidden className={cx("transition-transform", open && "rotate-90")} />
            {previousRunsText(group.previous.length)}
          </button>
          {open && (
            <ul className="mt-1 space-y-0.5 border-l border-slate-300 pl-3 dark:border-slate-600">
              {group.previous.map((p) => (
                <li key={p.id} data-testid="history-previous-run" className="flex justify-between gap-2 text-[11px] text-slate-500 dark:text-slate-400">
                  <span>{relativeTimeAgo(p.timestamp)}</span>
                  <span className="flex gap-2">
                    <Figures e={p} />
                  </span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </li>
  );
}

export function OperationHistoryPanel({ isOpen, onClose, history, capacityStats, onReplay, onClear, searchText, onSearchText }: OperationHistoryPanelProps) {
  const [filterText, setFilterText] = useState(searchText);
  useEffect(() => {
    if (!isOpen) return;
    const t = setTimeout(() => setFilterText(searchText), FILTER_DELAY_MS);
    return () => clearTimeout(t);
  }, [searchText, isOpen]);
  const modHeld = useModifierHeld(isOpen);
  const groups = useMemo(() => groupHistoryEntries(filterHistory(history, filterText)), [history, filterText]);
  if (!isOpen) return null;
  const showTotals = !!capacityStats && (capacityStats.totalRcu > 0 || capacityStats.totalWcu > 0);
  return (
    <Drawer
      title={HISTORY_TITLE}
      testId="history-panel"
      onClose={onClose}
      closeLabel="Close history"
      actions={
        history.length > 0 && (
          <Button inline size="sm" color="red" onClick={onClear}>
            Clear
          </Button>
        )
      }
    >
        <div className="relative border-b border-slate-200 px-3 py-2 dark:border-slate-700">
          <input
            type="text"
            value={searchText}
            onChange={(e) => onSearchText(e.target.value)}
            placeholder={HISTORY_SEARCH_PLACEHOLDER}
            aria-label={HISTORY_SEARCH_PLACEHOLDER}
            className="w-full rounded border border-slate-300 bg-white px-2 py-1 pr-7 text-sm dark:border-slate-600 dark:bg-slate-800"
          />
          {searchText !== "" && (
            <button type="button" aria-label="Clear search" onClick={() => onSearchText("")} className="absolute right-5 top-1/2 -translate-y-1/2 text-slate-400 hover:text-slate-700 dark:hover:text-slate-200">
              <X size={12} />
            </button>
          )}
        </div>
        {showTotals && (
          <div data-testid="history-totals" className="flex gap-2 border-b border-slate-200 px-3 py-1 text-xs dark:border-slate-700">
            <span className="text-slate-500">Session:</span>
            <span className="text-sky-600 dark:text-sky-400">{`${capacityStats!.totalRcu.toFixed(1)} RCU`}</span>
            <span className="text-amber-600 dark:text-amber-400">{`${capacityStats!.totalWcu.toFixed(1)} WCU`}</span>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto p-3">
          {groups.length === 0 ? (
            <p className="mt-8 text-center text-sm text-slate-500 dark:text-slate-400">{history.length === 0 ? HISTORY_EMPTY : HISTORY_NO_MATCH}</p>
          ) : (
            <ul className="space-y-2">
              {/* A card stands for its operation, not its newest run: a run recorded while
                  the drawer shows the card keeps the card (and its open list of earlier runs). */}
              {groups.map((g) => (
                <HistoryEntryCard key={g.signature} group={g} modHeld={modHeld} onRun={(w) => onReplay(g.entry, w)} />
              ))}
            </ul>
          )}
        </div>
    </Drawer>
  );
}
