// The lines above the grid while a map function is active: the amber banner (what it does,
// how many rows it kept, rows that failed, "Only mapped fields") and the red failure bar.
import { Checkbox } from "../shared/controls";

export const MAPPING_FAILED = "Map/filter failed:";
export const MAPPING_FAILED_FALLBACK = "The mapping function could not be applied.";
export const SHOWING_UNFILTERED = "(showing unfiltered results)";
export const ONLY_MAPPED_FIELDS = "Only mapped fields";

export const rowsWithErrorsText = (n: number) => `⚠ ${n} row${n > 1 ? "s" : ""} had errors`;

export function MappingBanner(p: { label: string; shown: number; total: number; errors: string[]; hasMappedColumns: boolean; onlyMapped: boolean; onOnlyMapped: (on: boolean) => void }) {
  return (
    <div data-testid="mapping-banner" className="flex shrink-0 items-center gap-3 border-b border-amber-200 bg-amber-50 px-3 py-1 text-xs text-amber-900 dark:border-amber-900 dark:bg-amber-950/40 dark:text-amber-200">
      <span className="font-semibold">{p.label}</span>
      {p.shown < p.total && <span data-testid="mapping-shown">{`Showing ${p.shown} out of ${p.total} rows`}</span>}
      {p.errors.length > 0 && (
        <span data-testid="mapping-row-errors" title={p.errors.join("\n")} className="cursor-help text-red-700 dark:text-red-300">
          {rowsWithErrorsText(p.errors.length)}
        </span>
      )}
      <span className="flex-1" />
      {p.hasMappedColumns && <Checkbox size="sm" checked={p.onlyMapped} onChange={p.onOnlyMapped} label={ONLY_MAPPED_FIELDS} />}
    </div>
  );
}

export function MappingFailureBar({ errors }: { errors: string[] }) {
  return (
    <div role="alert" data-testid="mapping-failure" title={errors.join("\n")} className="flex shrink-0 items-center gap-1.5 border-b border-red-200 bg-red-50 px-3 py-1 text-xs text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300">
      <span className="font-semibold">{MAPPING_FAILED}</span>
      <span className="min-w-0 truncate">{errors[0] ?? MAPPING_FAILED_FALLBACK}</span>
      <span className="shrink-0 text-red-600/80 dark:text-red-300/80">{SHOWING_UNFILTERED}</span>
    </div>
  );
}
