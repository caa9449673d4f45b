// The two documents the front end reads from the vendor service itself: the release notes of
// the update dialog and the flag document of the telemetry prompt.
import { vendorRequest } from "../shared/bridge";

export interface ReleaseNote {
  version: string;
  pubDate: string;
  html: string;
}

export const releaseNotesFailed = (status: number) => `Release notes request failed: HTTP ${status}`;

/** GET "/releases" with `since` and `until`, each only when known. */
export async function fetchReleaseNotes(since: string | null | undefined, until: string | null | undefined): Promise<ReleaseNote[]> {
  const query = new URLSearchParams();
  if (since) query.set("since", since);
  if (until) query.set("until", until);
  const q = query.toString();
  const response = await vendorRequest(`/releases${q ? `?${q}` : ""}`);
  if (!response.ok) throw new Error(releaseNotesFailed(response.status));
  const body: unknown = await response.json();
  if (!Array.isArray(body)) return [];
  const notes: ReleaseNote[] = [];
  for (const e of body) {
    if (!e || typeof e !== "object" || Array.isArray(e)) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.version !== "string" || r.version === "") continue;
    notes.push({ version: r.version, pubDate: typeof r.pub_date === "string" ? r.pub_date : "", html: typeof r.html === "string" ? r.html : "" });
  }
  return notes;
}

export const FLAGS_TIMEOUT_MS = 5000;

export interface Flags {
  offerTelemetryPrompt: boolean;
}

/** GET "/flags", given up after 5 s; anything but a readable document offers the prompt. */
export async function fetchFlags(timeoutMs = FLAGS_TIMEOUT_MS): Promise<Flags> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await vendorRequest("/flags", { signal: abort.signal });
    if (!response.ok) return { offerTelemetryPrompt: true };
    const doc: unknown = await response.json();
    const offer = doc && typeof doc === "object" && !Array.isArray(doc) ? (doc as Record<string, unknown>).offerTelemetryPrompt : undefined;
    return { offerTelemetryPrompt: typeof offer === "boolean" ? offer : true };
  } catch {
    return { offerTelemetryPrompt: true };
  } finally {
    clearTimeout(timer);
  }
}

let flags: Promise<Flags> | null = null;

/** The flag document, requested at most once per page life. */
export function sharedFlags(): Promise<Flags> {
  flags ??= fetchFlags();
  return flags;
}

export function resetFlagsForTesting(): void {
  flags = null;
}
