// What a host gives a table view, what the view reports back and the operations the host calls on it.
import type { CapacityStats, TableInfo } from "../shared/commands";
import type { AppSettings } from "../shared/settings";
import type { Theme } from "../shared/theme";
import type { KeyedTable, PendingDocument } from "../shared/pendingDocuments";
import type { TableViewSnapshot } from "../shared/windows";
import type { Row } from "../shared/cellValues";

export interface TableViewStatus {
  tableInfo: TableInfo | null;
  error: string | null;
  isLoadingInfo: boolean;
  activeWatchCount: number;
  watchedTables: Set<string>;
  capacityStats: CapacityStats | null;
  showTableInfo: boolean;
  isColumnManagerOpen: boolean;
  showCreateItem: boolean;
  isDeleteModalOpen: boolean;
  isEditorWindowOpen: boolean;
}

export const EMPTY_STATUS: TableViewStatus = {
  tableInfo: null,
  error: null,
  isLoadingInfo: false,
  activeWatchCount: 0,
  watchedTables: new Set(),
  capacityStats: null,
  showTableInfo: false,
  isColumnManagerOpen: false,
  showCreateItem: false,
  isDeleteModalOpen: false,
  isEditorWindowOpen: false,
};

export interface TableViewHandle {
  toggleTableInfo: () => void;
  refetchTableInfo: () => Promise<void>;
  toggleWatchSidebar: () => void;
  openWatchSidebar: () => void;
  openSearch: () => void;
  deleteSelected: () => void;
  clearSelection: () => void;
  closeColumnManager: () => void;
  closeCreateItem: () => void;
  closeTableInfoPanel: () => void;
  captureState: () => TableViewSnapshot | null;
  /** Replaces every scanned row the predicate accepts by the item. */
  updateItem: (predicate: unknown, item?: unknown) => void;
  /** Removes every scanned row the predicate accepts. */
  removeItem: (predicate: unknown) => void;
  replayFromHistory?: (replayParams: unknown) => void;
  reloadColumnSets: () => void;
}

/** What the view uses of its host's staged-documents hook. */
export interface PendingState {
  pendingDocuments: PendingDocument[];
  addPending: (doc: PendingDocument) => void;
  removePending?: (tableName: string, partitionKey: string, sortKey: string | null) => void;
  hasPendingChange?: (tableName: string, table: KeyedTable | null | undefined, item: Row) => boolean;
  findPending?: (tableName: string, partitionKey: string, sortKey: string | null) => PendingDocument | undefined;
  isLoading?: boolean;
  markLocalChange?: () => void;
  refresh?: () => void | Promise<void>;
}

/** What a host gives a table view. */
export interface SingleTableViewProps {
  profile: string | null;
  tableName: string;
  hidden?: boolean;
  settings?: Partial<AppSettings>;
  scanLimit?: number;
  theme?: Theme;
  pending?: PendingState;
  pendingSnapshot?: TableViewSnapshot | null;
  onSnapshotConsumed?: () => void;
  onOpenSettings?: (section?: string, field?: string) => void;
  onSkipHighLimitConfirmChange?: (skip: boolean) => void;
  onSkipExternalLinkConfirmChange?: (skip: boolean) => void;
  isHistoryOpen?: boolean;
  onHistoryOpenChange?: (open: boolean) => void;
  onOpenInNewWindow?: (table: string, replayParams?: unknown) => void;
  onReplayInOtherTable?: (table: string, query: unknown) => void;
  onViewStaged?: () => void;
  onWriteStaged?: () => void;
  viewingStaged?: boolean;
  onContextChange?: (status: TableViewStatus) => void;
  /** Stores the answer of "Keep watch running?" when the user asks to remember it. */
  onWatchOnTableSwitchChange?: (policy: "always" | "never") => void;
}
