// The connection selector of the title bar.
import { useCallback, useRef, useState } from "react";
import { ChevronDown, Plus } from "lucide-react";
import { Badge, cx, StatusDot, useOutsideDismiss, useScrollFade } from "../shared/controls";
import { endpointLabel, isSsoProfile, LOCAL_DB_PREFIX, LOCAL_PREFIX, profileLabel, type ProfileInfo } from "../shared/connections";

export interface ConnectionSelectorProps {
  profile: string | null;
  availableProfiles: string[];
  profileInfoMap: Record<string, ProfileInfo>;
  onProfileChange: (profile: string) => void;
  disabled?: boolean;
  className?: string;
  onAddConnection?: () => void;
}

export function ConnectionSelector({ profile, availableProfiles, profileInfoMap, onProfileChange, disabled, className, onAddConnection }: ConnectionSelectorProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), []);
  useOutsideDismiss(open, root, close, true);
  const { list, fade, measure } = useScrollFade<HTMLUListElement>(open);

  const choose = (p: string) => {
    setOpen(false);
    onProfileChange(p);
  };

  return (
    <div ref={root} className={cx("relative", className)}>
      <button
        type="button"
        disabled={disabled}
        aria-label={`AWS Profile: ${profile ?? "Loading"}`}
        aria-expanded={open}
        onClick={() => !disabled && setOpen((o) => !o)}
        className="flex max-w-[16rem] items-center gap-1.5 rounded-md border border-slate-300 bg-white px-2 py-1 text-sm hover:bg-slate-50 focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500 disabled:opacity-50 dark:border-slate-600 dark:bg-slate-800 dark:hover:bg-slate-700"
      >
        <span className="truncate">{profile ? profileLabel(profile, profileInfoMap) : "Loading..."}</span>
        <ChevronDown size={14} className={cx("shrink-0 transition-transform", open && "rotate-180")} />
      </button>
      {open && availableProfiles.length > 0 && (
        <div className="absolute left-0 z-50 mt-1" style={{ minWidth: `max(120px, ${(root.current?.offsetWidth ?? 60) * 2}px)` }}>
          <ul ref={list} role="listbox" aria-label="Available AWS profiles" onScroll={measure} className="max-h-[15rem] overflow-y-auto rounded-md border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-600 dark:bg-slate-800">
            {availableProfiles.map((p) => {
              const info = profileInfoMap[p];
              const local = p.startsWith(LOCAL_PREFIX);
              const localDb = p.startsWith(LOCAL_DB_PREFIX);
              return (
                <li
                  key={p}
                  role="option"
                  aria-selected={p === profile}
                  onClick={() => choose(p)}
                  className={cx("flex cursor-pointer items-center gap-2 px-2 py-1 text-sm", p === profile ? "bg-teal-50 font-medium text-teal-800 dark:bg-teal-900/40 dark:text-teal-200" : "hover:bg-slate-100 dark:hover:bg-slate-700")}
                >
                  {local && <StatusDot status={info?.isOnline ? "ok" : "off"} label={info?.isOnline ? "Online" : "Offline"} />}
                  <span className="min-w-0 flex-1 truncate">{local ? endpointLabel(p, info) : localDb ? (info?.name ?? p) : p}</span>
                  {local && <Badge color="green">LOCAL</Badge>}
                  {localDb && <Badge color="violet">SANDBOX</Badge>}
                  {!local && !localDb && isSsoProfile(info) && <Badge color="teal">SSO</Badge>}
                </li>
              );
            })}
            {onAddConnection && (
              <>
                <li role="separator" className="my-1 border-t border-slate-200 dark:border-slate-600" />
                <li
                  role="option"
                  aria-selected={false}
                  onClick={() => {
                    setOpen(false);
                    onAddConnection();
                  }}
                  className="flex cursor-pointer items-center gap-2 whitespace-nowrap px-2 py-1 text-sm hover:bg-slate-100 dark:hover:bg-slate-700"
                >
                  <Plus size={14} /> Add Connection...
                </li>
              </>
            )}
          </ul>
          {fade && <div aria-hidden className="pointer-events-none absolute inset-x-0 bottom-0 h-6 bg-gradient-to-t from-white dark:from-slate-800" />}
        </div>
      )}
    </div>
  );
}
