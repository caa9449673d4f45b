// The working surface for one table of one connection, in a main-window tab or a table
// window. What it holds and does is useTableView; this lays it out.
import { forwardRef, lazy, memo, Suspense } from "react";
import { cx } from "../shared/controls";
import { CreateDocumentPanel } from "../shared/documents/CreateDocumentPanel";
import { InteractiveJsonView } from "../shared/documents/InteractiveJsonView";
import { ColumnManagerDialog } from "./ColumnManagerDialog";
import { MappingBanner, MappingFailureBar } from "./MappingBars";
import { QueryToolbar } from "./QueryToolbar";
import { ResultsFooter } from "./ResultsFooter";
import { ResultsGrid } from "./ResultsGrid";
import { ResultsSearchBar } from "./ResultsSearchBar";
import { TableInfoPanel } from "./TableInfoPanel";
import { ExportErrorBar, MapButton, SelectionBar, TableViewDialogs, WatchButton, WatchHighlightsBar } from "./TableViewParts";
import type { SingleTableViewProps, TableViewHandle } from "./types";
import { useTableView } from "./useTableView";

export const LOADING_INFO = "Loading table information...";

// The editor is a module of its own, fetched the first time it opens.
const MapFunctionModal = lazy(() => import("./MapFunctionModal"));

const SingleTableViewInner = forwardRef<TableViewHandle, SingleTableViewProps>(function SingleTableView(props, ref) {
  const { tableName } = props;
  const v = useTableView(props, ref);

  // Hidden rather than unmounted while the staged documents are shown, so the rows, sort,
  // scroll position and open preview are there again on the way back and nothing is read
  // again. The drawers and dialogs sit beside it at one place in the tree: they show whether
  // or not the view is hidden or names a table, and neither change mounts them anew.
  return (
    <>
    {tableName ? (
    <section data-testid="table-view" data-table={tableName} hidden={props.hidden} className={props.hidden ? "hidden" : "flex min-h-0 flex-1 flex-col bg-white dark:bg-slate-900"}>
      {v.loading && <div className="flex items-center justify-center py-6 text-sm text-slate-500 dark:text-slate-400">{LOADING_INFO}</div>}
      {v.createPanel && <CreateDocumentPanel {...v.createPanel} />}
      {v.infoPanel && <TableInfoPanel info={v.infoPanel} />}
      {v.toolbar && <QueryToolbar {...v.toolbar} watchSlot={<WatchButton v={v} />} mapSlot={<MapButton v={v} />} />}
      {v.exportError && <ExportErrorBar v={v} />}
      {v.banner && <MappingBanner {...v.banner} />}
      {v.mappingFailure && <MappingFailureBar errors={v.mappingFailure} />}
      {/* An applied function whose MapRows cannot be read maps nothing; say so beside the rows too. */}
      {v.unreadMapping && <MappingFailureBar errors={[v.unreadMapping]} />}
      {v.searchBar && <ResultsSearchBar {...v.searchBar} />}
      {v.watch.diffHighlights.size > 0 && <WatchHighlightsBar v={v} />}
      <div data-testid="results-section" className={cx("flex min-h-0 flex-1 flex-col", v.resultsBorder)}>
        <ResultsGrid {...v.grid} />
      </div>
      {v.preview && <InteractiveJsonView {...v.preview} />}
      {v.selection.selected.size > 0 && <SelectionBar v={v} />}
      {v.footer && <ResultsFooter {...v.footer} />}
      <ColumnManagerDialog {...v.columnManager} />
      {v.mapEditor && (
        <Suspense fallback={null}>
          <MapFunctionModal {...v.mapEditor} />
        </Suspense>
      )}
    </section>
    ) : null}
    <TableViewDialogs {...v.dialogs} />
    </>
  );
});

export const SingleTableView = memo(SingleTableViewInner);
