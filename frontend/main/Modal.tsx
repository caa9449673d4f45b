// A modal panel over a dimmed backdrop: Escape and a press on the backdrop close it.
import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { cx, IconButton, keyInOpenList } from "../shared/controls";

export function Modal({ title, onClose, children, width = "max-w-md", className, testId }: { title: string; onClose: () => void; children: ReactNode; width?: string; className?: string; testId?: string }) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !keyInOpenList(e)) {
        e.stopPropagation();
        latest.current();
      }
    };
    document.addEventListener("keydown", esc);
    return () => document.removeEventListener("keydown", esc);
  }, []);
  return (
    <div data-testid={testId ? `${testId}-backdrop` : undefined} className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40 p-4" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={title} data-testid={testId} className={cx("flex max-h-[80vh] w-full flex-col rounded-lg bg-white text-slate-900 shadow-xl dark:bg-slate-800 dark:text-slate-100", width, className)}>
        <div className="flex shrink-0 items-center justify-between border-b border-slate-200 px-4 py-3 dark:border-slate-700">
          <h2 className="text-base font-semibold">{title}</h2>
          <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label="Close" onClick={onClose} />
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto p-4">{children}</div>
      </div>
    </div>
  );
}
