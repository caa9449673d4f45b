// Staged changes of one connection, as the state store keeps them: a list of records stored
// whole under the profile. Several windows stage into the same list, so no window may write
// back a copy it read earlier: every change reads the stored list, applies itself by
// identity and stores the result, one change at a time per window.
import { getPendingDocuments, setPendingDocuments } from "./commands";

/** One staged change; member names are stored exactly so. */
export interface PendingDocument {
  table_name: string;
  partition_key: string;
  sort_key: string | null;
  document: Record<string, unknown>;
  original_document?: Record<string, unknown>;
  operation?: "put" | "delete";
  [member: string]: unknown;
}

/** Identity of a record: its table and key texts, compared exactly (null equals only null). */
export function sameIdentity(
  a: Pick<PendingDocument, "table_name" | "partition_key" | "sort_key">,
  b: Pick<PendingDocument, "table_name" | "partition_key" | "sort_key">,
): boolean {
  return a.table_name === b.table_name && a.partition_key === b.partition_key && (a.sort_key ?? null) === (b.sort_key ?? null);
}

/** Replace-or-append by identity: the new record goes to the end of the list. */
export function withRecord(list: PendingDocument[], record: PendingDocument): PendingDocument[] {
  return [...list.filter((r) => !sameIdentity(r, record)), record];
}

function isRecord(value: unknown): value is PendingDocument {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const r = value as Record<string, unknown>;
  return typeof r.table_name === "string" && typeof r.partition_key === "string";
}

/** The stored list of a profile; a missing or unreadable list reads as empty. */
export async function readPendingDocuments(profile: string): Promise<PendingDocument[]> {
  const stored = await getPendingDocuments(profile);
  return Array.isArray(stored) ? stored.filter(isRecord) : [];
}

// One queue per window: a change starts only after the previous one has been stored.
let queue: Promise<unknown> = Promise.resolve();

/**
 * Reads the stored list of `profile`, applies `change` to it and stores the result; resolves
 * with the stored list. Changes made from this window run one after another.
 */
export function changePendingDocuments(
  profile: string,
  change: (stored: PendingDocument[]) => PendingDocument[],
): Promise<PendingDocument[]> {
  const run = queue.then(async () => {
    const next = change(await readPendingDocuments(profile));
    await setPendingDocuments(profile, next);
    return next;
  });
  queue = run.catch(() => undefined);
  return run;
}
