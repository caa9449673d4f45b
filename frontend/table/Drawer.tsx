// A drawer along the right edge of the window, 24 rem wide, over a dimmed backdrop that
// closes it when clicked.
import type { ReactNode } from "react";

export function Drawer({ title, testId, onClose, header, children }: { title: string; testId: string; onClose: () => void; header: ReactNode; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-40 flex justify-end">
      <div data-testid={`${testId}-backdrop`} className="absolute inset-0 bg-black/30" onClick={onClose} />
      <aside role="dialog" aria-label={title} data-testid={testId} className="relative flex h-full w-96 flex-col border-l border-slate-200 bg-white shadow-xl dark:border-slate-700 dark:bg-slate-900">
        <header className="flex items-center gap-2 border-b border-slate-200 px-3 py-2 dark:border-slate-700">{header}</header>
        {children}
      </aside>
    </div>
  );
}
