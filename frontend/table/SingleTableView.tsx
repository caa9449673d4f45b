// The table view of a tab or a table window, for now: the description of the shown table.
// It keeps the inputs and the handle its hosts use, so the full view can take its place.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import { describeTable, getCapacityStats, type CapacityStats, type TableInfo } from "../shared/commands";
import { Badge, cx } from "../shared/controls";
import type { AppSettings } from "../shared/settings";
import type { Theme } from "../shared/theme";
import type { TableViewSnapshot } from "../shared/windows";
import { EMPTY_STATUS, type TableViewHandle, type TableViewStatus } from "./types";

export interface SingleTableViewProps {
  profile: string | null;
  tableName: string;
  hidden?: boolean;
  settings?: Partial<AppSettings>;
  theme?: Theme;
  pendingSnapshot?: TableViewSnapshot | null;
  onSnapshotConsumed?: () => void;
  onOpenSettings?: (section?: string, field?: string) => void;
  isHistoryOpen?: boolean;
  onHistoryOpenChange?: (open: boolean) => void;
  onOpenInNewWindow?: (table: string, replayParams?: unknown) => void;
  onReplayInOtherTable?: (table: string, query: unknown) => void;
  onViewStaged?: () => void;
  onWriteStaged?: () => void;
  viewingStaged?: boolean;
  onContextChange?: (status: TableViewStatus) => void;
}

const formatBytes = (n: number) => (n < 1024 ? `${n} B` : n < 1024 * 1024 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1024 / 1024).toFixed(1)} MB`);

export const SingleTableView = forwardRef<TableViewHandle, SingleTableViewProps>(function SingleTableView(props, ref) {
  const { profile, tableName, hidden, pendingSnapshot, onSnapshotConsumed, onContextChange } = props;
  const [info, setInfo] = useState<TableInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [capacity, setCapacity] = useState<CapacityStats | null>(null);
  const [showTableInfo, setShowTableInfo] = useState(false);
  const request = useRef(0);

  const load = useCallback(
    async (force: boolean) => {
      const n = ++request.current;
      if (!tableName) {
        setInfo(null);
        setError(null);
        setLoading(false);
        return;
      }
      setLoading(true);
      if (!force) {
        setInfo(null);
        setError(null);
      }
      try {
        const described = await describeTable(tableName, profile, force || undefined);
        if (n !== request.current) return;
        setInfo(described);
        setError(null);
      } catch (e) {
        if (n !== request.current) return;
        const text = errorText(e);
        setInfo(null);
        setError(text === "" ? null : text);
      } finally {
        if (n === request.current) setLoading(false);
      }
      getCapacityStats(profile, tableName).then(
        (stats) => n === request.current && setCapacity(stats),
        () => n === request.current && setCapacity(null),
      );
    },
    [tableName, profile],
  );

  useEffect(() => {
    void load(false);
  }, [load]);

  useEffect(() => {
    if (pendingSnapshot) onSnapshotConsumed?.();
  }, [pendingSnapshot, onSnapshotConsumed]);

  const report = useRef(onContextChange);
  report.current = onContextChange;
  useEffect(() => {
    report.current?.({ ...EMPTY_STATUS, tableInfo: info, error, isLoadingInfo: loading, capacityStats: capacity, showTableInfo });
  }, [info, error, loading, capacity, showTableInfo]);

  useImperativeHandle(ref, () => ({
    toggleTableInfo: () => setShowTableInfo((s) => !s),
    refetchTableInfo: () => load(true),
    toggleWatchSidebar: () => {},
    openWatchSidebar: () => {},
    openSearch: () => {},
    deleteSelected: () => {},
    clearSelection: () => {},
    closeColumnManager: () => {},
    closeCreateItem: () => {},
    closeTableInfoPanel: () => setShowTableInfo(false),
    captureState: () => null,
    updateItem: () => {},
    removeItem: () => {},
    reloadColumnSets: () => {},
  }));

  if (!tableName) return null;
  return (
    <section data-testid="table-view" data-table={tableName} className={cx("min-h-0 flex-1 overflow-auto p-6", hidden && "hidden")}>
      <div className="mx-auto max-w-4xl">
        <header className="mb-4 flex flex-wrap items-center gap-3">
          <h1 className="min-w-0 break-all text-xl font-semibold">{tableName}</h1>
          {info && <Badge color={info.status === "ACTIVE" ? "green" : "amber"}>{info.status}</Badge>}
        </header>
        {loading && !info && <p className="text-sm text-slate-500 dark:text-slate-400">Loading table description...</p>}
        {info && (
          <>
            <dl data-testid="table-summary" className="mb-6 grid grid-cols-2 gap-3 sm:grid-cols-4">
              <Stat label="Items" value={info.itemCount.toLocaleString()} />
              <Stat label="Size" value={formatBytes(info.tableSizeBytes)} />
              <Stat label="Billing mode" value={info.billingMode} />
              <Stat
                label="Capacity (read / write)"
                value={info.billingMode !== "PAY_PER_REQUEST" && info.provisionedThroughput ? `${info.provisionedThroughput.readCapacityUnits} / ${info.provisionedThroughput.writeCapacityUnits}` : "On demand"}
              />
            </dl>
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">Primary key</h2>
            <ul className="mb-6 flex flex-wrap gap-2">
              {info.keySchema.map((k) => (
                <li key={k.attributeName} className="rounded-md border border-slate-200 bg-white px-3 py-1.5 text-sm dark:border-slate-700 dark:bg-slate-800">
                  <span className="font-mono">{k.attributeName}</span>
                  <span className="ml-2 text-xs text-slate-500 dark:text-slate-400">
                    {k.keyType === "HASH" ? "partition key" : "sort key"}, {info.attributeDefinitions.find((a) => a.attributeName === k.attributeName)?.attributeType ?? "?"}
                  </span>
                </li>
              ))}
            </ul>
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wider text-slate-500 dark:text-slate-400">Indexes</h2>
            {info.globalSecondaryIndexes.length + info.localSecondaryIndexes.length === 0 ? (
              <p className="text-sm text-slate-500 dark:text-slate-400">This table has no secondary indexes.</p>
            ) : (
              <table className="w-full text-left text-sm">
                <thead className="text-xs text-slate-500 dark:text-slate-400">
                  <tr>
                    <th className="py-1 font-medium">Name</th>
                    <th className="py-1 font-medium">Kind</th>
                    <th className="py-1 font-medium">Keys</th>
                    <th className="py-1 font-medium">Projection</th>
                  </tr>
                </thead>
                <tbody>
                  {[...info.globalSecondaryIndexes.map((i) => ({ ...i, kind: "Global" })), ...info.localSecondaryIndexes.map((i) => ({ ...i, kind: "Local" }))].map((i) => (
                    <tr key={i.indexName} className="border-t border-slate-200 dark:border-slate-700">
                      <td className="py-1 font-mono">{i.indexName}</td>
                      <td className="py-1">{i.kind}</td>
                      <td className="py-1 font-mono">{i.keySchema.map((k) => k.attributeName).join(", ")}</td>
                      <td className="py-1">{i.projectionType}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            {showTableInfo && (
              <pre data-testid="table-info-panel" className="mt-6 overflow-auto rounded-md border border-slate-200 bg-white p-3 font-mono text-xs dark:border-slate-700 dark:bg-slate-800">
                {JSON.stringify(info, null, 2)}
              </pre>
            )}
          </>
        )}
      </div>
    </section>
  );
});

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md border border-slate-200 bg-white p-3 dark:border-slate-700 dark:bg-slate-800">
      <dt className="text-xs text-slate-500 dark:text-slate-400">{label}</dt>
      <dd className="mt-0.5 truncate text-base font-semibold">{value}</dd>
    </div>
  );
}
