// A drawer along the right edge of the window, 24 rem wide, over a dimmed backdrop that
// closes it when clicked. Its header is the title, what the drawer adds beside it (a count)
// and at the far end (its actions), then a close button.
import type { ReactNode } from "react";
import { X } from "lucide-react";
import { IconButton } from "../shared/controls";

export function Drawer({ title, testId, onClose, closeLabel, badge, actions, children }: { title: string; testId: string; onClose: () => void; closeLabel: string; badge?: ReactNode; actions?: ReactNode; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-40 flex justify-end">
      <div data-testid={`${testId}-backdrop`} className="absolute inset-0 bg-black/30" onClick={onClose} />
      <aside role="dialog" aria-label={title} data-testid={testId} className="relative flex h-full w-96 flex-col border-l border-slate-200 bg-white shadow-xl dark:border-slate-700 dark:bg-slate-900">
        <header className="flex items-center gap-2 border-b border-slate-200 px-3 py-2 dark:border-slate-700">
          <h2 className="text-sm font-semibold">{title}</h2>
          {badge}
          <span className="flex-1" />
          {actions}
          <IconButton size="sm" variant="borderless" icon={<X size={14} />} aria-label={closeLabel} onClick={onClose} />
        </header>
        {children}
      </aside>
    </div>
  );
}
