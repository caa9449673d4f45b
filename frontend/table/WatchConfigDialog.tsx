// "Configure Watch": the reliability and cost assessment of the query, then the watch's
// intent, limit, interval, duration and budget.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import { getWatchInitialAssessment } from "../shared/commands";
import { Checkbox, cx, SelectList, Spinner } from "../shared/controls";
import { Dialog, ModalActions } from "../shared/controls/Dialog";
import type { ReplayParams } from "./useIndexQuery";
import { costText, estimateText, RELIABILITY_LABELS, watchEstimate, type InitialAssessment, type WatchConfig, type WatchIntent } from "./watches";

export const CONFIGURE_WATCH_TITLE = "Configure Watch";
export const ASSESSING_TEXT = "Assessing watch reliability...";
export const ASSESS_FAILED = "Failed to assess query: ";
export const START_FAILED = "Failed to start watch: ";
export const START_ANYWAY_TEXT = "Start anyway (results may be incomplete)";
export const PRICE_TIP = "Estimate based on standard on-demand pricing ($0.25/million RCU). Actual costs depend on your billing mode and pricing agreement.";
export const CONDITIONAL_WARNING = "Modifications to items beyond the visible window will not be detected. Only new items are reliably tracked in this configuration.";
export const nearLimitWarning = (count: number, limit: number) => `Results are near the limit (${count}/${limit}). Consider increasing the watch limit to ensure accuracy.`;
export const REASSESS_DELAY_MS = 500;

const INTERVALS = [
  { value: "10", label: "10 seconds" },
  { value: "30", label: "30 seconds" },
  { value: "60", label: "1 minute" },
  { value: "300", label: "5 minutes" },
];
const INTENTS: { value: WatchIntent; label: string }[] = [
  { value: "newItems", label: "Inserts" },
  { value: "modifications", label: "Modifications" },
  { value: "both", label: "Both" },
];
const LEVEL_TINT = {
  reliable: "border-teal-300 bg-teal-50 text-teal-800 dark:border-teal-800 dark:bg-teal-950/40 dark:text-teal-200",
  conditional: "border-amber-300 bg-amber-50 text-amber-800 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200",
  unreliable: "border-red-300 bg-red-50 text-red-800 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200",
};

/** A whole number of at least 1, or null for anything else. */
const positiveWhole = (text: string): number | null => {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 ? n : null;
};

const FIELD = "w-32 rounded border border-slate-300 bg-white px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-800";

/** A number field whose text is kept as typed; only whole numbers of at least 1 (up to `max`) are taken. */
function WholeNumberField({ label, max, text, onText, onNumber }: { label: string; max?: number; text: string; onText: (t: string) => void; onNumber: (n: number) => void }) {
  return (
    <input
      type="number"
      min={1}
      max={max}
      aria-label={label}
      className={FIELD}
      value={text}
      onChange={(e) => {
        onText(e.target.value);
        const n = positiveWhole(e.target.value);
        if (n !== null) onNumber(max !== undefined ? Math.min(max, n) : n);
      }}
    />
  );
}

export interface WatchConfigDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onStart: (config: WatchConfig) => void;
  tableName: string;
  profile: string;
  replayParams: ReplayParams | null;
  pkName: string | null;
  skName: string | null;
  queryLimit: number;
  billingMode?: string | null;
  startError: string | null;
  settings: { defaultWatchIntervalSeconds: number; maxWatchDurationMinutes: number; maxWatchRcuBudget: number | null; showEstimatedCosts: boolean };
}

export function WatchConfigDialog(p: WatchConfigDialogProps) {
  if (!p.isOpen || !p.replayParams || !p.pkName) return null;
  return <OpenWatchConfigDialog {...p} />;
}

function OpenWatchConfigDialog({ onClose, onStart, tableName, profile, replayParams, pkName, skName, queryLimit, billingMode, startError, settings }: WatchConfigDialogProps) {
  const [intent, setIntent] = useState<WatchIntent>("newItems");
  const [watchLimit, setWatchLimit] = useState(queryLimit);
  const [limitText, setLimitText] = useState(String(queryLimit));
  const [interval, setIntervalSeconds] = useState(settings.defaultWatchIntervalSeconds);
  const [duration, setDuration] = useState(settings.maxWatchDurationMinutes);
  const [durationText, setDurationText] = useState(String(settings.maxWatchDurationMinutes));
  const [budgetText, setBudgetText] = useState(settings.maxWatchRcuBudget === null ? "" : String(settings.maxWatchRcuBudget));
  const [assessment, setAssessment] = useState<InitialAssessment | null>(null);
  const [assessing, setAssessing] = useState(false);
  const [assessError, setAssessError] = useState<string | null>(null);
  const [forceStart, setForceStart] = useState(false);
  const run = useRef(0);

  const assess = (limit: number) => {
    const n = ++run.current;
    setAssessing(true);
    setAssessError(null);
    getWatchInitialAssessment<InitialAssessment>({ tableName, replayParams, watchLimit: limit, profile, pkName: pkName as string, skName })
      .then(
        (a) => {
          if (n !== run.current) return;
          setAssessment(a);
          setForceStart(false);
        },
        (e) => n === run.current && setAssessError(errorText(e)),
      )
      .finally(() => n === run.current && setAssessing(false));
  };
  useEffect(() => {
    assess(queryLimit);
    return () => {
      run.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const firstLimit = useRef(true);
  useEffect(() => {
    if (firstLimit.current) {
      firstLimit.current = false;
      return;
    }
    const t = setTimeout(() => assess(watchLimit), REASSESS_DELAY_MS);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [watchLimit]);

  const estimate = assessment ? watchEstimate(assessment, duration, interval) : null;
  const onDemand = billingMode === "PayPerRequest" || billingMode === "PAY_PER_REQUEST";
  const level = assessment?.reliabilityLevel;
  const canStart = !assessing && !!assessment && !assessError && (level !== "unreliable" || forceStart);
  const budget = positiveWhole(budgetText);
  const start = () => {
    if (!canStart) return;
    onStart({
      tableName,
      replayParams: replayParams as ReplayParams,
      intervalSeconds: interval,
      description: `Watch on ${tableName}`,
      maxDurationMinutes: duration,
      maxRcuBudget: budget,
      pkName: pkName as string,
      skName,
      watchIntent: intent,
      watchLimit,
      forceStart,
    });
  };
  const label = "mb-1 block text-xs font-semibold text-slate-700 dark:text-slate-200";
  const help = "mb-1 text-xs text-slate-500 dark:text-slate-400";
  return (
    <Dialog
      title={CONFIGURE_WATCH_TITLE}
      onClose={onClose}
      footer={<ModalActions onCancel={onClose} confirm="Start Watch" color="orange" disabled={!canStart} onConfirm={start} />}
    >
      <div data-testid="watch-config" className="space-y-3">
        {assessing ? (
          <div className="flex items-center gap-2 text-slate-600 dark:text-slate-300">
            <Spinner size="sm" />
            {ASSESSING_TEXT}
          </div>
        ) : assessError ? (
          <p role="alert" className="rounded border border-red-300 bg-red-50 p-2 text-xs text-red-700 dark:border-red-800 dark:bg-red-950/40 dark:text-red-300">{ASSESS_FAILED + assessError}</p>
        ) : assessment ? (
          <div data-testid="watch-assessment" className={cx("rounded border p-2", LEVEL_TINT[assessment.reliabilityLevel])}>
            <div className="text-sm font-semibold">{RELIABILITY_LABELS[assessment.reliabilityLevel] ?? assessment.reliabilityLevel}</div>
            <div className="text-xs">{assessment.reliabilityReason}</div>
          </div>
        ) : null}
        {startError && <p role="alert" className="text-xs text-red-600 dark:text-red-400">{START_FAILED + startError}</p>}
        {assessment && !assessment.hasMore && assessment.itemCount >= 0.8 * watchLimit && <p className="text-xs text-amber-700 dark:text-amber-300">{nearLimitWarning(assessment.itemCount, watchLimit)}</p>}
        {level === "conditional" && intent !== "newItems" && <p className="text-xs text-amber-700 dark:text-amber-300">{CONDITIONAL_WARNING}</p>}
        <div>
          <span className={label}>Watch for</span>
          <div role="group" aria-label="Watch for" className="inline-flex overflow-hidden rounded border border-slate-300 dark:border-slate-600">
            {INTENTS.map((o, i) => (
              <button key={o.value} type="button" aria-pressed={intent === o.value} onClick={() => setIntent(o.value)} className={cx("px-3 py-1 text-sm", i > 0 && "border-l border-slate-300 dark:border-slate-600", intent === o.value ? "bg-orange-500 text-white" : "bg-white hover:bg-slate-50 dark:bg-slate-800 dark:hover:bg-slate-700")}>
                {o.label}
              </button>
            ))}
          </div>
        </div>
        <div>
          <span className={label}>Watch limit</span>
          <p className={help}>Query document limit for each poll</p>
          <WholeNumberField label="Watch limit" text={limitText} onText={setLimitText} onNumber={setWatchLimit} />
        </div>
        <div>
          <span className={label}>Poll interval</span>
          <SelectList aria-label="Poll interval" value={String(interval)} options={INTERVALS} onChange={(v) => setIntervalSeconds(Number(v))} />
        </div>
        <div>
          <span className={label}>Max duration</span>
          <p className={help}>How long the watch should remain active</p>
          <WholeNumberField label="Max duration in minutes" max={1440} text={durationText} onText={setDurationText} onNumber={setDuration} />
        </div>
        <div>
          <span className={label}>RCU budget</span>
          <p className={help}>Auto-stop when reached. Empty = no limit.</p>
          <input type="number" min={1} aria-label="Max RCU budget" placeholder="No limit" className={FIELD} value={budgetText} onChange={(e) => setBudgetText(e.target.value)} />
        </div>
        {estimate && (
          <div data-testid="watch-estimate" className="rounded bg-slate-100 p-2 text-xs dark:bg-slate-800">
            <div>{estimateText(estimate, duration)}</div>
            {settings.showEstimatedCosts && onDemand && (
              <div className="mt-0.5">
                {costText(estimate)}{" "}
                <span title={PRICE_TIP} className="cursor-help text-slate-500">(?)</span>
              </div>
            )}
          </div>
        )}
        {level === "unreliable" && <Checkbox checked={forceStart} onChange={setForceStart} label={START_ANYWAY_TEXT} />}
      </div>
    </Dialog>
  );
}
