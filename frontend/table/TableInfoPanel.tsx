// The table's description at a glance: status, counts, size, billing, throughput, keys and
// indexes.
import type { TableInfo } from "../shared/commands";
import { cx } from "../shared/controls";

export function formatBytes(n: number): string {
  if (n === 0) return "0 B";
  if (!(n > 0)) return "—";
  const units = ["B", "KB", "MB", "GB", "TB", "PB"];
  let i = 0;
  while (i < units.length - 1 && n >= 1024 ** (i + 1)) i++;
  return `${(n / 1024 ** i).toFixed(2)} ${units[i]}`;
}

const statusColour = (s: string) => {
  const l = s.toLowerCase();
  return l === "creating" ? "bg-yellow-100 text-yellow-800 dark:bg-yellow-900/50 dark:text-yellow-200" : l === "updating" ? "bg-amber-100 text-amber-800 dark:bg-amber-900/50 dark:text-amber-200" : "bg-green-100 text-green-800 dark:bg-green-900/50 dark:text-green-200";
};

function Tile({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="rounded-md border border-slate-200 bg-white p-2 dark:border-slate-700 dark:bg-slate-800">
      <div className="text-[11px] uppercase tracking-wide text-slate-500 dark:text-slate-400">{label}</div>
      <div className="mt-0.5 text-sm font-semibold">{children}</div>
    </div>
  );
}

type Index = TableInfo["globalSecondaryIndexes"][number];

function IndexCards({ title, indexes }: { title: string; indexes: Index[] }) {
  if (indexes.length === 0) return null;
  return (
    <section className="mt-3">
      <h4 className="mb-1 text-xs font-semibold text-slate-600 dark:text-slate-300">{`${title} (${indexes.length})`}</h4>
      <div className="grid grid-cols-1 gap-2 md:grid-cols-2">
        {indexes.map((ix) => (
          <div key={ix.indexName} className="rounded-md border border-slate-200 bg-white p-2 text-xs dark:border-slate-700 dark:bg-slate-800">
            <div className="flex items-center gap-2">
              <span className="font-mono font-semibold">{ix.indexName}</span>
              {ix.indexStatus && <span className={cx("rounded px-1 text-[10px] font-semibold", ix.indexStatus.toLowerCase() === "creating" ? "bg-yellow-100 text-yellow-800" : "bg-blue-100 text-blue-800 dark:bg-blue-900/50 dark:text-blue-200")}>{ix.indexStatus}</span>}
            </div>
            <div className="mt-1 text-slate-500 dark:text-slate-400">{`Projection: ${ix.projectionType}`}</div>
            <div className="mt-1 flex flex-wrap gap-1">
              {ix.keySchema.map((k) => (
                <span key={k.attributeName} className="rounded bg-slate-100 px-1.5 py-0.5 font-mono dark:bg-slate-700">{`${k.attributeName} (${k.keyType.toUpperCase()})`}</span>
              ))}
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}

export function TableInfoPanel({ info }: { info: TableInfo }) {
  const hash = info.keySchema.find((k) => k.keyType === "HASH")?.attributeName ?? "N/A";
  const range = info.keySchema.find((k) => k.keyType === "RANGE")?.attributeName;
  return (
    <div data-testid="table-info-panel" className="relative max-h-64 shrink-0 overflow-y-auto border-b border-slate-200 bg-slate-50 px-4 py-3 dark:border-slate-700 dark:bg-slate-900">
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <Tile label="Status">
          <span className={cx("rounded px-1.5 py-0.5 text-xs", statusColour(info.status))}>{info.status}</span>
        </Tile>
        <Tile label="Item Count">{info.itemCount.toLocaleString("en-US")}</Tile>
        <Tile label="Table Size">{formatBytes(info.tableSizeBytes)}</Tile>
        <Tile label="Billing Mode">{info.billingMode}</Tile>
      </div>
      {info.provisionedThroughput && (
        <section className="mt-3 text-xs">
          <h4 className="mb-1 font-semibold text-slate-600 dark:text-slate-300">Provisioned Throughput</h4>
          <span className="mr-4">{`Read Capacity: ${info.provisionedThroughput.readCapacityUnits}`}</span>
          <span>{`Write Capacity: ${info.provisionedThroughput.writeCapacityUnits}`}</span>
        </section>
      )}
      <section className="mt-3 text-xs">
        <h4 className="mb-1 font-semibold text-slate-600 dark:text-slate-300">Primary Key Schema</h4>
        <span className="mr-4">
          {"Partition Key: "}
          <span className="font-mono">{hash}</span>
        </span>
        {range && (
          <span>
            {"Sort Key: "}
            <span className="font-mono">{range}</span>
          </span>
        )}
      </section>
      <IndexCards title="Global Secondary Indexes" indexes={info.globalSecondaryIndexes} />
      <IndexCards title="Local Secondary Indexes" indexes={info.localSecondaryIndexes} />
    </div>
  );
}
