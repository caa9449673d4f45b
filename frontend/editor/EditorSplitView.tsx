// Two documents stacked, with a divider the user drags between 10 % and 90 % of the height.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cx } from "../shared/controls";

export const MIN_SPLIT = 10;
export const MAX_SPLIT = 90;
export const clampSplit = (p: number) => Math.min(MAX_SPLIT, Math.max(MIN_SPLIT, p));

export function EditorSplitView({ top, bottom }: { top: ReactNode; bottom: ReactNode }) {
  const [position, setPosition] = useState(50);
  const [dragging, setDragging] = useState(false);
  const [over, setOver] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) => {
      const r = area.current?.getBoundingClientRect();
      if (!r || r.height <= 0) return;
      setPosition(clampSplit(((e.clientY - r.top) / r.height) * 100));
    };
    const up = () => setDragging(false);
    document.body.style.userSelect = "none";
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      document.body.style.userSelect = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [dragging]);
  return (
    <div ref={area} data-testid="editor-split-view" className="relative flex min-h-0 flex-1 flex-col">
      <div className="flex min-h-0 flex-col" style={{ height: `${position}%` }} data-testid="split-top">
        {top}
      </div>
      <div className={cx("relative h-2 shrink-0", dragging ? "bg-blue-500" : over ? "bg-slate-400 dark:bg-slate-500" : "bg-slate-200 dark:bg-slate-700")}>
        <div className="absolute left-1/2 top-1/2 h-1 w-10 -translate-x-1/2 -translate-y-1/2 rounded bg-slate-400 dark:bg-slate-500" />
        <div
          data-testid="resize-hit-area"
          className="absolute inset-x-0 top-1/2 z-10 h-5 -translate-y-1/2 cursor-row-resize"
          onPointerEnter={() => setOver(true)}
          onPointerLeave={() => setOver(false)}
          onPointerDown={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
        />
      </div>
      <div className="flex min-h-0 flex-1 flex-col" data-testid="split-bottom">
        {bottom}
      </div>
    </div>
  );
}
