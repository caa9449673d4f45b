// Short notices in the bottom-right corner: each stays 3 s, fades for 0.3 s and goes.
import { useCallback, useEffect, useState } from "react";
import { cx } from "../shared/controls";
import { timedId } from "../shared/documents/editorModel";

export type NoticeVariant = "default" | "error";
export interface Notice {
  id: string;
  message: string;
  variant: NoticeVariant;
}

export const NOTICE_MS = 3000;
const FADE_MS = 300;

export function useNotices() {
  const [notices, setNotices] = useState<Notice[]>([]);
  const show = useCallback((message: string, variant: NoticeVariant = "default") => {
    setNotices((n) => [...n, { id: timedId("toast-"), message, variant }]);
  }, []);
  const remove = useCallback((id: string) => setNotices((n) => n.filter((x) => x.id !== id)), []);
  return { notices, show, remove };
}

function NoticeToast({ notice, index, onGone }: { notice: Notice; index: number; onGone: (id: string) => void }) {
  const [phase, setPhase] = useState<"in" | "shown" | "out">("in");
  useEffect(() => {
    const shown = requestAnimationFrame(() => setPhase("shown"));
    const fade = setTimeout(() => setPhase("out"), NOTICE_MS);
    const gone = setTimeout(() => onGone(notice.id), NOTICE_MS + FADE_MS);
    return () => {
      cancelAnimationFrame(shown);
      clearTimeout(fade);
      clearTimeout(gone);
    };
  }, [notice.id, onGone]);
  return (
    <div
      role="status"
      aria-live="polite"
      data-variant={notice.variant}
      style={{ bottom: 24 + index * 60, right: 24 }}
      className={cx(
        "fixed z-[80] max-w-md rounded-md px-4 py-2.5 text-sm text-white shadow-lg transition-all duration-300",
        notice.variant === "error" ? "bg-red-600" : "bg-slate-800 dark:bg-slate-700",
        phase === "in" && "translate-x-8 opacity-0",
        phase === "out" && "opacity-0",
      )}
    >
      {notice.message}
    </div>
  );
}

export function NoticeStack({ notices, onGone }: { notices: Notice[]; onGone: (id: string) => void }) {
  return (
    <>
      {notices.map((n, i) => (
        <NoticeToast key={n.id} notice={n} index={i} onGone={onGone} />
      ))}
    </>
  );
}
