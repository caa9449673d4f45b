// The results grid: one row per item and one column per attribute, virtualised on both axes,
// with sorting, the empty filter, column reorder, resize and auto-fit, menus, selection and
// the hover preview.
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { ArrowDown, ArrowUp, X } from "lucide-react";
import { platform } from "../shared/bridge";
import { cx, useOutsideDismiss } from "../shared/controls";
import { stringifyJson } from "../shared/json";
import { hasMod } from "../shared/platform";
import { usageTelemetry } from "../shared/telemetry";
import { useWindowKeys } from "../shared/useWindowKeys";
import { CellPreviewPopover } from "./CellPreviewPopover";
import { buildHighlightPattern, documentPreviewText, formatCellValue, type Row, type SearchModifiers } from "../shared/cellValues";
import { defaultSort, discoveredAppended, DOCUMENT_COLUMN, extendsRows, gridColumnsOf, hasCellData, nextSort, NO_SORT, sortAppended, sortRows, type SortState } from "./gridModel";
import { DEFAULT_COLUMN_WIDTH } from "./useColumnWidths";

export const ROW_HEIGHT = 24;
export const HEADER_HEIGHT = 34;
export const ROW_OVERSCAN = 25;
export const COLUMN_OVERSCAN = 4;
export const KEEP_ROWS = 75;
export const PLACEHOLDER_ROWS = 5;
export const MIN_WIDTH = 50;
export const MAX_FIT_WIDTH = 600;
export const EMPTY_STATE = "Run a scan to load documents for this table.";
export const NO_DOCUMENTS = "No documents returned for this table.";
export const GRID_LABEL = "Scanned documents";
const RESIZE_STEP_MS = 50;
const DRAG_START_PX = 4;

export interface ResultsGridProps {
  results: { items: Row[] } | null;
  scanning: boolean;
  streaming: boolean;
  keyColumns: string[];
  visibleColumns: string[];
  allColumns?: string[] | null;
  mappedColumns?: Set<string>;
  columnWidths: Record<string, number>;
  setColumnWidth?: (column: string, width: number) => void;
  setVisibleColumns?: (columns: string[]) => void;
  toggleColumn?: (column: string) => void;
  openedRow: Row | null;
  onPlainSelect: (row: Row) => void;
  onToggleSelect: (row: Row) => void;
  onRangeSelect: (row: Row, shown: Row[]) => void;
  isMultiSelected: (row: Row) => boolean;
  hasStagedChange?: (row: Row) => boolean;
  isStagedForDeletion?: (row: Row) => boolean;
  /** A watch's finding for the row: green for new, amber for changed. */
  watchDiffOf?: (row: Row) => "new" | "changed" | undefined;
  matchingRows?: Set<Row> | null;
  searchTerm?: string;
  searchModifiers?: SearchModifiers;
  onEditInNewWindow?: (row: Row) => void;
  onEditSideBySide?: (row: Row) => void;
  editorWindowOpen?: boolean;
  columnManagerOpen?: boolean;
}

interface Hovered {
  row: Row;
  column: string;
  x: number;
  y: number;
}

type Menu = { kind: "header"; column: string; x: number; y: number } | { kind: "row"; row: Row; column: string | null; x: number; y: number };

const cellCache = new WeakMap<Row, Map<string, string>>();
function cellText(row: Row, column: string, documentColumn: boolean): string {
  let m = cellCache.get(row);
  if (!m) {
    m = new Map();
    cellCache.set(row, m);
  }
  const key = documentColumn ? "\u0000doc" : column;
  let t = m.get(key);
  if (t === undefined) {
    t = documentColumn ? documentPreviewText(row) : formatCellValue(row, column);
    m.set(key, t);
  }
  return t;
}

const rawValueText = (v: unknown) => (v === undefined || v === null ? "" : typeof v === "object" ? stringifyJson(v) : String(v));
const formattedValueText = (v: unknown) => (v === undefined || v === null ? "" : typeof v === "object" && !("isLosslessNumber" in (v as object)) ? stringifyJson(v, 2) : String(v));

function writeClipboard(text: string) {
  const done = () => usageTelemetry.trackUsage("copy_cell");
  if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).then(done, () => platform("clipboard.write_text", { text }).then(done, () => {}));
  else platform("clipboard.write_text", { text }).then(done, () => {});
}

type RowState = "deleted" | "selected" | "opened" | "new" | "changed" | "staged" | "match" | "plain";
const ROW_CLASS: Record<RowState, string> = {
  deleted: "bg-red-50 text-red-800 line-through opacity-60 dark:bg-red-950/40 dark:text-red-300",
  selected: "bg-blue-100 shadow-[inset_3px_0_0_0_#2563eb] dark:bg-blue-900/50",
  opened: "bg-sky-50 shadow-[inset_3px_0_0_0_#2563eb] dark:bg-sky-900/30",
  new: "bg-green-100 dark:bg-green-900/40",
  changed: "bg-amber-100 dark:bg-amber-900/40",
  staged: "bg-yellow-100 dark:bg-yellow-900/40",
  match: "bg-emerald-50 dark:bg-emerald-900/30",
  plain: "",
};

interface VCol {
  index: number;
  start: number;
  size: number;
}

interface GridRowProps {
  row: Row | null;
  position: number;
  top: number;
  width: number;
  state: RowState;
  columns: string[];
  keyFlags: boolean[];
  vcols: VCol[];
  documentColumn: boolean;
  onActivate: (row: Row, e: { shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }) => void;
  onContext: (row: Row, column: string | null, e: ReactMouseEvent) => void;
}

const GridRow = memo(
  function GridRow({ row, position, top, width, state, columns, keyFlags, vcols, documentColumn, onActivate, onContext }: GridRowProps) {
    const stripe = position % 2 === 0 ? "bg-white dark:bg-slate-900" : "bg-slate-50 dark:bg-slate-800/60";
    // The handlers act on the row this element was drawn with, never on a position looked up
    // later: between a render and the click the rows may have been sorted or replaced.
    const onKeyDown = (e: ReactKeyboardEvent) => {
      if (row && (e.key === "Enter" || e.key === " ")) {
        e.preventDefault();
        onActivate(row, e);
      }
    };
    return (
      <div
        role="row"
        tabIndex={row ? 0 : -1}
        data-pos={position}
        data-testid={row ? "grid-row" : "grid-placeholder"}
        data-row-state={state}
        onClick={(e) => row && onActivate(row, e)}
        onKeyDown={onKeyDown}
        onContextMenu={(e) => row && onContext(row, (e.target as HTMLElement).closest("[data-col]")?.getAttribute("data-col") ?? null, e)}
        className={cx("absolute left-0 cursor-default text-xs outline-none [contain:layout_style]", state === "plain" ? cx(stripe, "hover:bg-teal-50 focus:bg-teal-50 dark:hover:bg-slate-700/70 dark:focus:bg-slate-700/70") : ROW_CLASS[state])}
        style={{ top, height: ROW_HEIGHT, width }}
      >
        {vcols.map((c) => {
          const name = columns[c.index];
          const text = row ? cellText(row, name, documentColumn) : "";
          return (
            <div
              key={name}
              role="gridcell"
              data-col={name}
              className={cx("absolute top-0 overflow-hidden text-ellipsis whitespace-nowrap border-r border-slate-100 px-2 dark:border-slate-800", keyFlags[c.index] && "font-semibold")}
              style={{ left: c.start, width: c.size, height: ROW_HEIGHT, lineHeight: `${ROW_HEIGHT}px` }}
            >
              {row ? text : <span className="inline-block h-2.5 w-3/4 animate-pulse rounded bg-slate-200 align-middle dark:bg-slate-700" />}
            </div>
          );
        })}
      </div>
    );
  },
  (a, b) =>
    a.row === b.row &&
    a.position === b.position &&
    a.top === b.top &&
    a.width === b.width &&
    a.state === b.state &&
    a.columns === b.columns &&
    a.keyFlags === b.keyFlags &&
    a.documentColumn === b.documentColumn &&
    a.onActivate === b.onActivate &&
    a.onContext === b.onContext &&
    a.vcols.length === b.vcols.length &&
    a.vcols.every((c, i) => c.index === b.vcols[i].index && c.start === b.vcols[i].start && c.size === b.vcols[i].size),
);

export function ResultsGrid(p: ResultsGridProps) {
  const rows = p.results?.items ?? null;
  // Pages append rows: the names, the sort and the cells are worked out for the new rows only.
  const discoveredCache = useRef<{ rows: Row[]; columns: string[] }>({ rows: [], columns: [] });
  const discovered = useMemo(() => {
    const c = discoveredCache.current;
    const columns = discoveredAppended(c.rows, c.columns, rows ?? []);
    discoveredCache.current = { rows: rows ?? [], columns };
    return columns;
  }, [rows]);
  // The default sort from the first frame: a grid drawn unsorted and sorted an effect later
  // moves every row under the pointer.
  const [sort, setSort] = useState<SortState>(() => defaultSort(NO_SORT, discovered));
  const [emptyFilter, setEmptyFilter] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [hovered, setHovered] = useState<Hovered | null>(null);
  const [frozen, setFrozen] = useState(false);
  const [drag, setDrag] = useState<{ column: string; x: number; y: number; dx: number; dy: number; target: string | null; side: "left" | "right" } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => setSort((s) => defaultSort(s, discovered)), [discovered]);

  // From the names gathered page by page: a page that brings no new name keeps the columns
  // (and so every drawn row) as they were.
  const columns = useMemo(() => gridColumnsOf(p.keyColumns, p.visibleColumns, p.allColumns, () => discovered), [p.keyColumns, p.visibleColumns, p.allColumns, discovered]);
  const documentColumn = columns.length === 0;
  const shownColumns = useMemo(() => (documentColumn ? [DOCUMENT_COLUMN] : columns), [documentColumn, columns]);
  const keyFlags = useMemo(() => shownColumns.map((c) => p.keyColumns.includes(c)), [shownColumns, p.keyColumns]);

  useEffect(() => {
    if (emptyFilter && !columns.includes(emptyFilter)) setEmptyFilter(null);
  }, [columns, emptyFilter]);

  const sortCache = useRef<{ rows: Row[]; sort: SortState; sorted: Row[] } | null>(null);
  const sorted = useMemo(() => {
    if (!rows) return [];
    const c = sortCache.current;
    const out = c && c.sort === sort && extendsRows(c.rows, rows) ? (c.rows.length === rows.length ? c.sorted : sortAppended(c.sorted, rows.slice(c.rows.length), sort)) : sortRows(rows, sort);
    sortCache.current = { rows, sort, sorted: out };
    return out;
  }, [rows, sort]);
  const shown = useMemo(() => (emptyFilter ? sorted.filter((r) => hasCellData(r[emptyFilter])) : sorted), [sorted, emptyFilter]);
  // The rows on screen, for handlers that need the whole order (a shift click's range, the
  // hover): set once a render is committed, never by one that may still be thrown away.
  const shownRef = useRef(shown);
  useLayoutEffect(() => {
    shownRef.current = shown;
  }, [shown]);

  const rowCount = shown.length + (p.streaming ? PLACEHOLDER_ROWS : 0);
  // The virtualizer lays out every position again whenever its count changes. Pages add rows
  // all the time, so it is given room in powers of two and positions past the rows are never
  // drawn: a page then costs its own rows, not a new layout of all of them.
  const room = rowCount === 0 ? 0 : 2 ** Math.ceil(Math.log2(rowCount));
  const previous = useRef<number[]>([]);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const base = defaultRangeExtractor(range).filter((i) => i < rowCount);
      const lo = range.startIndex - KEEP_ROWS;
      const hi = range.endIndex + KEEP_ROWS;
      const keep = previous.current.filter((i) => i >= lo && i <= hi && i < rowCount);
      const union = Array.from(new Set([...base, ...keep])).sort((a, b) => a - b);
      previous.current = union;
      return union;
    },
    // A new row count is a new extractor, so the virtualizer asks again for the drawn rows.
    [rowCount],
  );
  const rowVirtualizer = useVirtualizer({
    count: room,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: ROW_OVERSCAN,
    scrollMargin: HEADER_HEIGHT,
    rangeExtractor,
    initialRect: { width: 1200, height: 600 },
  });
  const widthOf = useCallback((name: string) => p.columnWidths[name] ?? DEFAULT_COLUMN_WIDTH, [p.columnWidths]);
  // Positions are keyed by column name, so a width stays with its column when the order changes.
  const columnKey = useCallback((i: number) => shownColumns[i] ?? i, [shownColumns]);
  const colVirtualizer = useVirtualizer({
    horizontal: true,
    count: shownColumns.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => widthOf(shownColumns[i]),
    getItemKey: columnKey,
    overscan: COLUMN_OVERSCAN,
    initialRect: { width: 1200, height: 600 },
  });
  const firstWidths = useRef(true);
  useLayoutEffect(() => {
    if (firstWidths.current) {
      firstWidths.current = false;
      return;
    }
    colVirtualizer.measure();
  }, [p.columnWidths, shownColumns, colVirtualizer]);

  const totalWidth = colVirtualizer.getTotalSize();
  const vcols: VCol[] = colVirtualizer.getVirtualItems().map((c) => ({ index: c.index, start: c.start, size: c.size }));
  const vcolsKey = vcols.map((c) => `${c.index}:${c.start}:${c.size}`).join(",");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const stableVcols = useMemo(() => vcols, [vcolsKey]);

  // The state of each position, worked out once per change of its inputs and only for the
  // positions drawn: a page or a search key never costs a pass over every row.
  const states = useMemo(() => {
    const table: (RowState | undefined)[] = [];
    const { isStagedForDeletion, isMultiSelected, openedRow, hasStagedChange, watchDiffOf, matchingRows } = p;
    return (i: number): RowState => {
      let st = table[i];
      if (st === undefined) {
        const r = shown[i];
        st = isStagedForDeletion?.(r) ? "deleted" : isMultiSelected(r) ? "selected" : openedRow === r ? "opened" : hasStagedChange?.(r) ? "staged" : (watchDiffOf?.(r) ?? (matchingRows?.has(r) ? "match" : "plain"));
        table[i] = st;
      }
      return st;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, p.isStagedForDeletion, p.isMultiSelected, p.openedRow, p.hasStagedChange, p.watchDiffOf, p.matchingRows]);

  // The row handlers stay the same functions for the grid's life, so a host that passes new
  // callbacks on each render does not draw every row again; they read the committed props.
  const committed = useRef({ p, documentColumn });
  useLayoutEffect(() => {
    committed.current = { p, documentColumn };
  });
  const onActivate = useCallback((row: Row, e: { shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }) => {
    const { p } = committed.current;
    if (e.shiftKey) p.onRangeSelect(row, shownRef.current);
    else if (hasMod(e)) p.onToggleSelect(row);
    else p.onPlainSelect(row);
  }, []);
  const onContext = useCallback((row: Row, column: string | null, e: ReactMouseEvent) => {
    const { p, documentColumn } = committed.current;
    if (!p.onEditInNewWindow) return;
    e.preventDefault();
    setMenu({ kind: "row", row, column: column === DOCUMENT_COLUMN && documentColumn ? null : column, x: e.clientX, y: e.clientY });
  }, []);

  // Menus close on a press elsewhere and on Escape.
  const menuBox = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useOutsideDismiss(menu !== null, menuBox, closeMenu, true);

  // Alt (Option) freezes the preview while a cell is hovered.
  useWindowKeys(true, {
    down: (e) => e.key === "Alt" && hovered && setFrozen(true),
    up: (e) => e.key === "Alt" && setFrozen(false),
    blur: () => setFrozen(false),
  });

  const onRowsMove = (e: ReactMouseEvent) => {
    if (p.columnManagerOpen || frozen) return;
    const el = e.target as HTMLElement;
    const rowEl = el.closest("[data-pos]");
    const cellEl = el.closest("[data-col]");
    if (!rowEl || !cellEl || !scroller.current?.contains(rowEl)) {
      if (hovered) setHovered(null);
      return;
    }
    const position = Number(rowEl.getAttribute("data-pos"));
    const column = cellEl.getAttribute("data-col") as string;
    const row = shownRef.current[position];
    if (!row || (hovered && hovered.row === row && hovered.column === column)) return;
    setHovered({ row, column, x: e.clientX + 16, y: e.clientY + 16 });
  };
  const clearHover = () => !frozen && setHovered(null);

  // ---- header: resize, auto-fit, drag to reorder ----
  const resizing = useRef(false);
  const startResize = (column: string, e: ReactPointerEvent) => {
    if (!p.setColumnWidth) return;
    e.preventDefault();
    e.stopPropagation();
    resizing.current = true;
    const x0 = e.clientX;
    const w0 = widthOf(column);
    let lastAt = 0;
    const set = p.setColumnWidth;
    const body = document.body.style;
    const cursor = body.cursor;
    body.cursor = "col-resize";
    const move = (m: PointerEvent) => {
      const now = performance.now();
      if (now - lastAt < RESIZE_STEP_MS) return;
      lastAt = now;
      set(column, Math.max(MIN_WIDTH, w0 + m.clientX - x0));
    };
    const up = (m: PointerEvent) => {
      set(column, Math.max(MIN_WIDTH, w0 + m.clientX - x0));
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      body.cursor = cursor;
      setTimeout(() => (resizing.current = false), 0);
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
  };
  const autoFit = (column: string, labelEl: HTMLElement | null) => {
    if (!p.setColumnWidth || !scroller.current) return;
    let widest = labelEl ? labelEl.scrollWidth : 0;
    const cells = scroller.current.querySelectorAll<HTMLElement>(`[role="gridcell"][data-col="${CSS.escape(column)}"]`);
    cells.forEach((c) => {
      widest = Math.max(widest, c.scrollWidth);
    });
    p.setColumnWidth(column, Math.min(MAX_FIT_WIDTH, Math.max(MIN_WIDTH, Math.ceil(widest + 10))));
  };

  // The drop place is kept here as the pointer moves: a release can come before the render of
  // the last move, so the drawn state may still name an earlier place.
  const dragInfo = useRef<{ column: string; x0: number; y0: number; ox: number; oy: number; started: boolean; target: string | null; side: "left" | "right" } | null>(null);
  const suppressClick = useRef(false);
  const startDrag = (column: string, e: ReactPointerEvent<HTMLDivElement>) => {
    if (!p.setVisibleColumns || p.keyColumns.includes(column) || e.button !== 0) return;
    const rect = e.currentTarget.getBoundingClientRect();
    dragInfo.current = { column, x0: e.clientX, y0: e.clientY, ox: e.clientX - rect.left, oy: e.clientY - rect.top, started: false, target: null, side: "left" };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const moveDrag = (e: ReactPointerEvent) => {
    const d = dragInfo.current;
    if (!d) return;
    if (!d.started && Math.hypot(e.clientX - d.x0, e.clientY - d.y0) < DRAG_START_PX) return;
    d.started = true;
    const under = document.elementsFromPoint?.(e.clientX, e.clientY).find((el) => el.getAttribute("data-header"));
    const target = under?.getAttribute("data-header") ?? null;
    let side: "left" | "right" = "left";
    if (under) {
      const r = under.getBoundingClientRect();
      side = e.clientX - r.left < r.width / 2 ? "left" : "right";
    }
    d.target = target && !p.keyColumns.includes(target) && target !== d.column ? target : null;
    d.side = side;
    setDrag({ column: d.column, x: e.clientX, y: e.clientY, dx: d.ox, dy: d.oy, target: d.target, side });
  };
  const endDrag = () => {
    const d = dragInfo.current;
    dragInfo.current = null;
    if (!d || !d.started) return;
    suppressClick.current = true;
    setTimeout(() => (suppressClick.current = false), 0);
    const target = d.target;
    setDrag(null);
    if (!target || !p.setVisibleColumns) return;
    const nonKey = columns.filter((c) => !p.keyColumns.includes(c) && c !== d.column);
    const at = nonKey.indexOf(target);
    if (at < 0) return;
    nonKey.splice(d.side === "left" ? at : at + 1, 0, d.column);
    p.setVisibleColumns(nonKey);
  };

  const pattern = useMemo(() => (p.searchTerm && p.searchModifiers ? buildHighlightPattern(p.searchTerm, p.searchModifiers.regex ? false : p.searchModifiers.caseSensitive, p.searchModifiers.wholeWord, p.searchModifiers.regex) : null), [p.searchTerm, p.searchModifiers]);

  if (!rows) {
    return <div className="flex flex-1 items-center justify-center text-sm text-slate-500 dark:text-slate-400">{p.scanning || p.streaming ? null : EMPTY_STATE}</div>;
  }
  const hoveredRow = hovered?.row;
  const hoveredText = hovered && hoveredRow ? cellText(hoveredRow, hovered.column, documentColumn) : "";

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div ref={scroller} role="grid" aria-label={GRID_LABEL} aria-rowcount={shown.length} className="relative min-h-0 flex-1 overflow-auto" onScroll={() => !frozen && hovered && setHovered(null)}>
        <div style={{ height: rowCount * ROW_HEIGHT + HEADER_HEIGHT, width: totalWidth, position: "relative" }}>
          <div role="row" className="sticky top-0 z-10 border-b border-slate-200 bg-slate-100 dark:border-slate-700 dark:bg-slate-800" style={{ height: HEADER_HEIGHT, width: totalWidth }}>
            {stableVcols.map((c) => {
              const name = shownColumns[c.index];
              const isKey = keyFlags[c.index];
              const sorted = sort.column === name ? sort.direction : null;
              return (
                <div
                  key={name}
                  role="columnheader"
                  data-header={name}
                  aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : "none"}
                  className={cx(
                    "group absolute top-0 flex select-none items-center gap-1 border-r border-slate-200 px-2 text-xs font-semibold dark:border-slate-700",
                    p.mappedColumns?.has(name) ? "bg-amber-100 text-amber-900 dark:bg-amber-900/50 dark:text-amber-100" : "text-slate-700 dark:text-slate-200",
                    emptyFilter === name ? "bg-red-200 dark:bg-red-900/60" : emptyFilter ? "bg-red-50 dark:bg-red-950/30" : "",
                    drag?.column === name && "opacity-40",
                    !isKey && p.setVisibleColumns && "cursor-grab",
                  )}
                  style={{ left: c.start, width: c.size, height: HEADER_HEIGHT }}
                  onPointerDown={(e) => startDrag(name, e)}
                  onPointerMove={moveDrag}
                  onPointerUp={endDrag}
                  onClick={() => {
                    if (suppressClick.current || resizing.current || documentColumn) return;
                    setSort((s) => nextSort(s, name));
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    if (documentColumn) return;
                    const r = e.currentTarget.getBoundingClientRect();
                    setMenu({ kind: "header", column: name, x: r.left, y: r.bottom });
                  }}
                >
                  {drag?.target === name && <span className={cx("absolute inset-y-0 w-0.5 bg-orange-500", drag.side === "left" ? "left-0" : "right-0")} />}
                  <span className="min-w-0 truncate" data-header-label>
                    {name}
                  </span>
                  {sorted === "asc" && <ArrowUp size={12} aria-hidden className="shrink-0" />}
                  {sorted === "desc" && <ArrowDown size={12} aria-hidden className="shrink-0" />}
                  {emptyFilter === name && (
                    <button
                      type="button"
                      aria-label="Clear filter"
                      className="ml-auto rounded bg-red-600 p-0.5 text-white"
                      onClick={(e) => {
                        e.stopPropagation();
                        setEmptyFilter(null);
                      }}
                    >
                      <X size={10} />
                    </button>
                  )}
                  {p.setColumnWidth && !documentColumn && (
                    <span
                      role="separator"
                      aria-label={`Resize ${name}`}
                      className="absolute right-0 top-0 h-full w-1.5 cursor-col-resize hover:bg-teal-500/40"
                      onPointerDown={(e) => startResize(name, e)}
                      onClick={(e) => e.stopPropagation()}
                      onDoubleClick={(e) => {
                        e.stopPropagation();
                        autoFit(name, e.currentTarget.parentElement?.querySelector("[data-header-label]") as HTMLElement | null);
                      }}
                    />
                  )}
                </div>
              );
            })}
          </div>
          <div onMouseMove={onRowsMove} onMouseLeave={clearHover}>
            {rowVirtualizer.getVirtualItems().map((v) => {
              const row = shown[v.index] ?? null;
              return (
                <GridRow
                  key={v.index}
                  row={row}
                  position={v.index}
                  top={v.start}
                  width={totalWidth}
                  state={row ? states(v.index) : "plain"}
                  columns={shownColumns}
                  keyFlags={keyFlags}
                  vcols={stableVcols}
                  documentColumn={documentColumn}
                  onActivate={onActivate}
                  onContext={onContext}
                />
              );
            })}
          </div>
        </div>
        {shown.length === 0 && !p.streaming && <div className="absolute inset-x-0 top-12 text-center text-sm text-slate-500 dark:text-slate-400">{NO_DOCUMENTS}</div>}
      </div>
      {drag && (
        <div className="pointer-events-none fixed z-50 rounded border border-slate-300 bg-slate-100 px-2 text-xs font-semibold opacity-85 shadow dark:border-slate-600 dark:bg-slate-800" style={{ left: drag.x - drag.dx, top: drag.y - drag.dy, height: HEADER_HEIGHT, lineHeight: `${HEADER_HEIGHT}px`, width: widthOf(drag.column), cursor: "grabbing" }}>
          {drag.column}
        </div>
      )}
      {menu && (
        <div ref={menuBox} role="menu" className="fixed z-50 min-w-[180px] rounded-md border border-slate-200 bg-white py-1 text-sm shadow-lg dark:border-slate-600 dark:bg-slate-800" style={{ left: menu.x, top: menu.y }}>
          {menu.kind === "header" ? (
            <>
              <MenuItem onClick={() => (setEmptyFilter(menu.column), setMenu(null))}>Filter empty</MenuItem>
              {!p.keyColumns.includes(menu.column) && p.toggleColumn && <MenuItem onClick={() => (p.toggleColumn?.(menu.column), setMenu(null))}>Hide column</MenuItem>}
            </>
          ) : (
            <>
              {menu.column && (
                <>
                  <MenuItem onClick={() => (writeClipboard(rawValueText(menu.row[menu.column as string])), setMenu(null))}>Copy raw value</MenuItem>
                  <MenuItem onClick={() => (writeClipboard(formattedValueText(menu.row[menu.column as string])), setMenu(null))}>Copy formatted value</MenuItem>
                  <div role="separator" className="my-1 border-t border-slate-200 dark:border-slate-700" />
                </>
              )}
              <MenuItem onClick={() => (p.onEditInNewWindow?.(menu.row), setMenu(null))}>Edit in new window</MenuItem>
              {p.editorWindowOpen && <MenuItem onClick={() => (p.onEditSideBySide?.(menu.row), setMenu(null))}>Edit side-by-side</MenuItem>}
            </>
          )}
        </div>
      )}
      {hovered && hoveredRow && hoveredText !== "" && (
        <CellPreviewPopover column={hovered.column} value={documentColumn ? hoveredRow : hoveredRow[hovered.column]} x={hovered.x} y={hovered.y} frozen={frozen} pattern={pattern} />
      )}
    </div>
  );
}

function MenuItem({ onClick, children }: { onClick: () => void; children: string }) {
  return (
    <button type="button" role="menuitem" onClick={onClick} className="block w-full px-3 py-1 text-left hover:bg-slate-100 dark:hover:bg-slate-700">
      {children}
    </button>
  );
}
