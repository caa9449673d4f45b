// The main window's tabs, in its title bar.
import { Fragment, type WheelEvent } from "react";
import { Info, RefreshCw, X } from "lucide-react";
import { cx, IconButton } from "./Button";
import { TruncatedText } from "./display";

export interface StripTab {
  id: string;
  tableName: string;
  /** The label of the connection the tab's table belongs to. */
  connection?: string;
}

/** A tab's text: its table name, and its connection too when another tab shows a table of that name. */
export function stripTabLabel(tab: StripTab, tabs: StripTab[]): string {
  const shared = tab.connection && tabs.some((t) => t.id !== tab.id && t.tableName === tab.tableName);
  return shared ? `${tab.tableName} · ${tab.connection}` : tab.tableName;
}

export interface TableTabStripProps {
  tabs: StripTab[];
  activeTabId: string | null;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  /** The description of the active tab's table, when known. */
  activeTableInfo: unknown | null;
  showTableInfo: boolean;
  onToggleTableInfo: () => void;
  onRefetchTableInfo?: () => void;
  isRefetching?: boolean;
}

export const EMPTY_STRIP_TEXT = "Open a table from the sidebar";

export function TableTabStrip({ tabs, activeTabId, onSelect, onClose, activeTableInfo, showTableInfo, onToggleTableInfo, onRefetchTableInfo, isRefetching }: TableTabStripProps) {
  if (tabs.length === 0) {
    return <div className="flex min-w-0 flex-1 items-center px-2 text-sm text-slate-400 dark:text-slate-500">{EMPTY_STRIP_TEXT}</div>;
  }
  // A vertical wheel over the strip scrolls it sideways.
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    if (e.deltaY !== 0 && e.deltaX === 0) e.currentTarget.scrollLeft += e.deltaY;
  };
  return (
    <div role="tablist" aria-label="Open tables" onWheel={onWheel} className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
      {tabs.map((tab, i) => {
        const active = tab.id === activeTabId;
        const divider = i > 0 && !active && tabs[i - 1].id !== activeTabId;
        return (
          <Fragment key={tab.id}>
            {divider && <span data-testid="tab-divider" aria-hidden className="my-2 w-px shrink-0 bg-slate-300 dark:bg-slate-600" />}
            <div
              role="tab"
              aria-selected={active}
              data-tab-table={tab.tableName}
              onClick={() => !active && onSelect(tab.id)}
              className={cx(
                "group my-1 flex min-w-[7rem] max-w-[14rem] shrink-0 cursor-pointer items-center gap-1 rounded-md px-2 text-sm",
                active ? "bg-white font-medium text-slate-900 shadow-sm dark:bg-slate-700 dark:text-white" : "text-slate-600 hover:bg-slate-200/60 dark:text-slate-300 dark:hover:bg-slate-700/50",
              )}
            >
              <TruncatedText text={stripTabLabel(tab, tabs)} className="flex-1" />
              {active && activeTableInfo != null && (
                <span className="flex shrink-0 items-center gap-0.5" onClick={(e) => e.stopPropagation()}>
                  <IconButton size="xs" icon={<Info size={12} />} aria-label={showTableInfo ? "Hide table info" : "Show table info"} onClick={onToggleTableInfo} />
                  {onRefetchTableInfo && (
                    <IconButton
                      size="xs"
                      disabled={isRefetching}
                      icon={<RefreshCw size={12} className={cx(isRefetching && "animate-spin [animation-direction:reverse] [animation-duration:1s]")} />}
                      aria-label="Refetch table info"
                      onClick={() => !isRefetching && onRefetchTableInfo()}
                    />
                  )}
                </span>
              )}
              <span className="invisible flex shrink-0 group-hover:visible" onClick={(e) => e.stopPropagation()}>
                <IconButton size="xs" variant="borderless" icon={<X size={12} />} aria-label={`Close ${tab.tableName} tab`} onClick={() => onClose(tab.id)} />
              </span>
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
