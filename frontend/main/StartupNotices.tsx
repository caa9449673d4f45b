// What the native side had to tell at start (a state file it could not read and kept, a history
// moved aside): shown once in the main window until dismissed.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { invoke } from "../shared/bridge";
import { IconButton } from "../shared/controls";

export const DISMISS_NOTICE_LABEL = "Dismiss notice";

// The native list is emptied when read: one read per page life, shared by every mount.
let read: Promise<string[]> | null = null;
export function resetStartupNoticesForTesting(): void {
  read = null;
}

function readNotices(): Promise<string[]> {
  read ??= invoke<{ notices?: unknown }>("get_startup_notices").then(
    (r) => (Array.isArray(r?.notices) ? r.notices.filter((n): n is string => typeof n === "string" && n !== "") : []),
    (e) => {
      console.error("[StartupNotices] Failed to read start-up notices:", e);
      return [];
    },
  );
  return read;
}

export function StartupNotices() {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void readNotices().then((list) => live && setNotices(list));
    return () => {
      live = false;
    };
  }, []);
  if (notices.length === 0) return null;
  return (
    <div data-testid="startup-notices" className="flex shrink-0 flex-col gap-1 border-b border-amber-200 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-900 dark:bg-amber-950/50 dark:text-amber-200">
      {notices.map((text, i) => (
        <div key={i} role="status" className="flex items-start gap-2">
          <span className="min-w-0 flex-1 break-words">{text}</span>
          <IconButton size="xs" variant="borderless" icon={<X size={12} />} aria-label={DISMISS_NOTICE_LABEL} onClick={() => setNotices((all) => all.filter((_, j) => j !== i))} />
        </div>
      ))}
    </div>
  );
}
