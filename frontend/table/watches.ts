// Watches as the front end shows them: records, composite keys of diff items, labels,
// the change summary, the cost estimate, durations and the desktop notifications.
import { listen, platform } from "../shared/bridge";
import { stringifyJson } from "../shared/json";
import type { ReplayParams } from "./useIndexQuery";

export type WatchStatus = "active" | "paused" | "stopped";
export type Reliability = "reliable" | "conditional" | "unreliable";
export type WatchIntent = "newItems" | "modifications" | "both";

export interface DiffSummary {
  newCount: number;
  changedCount: number;
  removedCount: number;
  totalChanges: number;
}

export interface WatchInfo {
  id: string;
  profile: string;
  tableName: string;
  description: string;
  status: WatchStatus;
  intervalSeconds: number;
  pkName: string;
  skName: string | null;
  startedAt: number;
  stoppedAt: number | null;
  lastPollAt: number | null;
  consumedRcu: number;
  pollCount: number;
  reliability: Reliability;
  hasUnseenDiff: boolean;
  unseenDiffSummary: DiffSummary | null;
  consecutiveFailures: number;
  /** The text of the last failed poll, while the failures last; kept by the page from "watch-error". */
  lastError?: string | null;
  replayParams: ReplayParams;
}

export interface WatchConfig {
  tableName: string;
  replayParams: ReplayParams;
  intervalSeconds: number;
  description: string;
  maxDurationMinutes: number;
  maxRcuBudget: number | null;
  pkName: string;
  skName: string | null;
  watchIntent: WatchIntent;
  watchLimit: number;
  forceStart: boolean;
}

export interface InitialAssessment {
  reliabilityLevel: Reliability;
  reliabilityReason: string;
  itemCount: number;
  hasMore: boolean;
  estimatedRcuPerPoll: number;
}

export interface WatchDiffEvent {
  watchId: string;
  profile: string;
  tableName: string;
  pollNumber: number;
  newItems: Record<string, unknown>[];
  changedItems: Record<string, unknown>[];
  removedKeys: unknown[];
  totalChanges: number;
  consumedRcu: number;
  totalConsumedRcu: number;
}

export interface WatchPollCompleteEvent {
  watchId: string;
  pollNumber: number;
  itemCount: number;
  durationMs: number;
  hasMore: boolean;
  consumedRcu: number;
  totalConsumedRcu: number;
  reliability: Reliability;
}

export interface WatchStatusChangedEvent {
  watchId: string;
  status: WatchStatus;
  reason?: string | null;
}

export interface WatchErrorEvent {
  watchId: string;
  message: string;
  consecutiveFailures: number;
}

export type DiffKind = "new" | "changed";

const keyValueText = (v: unknown) => (v === undefined || v === null ? "" : typeof v === "string" ? v : stringifyJson(v));

/** The partition key text, then "||" and the sort key text when the watch has one and the item a value. */
export function watchItemKey(item: Record<string, unknown>, pkName: string, skName: string | null | undefined): string {
  const pk = keyValueText(item[pkName]);
  if (skName && item[skName] !== undefined && item[skName] !== null) return `${pk}||${keyValueText(item[skName])}`;
  return pk;
}

/** New items first, then changed ones, so a key in both reads as changed. */
export function diffHighlightsOf(diff: WatchDiffEvent | undefined, pkName: string, skName: string | null): Map<string, DiffKind> {
  const out = new Map<string, DiffKind>();
  if (!diff) return out;
  for (const i of diff.newItems ?? []) out.set(watchItemKey(i, pkName, skName), "new");
  for (const i of diff.changedItems ?? []) out.set(watchItemKey(i, pkName, skName), "changed");
  return out;
}

export const STOP_REASON_LABELS: Record<string, string> = {
  duration_limit: "Duration limit reached",
  rcu_limit: "RCU budget exceeded",
  consecutive_errors: "Too many poll errors",
  user_stopped: "Stopped",
  profile_switch: "Profile switched",
};
export const stopReasonLabel = (reason: string) => STOP_REASON_LABELS[reason] ?? reason;

export const STATUS_LABELS: Record<WatchStatus, string> = { active: "Active", paused: "Paused", stopped: "Stopped" };
export const RELIABILITY_LABELS: Record<Reliability, string> = { reliable: "Reliable", conditional: "Reliable for new items", unreliable: "Unreliable" };

/** "{n} new", "{n} changed", "{n} removed": the non-zero ones joined by ", ". */
export function changeSummaryText(newCount: number, changedCount: number, removedCount = 0): string {
  const parts: string[] = [];
  if (newCount > 0) parts.push(`${newCount} new`);
  if (changedCount > 0) parts.push(`${changedCount} changed`);
  if (removedCount > 0) parts.push(`${removedCount} removed`);
  return parts.join(", ");
}

export interface WatchEstimate {
  polls: number;
  units: number;
}

export function watchEstimate(assessment: Pick<InitialAssessment, "estimatedRcuPerPoll">, durationMinutes: number, intervalSeconds: number): WatchEstimate {
  const polls = Math.floor((durationMinutes * 60) / intervalSeconds);
  return { polls, units: assessment.estimatedRcuPerPoll * polls };
}

export const estimateText = (e: WatchEstimate, durationMinutes: number) =>
  `Estimated: ~${Math.round(e.units).toLocaleString("en-US")} RCU over ${durationMinutes} min (${e.polls} polls)`;
export const ON_DEMAND_PRICE_PER_MILLION = 0.25;
export const costText = (e: WatchEstimate) => `~$${((e.units * ON_DEMAND_PRICE_PER_MILLION) / 1_000_000).toFixed(6)}`;

/** "{s}s" under a minute, "{m}m {s}s" under an hour, else "{h}h {m}m". */
export function formatRunDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return `${total}s`;
  const m = Math.floor(total / 60);
  if (m < 60) return `${m}m ${total % 60}s`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

// ---- desktop notifications ----

export const WATCH_NOTIFICATION_SUFFIX = " — Watch Update";
/** The shell's event for a click on one of its notifications (to the main window). */
export const NOTIFICATION_ACTION_EVENT = "actionPerformed";

/** Whether notifications may be shown; asks for permission when nobody decided yet. */
export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    const page = typeof Notification !== "undefined" ? Notification.permission : "default";
    let granted: boolean;
    if (page === "granted" || page === "denied") granted = page === "granted";
    else granted = await platform<boolean>("notification.is_permission_granted");
    if (granted) return true;
    return (await platform<string>("notification.request_permission")) === "granted";
  } catch {
    return false;
  }
}

export function watchNotificationContent(watchId: string, tableName: string, description: string, newCount: number, changedCount: number) {
  return {
    title: `${tableName}${WATCH_NOTIFICATION_SUFFIX}`,
    body: `${description}: ${changeSummaryText(newCount, changedCount)}`,
    extra: { watchId, tableName },
  };
}

/** Shows the desktop notification of a diff with new or changed items; removals alone stay quiet. */
export async function notifyWatchChange(watchId: string, tableName: string, description: string, newCount: number, changedCount: number): Promise<void> {
  if (newCount <= 0 && changedCount <= 0) return;
  if (!(await ensureNotificationPermission())) return;
  try {
    await platform("notification.notify", watchNotificationContent(watchId, tableName, description, newCount, changedCount));
  } catch (e) {
    console.error("[WatchNotification] Failed to notify:", e);
  }
}

/** The table named by a clicked notification's extra data, when it is a text. */
export function watchNotificationTable(payload: unknown): string | null {
  const t = (payload as { extra?: { tableName?: unknown } } | null)?.extra?.tableName;
  return typeof t === "string" ? t : null;
}

/** Calls back with the table of a clicked watch notification; resolves with the release. */
export function onWatchNotificationClick(callback: (tableName: string) => void): Promise<() => void> {
  return listen<unknown>(NOTIFICATION_ACTION_EVENT, (e) => {
    const t = watchNotificationTable(e.payload);
    if (t !== null) callback(t);
  });
}
