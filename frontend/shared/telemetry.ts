// The page's one telemetry client: every event goes to track_telemetry_event, unawaited; the
// native side decides by the user's consent what leaves the machine.
import { invoke } from "./bridge";

export type TelemetryCategory = "health" | "usage" | "crash";

export interface UsageOptions {
  op?: string;
  phase?: string;
  source?: string;
  shortcut?: string;
  count?: number;
}

/** Fixed actions of the two crash kinds, agreed with the telemetry service. */
export const CRASH_SCRIPT_ERROR = "script_error";
export const CRASH_UNHANDLED_REJECTION = "unhandled_rejection";
const LOCATION_LIMIT = 200;

function send(category: TelemetryCategory, action: string, metadata?: Record<string, unknown>): void {
  try {
    invoke("track_telemetry_event", metadata ? { category, action, metadata } : { category, action }).catch(() => {});
  } catch {
    /* telemetry never reports failures */
  }
}

export const usageTelemetry = {
  trackLaunch(): void {
    send("health", "launch");
  },
  trackUsage(name: string, options: UsageOptions = {}): void {
    const qualifier = options.op ?? options.phase ?? options.source ?? options.shortcut;
    const action = qualifier !== undefined ? `${name}:${qualifier}` : name;
    send("usage", action, options.count !== undefined ? { count: options.count } : undefined);
  },
  trackCrash(action: string, errorCategory: string, location: string): void {
    send("crash", action, { error_category: errorCategory, location });
  },
};

const SCRIPT_EXTENSION = /\.(?:m?js|cjs|tsx?|jsx)\b/;
const FILE_AND_LINE = /[A-Za-z0-9_.-]+\.(?:m?js|cjs|tsx?|jsx):\d+/;

/** Where in the scripts a failure happened, from a stack (or component stack) text. */
export function crashLocation(stack: string | undefined | null): string {
  if (!stack) return "unknown";
  const lines = stack.split("\n");
  const line = lines.find((l) => l.includes("/") || SCRIPT_EXTENSION.test(l)) ?? stack;
  const m = FILE_AND_LINE.exec(line);
  return (m ? m[0] : "unknown").slice(0, LOCATION_LIMIT);
}

export function errorCategory(value: unknown): string {
  if (value instanceof Error) return value.name || "Error";
  return "UnknownError";
}

let installed = false;

/** Uncaught errors and unhandled rejections of the page become crash events; once per page. */
export function installCrashHandlers(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("error", (e: ErrorEvent) => {
    const err = e.error;
    const location = err instanceof Error && err.stack ? crashLocation(err.stack) : crashLocation(e.filename);
    usageTelemetry.trackCrash(CRASH_SCRIPT_ERROR, errorCategory(err), location);
  });
  window.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    const reason = e.reason;
    usageTelemetry.trackCrash(CRASH_UNHANDLED_REJECTION, errorCategory(reason), crashLocation(reason instanceof Error ? reason.stack : undefined));
  });
}

/** The root error boundary's report of a caught drawing failure. */
export function reportBoundaryCrash(error: unknown, componentStack: string | null | undefined): void {
  const category = error instanceof Error ? error.name || "Error" : "Error";
  usageTelemetry.trackCrash(CRASH_SCRIPT_ERROR, category, crashLocation(componentStack));
}
