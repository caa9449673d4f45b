// The table view's layout pieces that carry no state of their own: the toolbar's watch and
// map buttons, the bars above and under the grid, and the drawers and dialogs of the view.
// The bars and buttons read the view whole rather than props of their own.
import { Square, X } from "lucide-react";
import { Button, SplitButton } from "../shared/controls";
import { isMacPlatform } from "../shared/platform";
import { StagingDialogs } from "../shared/documents/StagingDialogs";
import { HighLimitDialog, StageDeletionDialog } from "./dialogs";
import { OperationHistoryPanel } from "./OperationHistoryPanel";
import type { TableView } from "./useTableView";
import { WatchConfigDialog } from "./WatchConfigDialog";
import { WatchSidebar, WatchTableSwitchDialog } from "./WatchSidebar";

/** "Watch this query" while nothing is watched here, else the running watch with its stop. */
export function WatchButton({ v }: { v: TableView }) {
  const w = v.watch;
  return w.activeWatchForTable || w.isStartingWatch ? (
    <SplitButton
      inline
      size="sm"
      color="orange"
      label={
        <span className="inline-flex items-center gap-1.5">
          <span className="h-2 w-2 animate-pulse rounded-full bg-white" aria-hidden />
          Watching...
        </span>
      }
      splitIcon={<Square size={10} />}
      splitLabel="Stop watching"
      onClick={w.handleStopCurrentWatch}
      onSplitClick={w.handleStopCurrentWatch}
    />
  ) : (
    <Button inline size="sm" disabled={v.q.mode !== "query"} onClick={w.handleOpenConfigModal}>Watch this query</Button>
  );
}

/** Opens the map function editor; with a function applied, also clears it. */
export function MapButton({ v }: { v: TableView }) {
  return v.mapping ? (
    <SplitButton inline size="sm" color="yellow" label="Map/Filter Results" splitIcon={<X size={12} />} splitLabel="Clear mapping" onClick={v.openMapEditor} onSplitClick={v.mapFns.deactivateMapping} />
  ) : (
    <Button inline size="sm" onClick={v.openMapEditor}>Map/Filter Results</Button>
  );
}

export function ExportErrorBar({ v }: { v: TableView }) {
  return (
    <div role="alert" data-testid="export-error" className="flex shrink-0 items-center gap-2 border-b border-red-200 bg-red-50 px-3 py-1 text-xs text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300">
      <span className="flex-1">{v.exportError}</span>
      <button type="button" onClick={() => v.setExportError(null)}>✕</button>
    </div>
  );
}

export function WatchHighlightsBar({ v }: { v: TableView }) {
  return (
    <div data-testid="watch-highlights" className="flex shrink-0 items-center gap-2 border-b border-orange-200 bg-orange-50 px-3 py-1 text-xs text-orange-800 dark:border-orange-900 dark:bg-orange-950/40 dark:text-orange-200">
      <span className="flex-1" />
      <Button inline size="xs" onClick={v.watch.handleClearDiffHighlights}>Clear highlights</Button>
    </div>
  );
}

export function SelectionBar({ v }: { v: TableView }) {
  const count = v.selection.selected.size;
  return (
    <div data-testid="selection-bar" className="flex shrink-0 items-center gap-3 border-t border-blue-200 bg-blue-50 px-3 py-1 text-xs text-blue-800 dark:border-blue-900 dark:bg-blue-950/50 dark:text-blue-200">
      <span>{`${count} document${count === 1 ? "" : "s"} selected`}</span>
      <span className="text-blue-600/80 dark:text-blue-300/80">
        <kbd className="rounded border border-blue-300 px-1 font-sans dark:border-blue-700">{`${isMacPlatform() ? "⌘" : "Ctrl"}+⌫`}</kbd>
        {" to stage deletion"}
      </span>
      <span className="flex-1" />
      <Button inline size="xs" onClick={v.selection.clearSelection}>Clear selection</Button>
    </div>
  );
}

/** The drawers and dialogs of one view: they show whether or not the view is hidden or names a table. */
export function TableViewDialogs(dialogs: TableView["dialogs"]) {
  return (
    <>
      <StagingDialogs {...dialogs.staging} />
      <OperationHistoryPanel {...dialogs.history} />
      <WatchSidebar {...dialogs.watches} />
      {dialogs.tableSwitch && <WatchTableSwitchDialog {...dialogs.tableSwitch} />}
      {dialogs.watchConfig && <WatchConfigDialog {...dialogs.watchConfig} />}
      {dialogs.deletion && <StageDeletionDialog {...dialogs.deletion} />}
      {dialogs.highLimit && <HighLimitDialog {...dialogs.highLimit} />}
    </>
  );
}
