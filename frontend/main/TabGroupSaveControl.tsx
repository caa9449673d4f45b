// Saves the open tabs as a named group, from the title bar.
import { useEffect, useRef, useState } from "react";
import { Check, FolderPlus } from "lucide-react";
import { IconButton } from "../shared/controls";
import type { OpenTab } from "./useOpenTabs";

export function TabGroupSaveControl({ tabs, saveGroup }: { tabs: OpenTab[]; saveGroup: (name: string, tables: string[]) => void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);
  if (tabs.length === 0) return null;

  const confirm = () => {
    const name = text.trim();
    if (name === "") return;
    saveGroup(name, tabs.map((t) => t.tableName));
    setText("");
    setOpen(false);
  };

  if (!open) {
    return <IconButton variant="borderless" icon={<FolderPlus size={16} />} aria-label="Save tabs as group" onClick={() => setOpen(true)} />;
  }
  return (
    <form
      className="flex items-center gap-1"
      onSubmit={(e) => {
        e.preventDefault();
        confirm();
      }}
    >
      <input
        ref={field}
        value={text}
        placeholder="Group name"
        aria-label="Group name"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            setText("");
            setOpen(false);
          }
        }}
        onBlur={(e) => {
          if (e.relatedTarget && e.currentTarget.form?.contains(e.relatedTarget as Node)) return;
          if (text.trim() === "") setOpen(false);
        }}
        className="w-36 rounded-md border border-slate-300 bg-white px-2 py-0.5 text-sm focus:border-teal-500 focus:outline-none focus:ring-1 focus:ring-teal-500 dark:border-slate-600 dark:bg-slate-800"
      />
      <IconButton size="sm" color="green" icon={<Check size={14} />} aria-label="Save group" onClick={confirm} />
    </form>
  );
}
