// The table's description and its scan stream, bound to the view's connection.
import { useCallback, useRef, useState } from "react";
import { errorText } from "../shared/bridge";
import { describeTable, type TableInfo } from "../shared/commands";
import { useResultStream, type ScanOptions } from "./useResultStream";

export function useTableData(profile: string | null, defaultScanLimit: number, pageSize: number) {
  const [tableInfo, setTableInfo] = useState<TableInfo | null>(null);
  const [isLoadingInfo, setLoadingInfo] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const stream = useResultStream(profile);
  const connection = useRef(profile);
  connection.current = profile;
  const limits = useRef({ defaultScanLimit, pageSize });
  limits.current = { defaultScanLimit, pageSize };
  const loadSeq = useRef(0);

  const scanTable = useCallback(
    (tableName: string, options: { limit?: number; indexName?: string | null; scanFilter?: ScanOptions["scanFilter"] } = {}) => {
      if (!tableName) return;
      setLoadError(null);
      stream.startStreamingScan(tableName, {
        pageSize: limits.current.pageSize,
        totalLimit: options.limit ?? limits.current.defaultScanLimit,
        indexName: options.indexName ?? undefined,
        scanFilter: options.scanFilter,
        profile: connection.current,
      });
    },
    [stream.startStreamingScan],
  );

  const loadTable = useCallback(
    async (tableName: string, options: { autoScan?: boolean; scanLimit?: number } = {}) => {
      if (!tableName) return;
      const asked = connection.current;
      const n = ++loadSeq.current;
      setLoadingInfo(true);
      setLoadError(null);
      setTableInfo(null);
      if (options.autoScan ?? true) scanTable(tableName, { limit: options.scanLimit });
      try {
        const info = await describeTable(tableName, asked);
        if (n !== loadSeq.current || connection.current !== asked) return;
        setTableInfo(info);
      } catch (e) {
        if (n !== loadSeq.current || connection.current !== asked) return;
        setLoadError(errorText(e));
      } finally {
        if (n === loadSeq.current) setLoadingInfo(false);
      }
    },
    [scanTable],
  );

  const refetchTableInfo = useCallback(async (tableName: string) => {
    if (!tableName) return;
    const asked = connection.current;
    try {
      const info = await describeTable(tableName, asked, true);
      if (connection.current === asked) setTableInfo(info);
    } catch (e) {
      console.error("Failed to refetch table info:", e);
    }
  }, []);

  const reset = useCallback(() => {
    loadSeq.current += 1;
    stream.clearStreamResults();
    setTableInfo(null);
    setLoadError(null);
    setLoadingInfo(false);
  }, [stream.clearStreamResults]);

  return {
    tableInfo,
    isLoadingInfo,
    scanResults: stream.scanResults,
    isScanning: stream.isStreaming,
    scanStats: stream.streamStats,
    error: loadError ?? stream.error ?? null,
    loadTable,
    scanTable,
    refetchTableInfo,
    reset,
    updateItem: stream.updateItem,
    removeItem: stream.removeItem,
  };
}
