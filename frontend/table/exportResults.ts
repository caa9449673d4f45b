// Export of the loaded rows: the columns, the suggested file name, one save dialog and the
// native export_results command.
import { errorText } from "../shared/bridge";
import { exportResultsCommand } from "../shared/commands";
import { saveFileDialog } from "../shared/dialogs";
import { usageTelemetry } from "../shared/telemetry";
import type { Row } from "../shared/cellValues";
import { discoveredColumns } from "./gridModel";

export type ExportFormat = "json" | "csv" | "xlsx";
export type ExportScope = "all" | "matched";

export const EXPORT_FORMATS: { value: ExportFormat; label: string; filterName: string; extension: string }[] = [
  { value: "json", label: "JSON", filterName: "JSON", extension: "json" },
  { value: "csv", label: "CSV", filterName: "CSV", extension: "csv" },
  { value: "xlsx", label: "Excel (XLSX)", filterName: "Excel", extension: "xlsx" },
];

export const EXPORT_FAILED = "Export failed: ";

export function exportColumnsFor(keyColumns: string[], visible: string[], allColumns: string[] | null | undefined, rows: Row[]): string[] {
  const out = [...keyColumns];
  const source = visible.length > 0 ? visible : allColumns && allColumns.length > 0 ? allColumns : discoveredColumns(rows);
  for (const name of source) if (name !== "" && !out.includes(name)) out.push(name);
  return out;
}

export function exportFileName(format: ExportFormat, tableName: string | null | undefined, indexName: string | null | undefined, now = new Date()): string {
  const stamp = now.toISOString().replace(/[:.]/g, "-").slice(0, 19);
  const ext = EXPORT_FORMATS.find((f) => f.value === format)?.extension ?? format;
  return [tableName, indexName, stamp].filter((p) => !!p).join("_") + "." + ext;
}

export interface ExportContext {
  tableName?: string | null;
  indexName?: string | null;
}

/**
 * Asks for a path and writes the file. Resolves with null on success or cancel, with the
 * failure text (also written to the console) when the dialog or the command failed.
 */
export async function exportResults(rows: Row[], columns: string[], format: ExportFormat, context: ExportContext): Promise<string | null> {
  if (rows.length === 0) return null;
  usageTelemetry.trackUsage("export");
  const f = EXPORT_FORMATS.find((x) => x.value === format) ?? EXPORT_FORMATS[0];
  try {
    const path = await saveFileDialog({ defaultPath: exportFileName(format, context.tableName, context.indexName), filters: [{ name: f.filterName, extensions: [f.extension] }] });
    if (!path) return null;
    await exportResultsCommand(rows, columns, format, path);
    return null;
  } catch (e) {
    console.error("Export failed:", e);
    return errorText(e);
  }
}
