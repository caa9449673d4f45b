// The working surface for one table of one connection, in a main-window tab or a table
// window. What it holds and does is useTableView; this lays it out.
import { forwardRef, lazy, memo, Suspense } from "react";
import { cx } from "../shared/controls";
import { CreateDocumentPanel } from "../shared/documents/CreateDocumentPanel";
import { InteractiveJsonView } from "../shared/documents/InteractiveJsonView";
import { openExternalLink } from "../shared/links";
import { ColumnManagerDialog, NO_SCAN_ROWS_MESSAGE } from "./ColumnManagerDialog";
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
  const { profile, tableName, pending } = props;
  const v = useTableView(props, ref);
  const { closeColumnManager, closeMapEditor, columnSets, createError, creating, current, customizeColumns, data, deleting, displayed,
    editInNewWindow, editorColumns, exportError, gridAllColumns, gridVisible, hasStagedChange, highLimit, info, inline, isColumnManagerOpen,
    isEditorWindowOpen, isStagedForDeletion, keyColumns, lastRunAt, mapEditorUsed, mapFns, mapLabel, mappedColumnSet, mapping, mappingColumns,
    mergedRows, mode, onExport, pendingDocs, plainSelect, q, rangeSelect, rows, sampleValue, saved, scanLimit, scanSelectedIndex, search,
    selectedCount, selectedItem, selection, setDeleting, setExportError, setSelectedItem, settings, showCreateItem, showTableInfo, sortKeyHasDates,
    startQuery, stats, streaming, submitCreate, toggleCreate, watch, watchDiffOf, widths } = v;

  // Hidden rather than unmounted while the staged documents are shown, so the rows, sort,
  // scroll position and open preview are there again on the way back and nothing is read
  // again. The drawers and dialogs sit beside it at one place in the tree: they show whether
  // or not the view is hidden or names a table, and neither change mounts them anew.
  return (
    <>
    {tableName ? (
    <section data-testid="table-view" data-table={tableName} hidden={props.hidden} className={props.hidden ? "hidden" : "flex min-h-0 flex-1 flex-col bg-white dark:bg-slate-900"}>
      {data.isLoadingInfo && !info && <div className="flex items-center justify-center py-6 text-sm text-slate-500 dark:text-slate-400">{LOADING_INFO}</div>}
      {showCreateItem && info && <CreateDocumentPanel tableInfo={info} onSubmit={submitCreate} isSubmitting={creating} error={createError} />}
      {showTableInfo && info && <TableInfoPanel info={info} />}
      {info && q.choices.length > 0 && (
        <QueryToolbar
          q={q}
          tableName={tableName}
          profile={profile}
          isScanning={data.isScanning}
          onExecuteQuery={startQuery}
          onScan={scanSelectedIndex}
          savedQueries={saved.savedQueries}
          onSaveQuery={saved.saveQuery}
          onDeleteQuery={saved.deleteQuery}
          onRenameQuery={saved.renameQuery}
          sortKeyHasDates={sortKeyHasDates}
          showCreateItem={showCreateItem}
          onToggleCreate={toggleCreate}
          onCustomizeColumns={customizeColumns}
          exportCount={current?.count ?? 0}
          matchCount={search.active ? search.matchCount : null}
          onExport={(f, s) => void onExport(f, s)}
          watchSlot={<WatchButton view={v} />}
          mapSlot={<MapButton view={v} />}
        />
      )}
      {exportError && <ExportErrorBar error={exportError} onDismiss={() => setExportError(null)} />}
      {mapLabel && (
        <MappingBanner
          label={mapLabel}
          shown={rows.length}
          total={mergedRows.length}
          errors={mapFns.mappingFatal ? [] : mapFns.mappingErrors}
          hasMappedColumns={mappingColumns.mappedColumns.length > 0}
          onlyMapped={mappingColumns.onlyShowMappedFields}
          onOnlyMapped={mappingColumns.setOnlyShowMappedFields}
        />
      )}
      {mapping && mapFns.mappingFatal && <MappingFailureBar errors={mapFns.mappingErrors} />}
      {/* An applied function whose MapRows cannot be read maps nothing; say so beside the rows too. */}
      {mapFns.activeMapping?.error && <MappingFailureBar errors={[mapFns.activeMapping.error]} />}
      {search.isOpen && (
        <ResultsSearchBar
          term={search.term}
          active={search.active}
          matchCount={search.matchCount}
          total={rows.length}
          modifiers={search.modifiers}
          regexError={search.regexError}
          onTerm={search.setTerm}
          onForce={search.force}
          onClose={search.close}
          onToggleCase={search.toggleCaseSensitive}
          onToggleWord={search.toggleWholeWord}
          onToggleRegex={search.toggleRegex}
        />
      )}
      {watch.diffHighlights.size > 0 && <WatchHighlightsBar onClear={watch.handleClearDiffHighlights} />}
      <div data-testid="results-section" className={cx("flex min-h-0 flex-1 flex-col", mapLabel ? "border-2 border-yellow-400 dark:border-yellow-500" : watch.activeWatchForTable && "border-2 border-orange-400 dark:border-orange-500")}>
        <ResultsGrid
          watchDiffOf={watchDiffOf}
          results={displayed}
          scanning={data.isScanning}
          streaming={streaming}
          keyColumns={keyColumns}
          visibleColumns={gridVisible}
          allColumns={gridAllColumns}
          mappedColumns={mappedColumnSet}
          setVisibleColumns={columnSets.setVisibleColumns}
          toggleColumn={columnSets.toggleColumn}
          columnWidths={widths.widths}
          setColumnWidth={widths.setWidth}
          openedRow={selectedItem}
          onPlainSelect={plainSelect}
          onToggleSelect={selection.toggleItem}
          onRangeSelect={rangeSelect}
          isMultiSelected={selection.isSelected}
          hasStagedChange={pending ? hasStagedChange : undefined}
          isStagedForDeletion={pending ? isStagedForDeletion : undefined}
          matchingRows={search.active && search.matches.size > 0 ? search.matches : null}
          searchTerm={search.active ? search.term : undefined}
          searchModifiers={search.active ? search.modifiers : undefined}
          onEditInNewWindow={(r) => void editInNewWindow(r)}
          onEditSideBySide={(r) => void editInNewWindow(r, true)}
          editorWindowOpen={isEditorWindowOpen}
          columnManagerOpen={isColumnManagerOpen || deleting !== null || highLimit !== null}
        />
      </div>
      {selectedItem && (
        <InteractiveJsonView
          data={inline.edited ?? selectedItem}
          tableInfo={info}
          theme={props.theme === "dark" ? "dark" : "light"}
          skipExternalLinkConfirm={settings.skipExternalLinkConfirm}
          onSkipExternalLinkConfirmChange={props.onSkipExternalLinkConfirmChange}
          resizePosition="top"
          onClose={() => setSelectedItem(null)}
          onDelete={() => setDeleting([selectedItem])}
          onEdit={() => inline.toggle(selectedItem, rows)}
          editable={inline.editing}
          onChange={inline.setText}
          onSave={inline.save}
          saveMessage={inline.message?.text ?? null}
          saveMessageVariant={inline.message?.variant}
          openLink={openExternalLink}
        />
      )}
      {selectedCount > 0 && <SelectionBar count={selectedCount} onClear={selection.clearSelection} />}
      {current && (
        <ResultsFooter
          mode={mode}
          streaming={streaming}
          count={current.count}
          scannedCount={current.scannedCount}
          stats={stats}
          lastRunAt={lastRunAt}
          scanLimit={scanLimit}
          onEditScanLimit={() => props.onOpenSettings?.("operations", "scanLimit")}
          stagedCount={pendingDocs?.length ?? 0}
          viewingStaged={props.viewingStaged}
          onViewStaged={props.onViewStaged}
          onWriteStaged={props.onWriteStaged}
          mappingName={mapping ? mapping.fn.name : null}
          onClearMapping={mapFns.deactivateMapping}
        />
      )}
      <ColumnManagerDialog
        open={isColumnManagerOpen}
        onClose={closeColumnManager}
        keyColumns={keyColumns}
        columnsWithData={columnSets.columnsWithData}
        columnsWithoutData={columnSets.columnsWithoutData}
        visibleColumns={columnSets.visibleColumns}
        toggleColumn={columnSets.toggleColumn}
        selectAll={columnSets.selectAll}
        selectNone={columnSets.selectNone}
        sampleValue={sampleValue}
        emptyMessage={(data.scanResults?.items.length ?? 0) === 0 ? NO_SCAN_ROWS_MESSAGE : null}
        mappedColumns={mappingColumns.mappedColumns}
        visibleMappedColumns={mappingColumns.visibleMappedColumns}
        toggleMappedColumn={mappingColumns.toggleMappedColumn}
      />
      {mapEditorUsed && (
        <Suspense fallback={null}>
          <MapFunctionModal
            isOpen={mapFns.isEditorOpen}
            onClose={closeMapEditor}
            onApply={mapFns.activateFunction}
            onSave={mapFns.saveFunction}
            onDelete={mapFns.deleteFunction}
            onClear={mapFns.deactivateMapping}
            library={mapFns.library}
            activeMapping={mapFns.activeMapping}
            knownColumns={editorColumns}
            keyColumns={keyColumns}
            rows={mergedRows}
            theme={props.theme}
          />
        </Suspense>
      )}
    </section>
    ) : null}
    <TableViewDialogs view={v} props={props} />
    </>
  );
});

export const SingleTableView = memo(SingleTableViewInner);
