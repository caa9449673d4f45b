// The panel in which a new item is typed as JSON and stored in the table at once.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge";
import { Button } from "../controls";
import { parseJson, stringifyJson } from "../json";
import type { KeyedTable } from "../pendingDocuments";

export const CREATE_TITLE = "Create Document";
export const ENTER_ITEM_JSON = "Please enter item JSON";
export const INVALID_JSON = "Invalid JSON: ";
export const KEY_HINT = "Include all key attributes: ";
export const CREATE_PLACEHOLDER = '{"id": "value", "name": "value", ...}';

/** A key description with the key attributes' types, when the table description gives them. */
export type TypedKeyedTable = KeyedTable & { attributeDefinitions?: { attributeName: string; attributeType: string }[] };

/**
 * The table's own key attributes, indented by two spaces: a numeric key (type N) set to 0,
 * every other one to the empty text, so the template already has the type the key needs.
 */
export function keyTemplate(table: TypedKeyedTable | null | undefined): string {
  const template: Record<string, string | number> = {};
  const typeOf = (name: string) => table?.attributeDefinitions?.find((d) => d.attributeName === name)?.attributeType;
  for (const k of table?.keySchema ?? []) template[k.attributeName] = typeOf(k.attributeName) === "N" ? 0 : "";
  return stringifyJson(template, 2);
}

/** Strict JSON (no comments, no trailing commas); numbers keep every digit. */
export function parseItemText(text: string): { value: unknown } | { error: string } {
  try {
    return { value: parseJson(text) };
  } catch (e) {
    return { error: INVALID_JSON + errorText(e) };
  }
}

export interface CreateDocumentPanelProps {
  tableInfo: TypedKeyedTable;
  onSubmit: (item: unknown) => Promise<void>;
  isSubmitting: boolean;
  error?: string | null;
  onError?: (message: string) => void;
}

export function CreateDocumentPanel({ tableInfo, onSubmit, isSubmitting, error, onError }: CreateDocumentPanelProps) {
  const template = useMemo(() => keyTemplate(tableInfo), [tableInfo]);
  const [text, setText] = useState(template);
  const [ownError, setOwnError] = useState<string | null>(null);
  useEffect(() => {
    setText(template);
    setOwnError(null);
  }, [template]);

  const fail = (message: string) => {
    setOwnError(message);
    onError?.(message);
  };

  const store = async () => {
    setOwnError(null);
    if (text.trim() === "") return fail(ENTER_ITEM_JSON);
    const parsed = parseItemText(text);
    if ("error" in parsed) return fail(parsed.error);
    try {
      await onSubmit(parsed.value);
      setText(template);
    } catch (e) {
      fail(errorText(e));
    }
  };

  const shown = error || ownError;
  return (
    <div data-testid="create-form" className="shrink-0 border-b border-slate-200 bg-blue-50/50 p-3 dark:border-slate-700 dark:bg-blue-950/20">
      <h3 className="text-sm font-semibold">{CREATE_TITLE}</h3>
      <p className="mb-2 text-xs text-slate-600 dark:text-slate-400">{KEY_HINT + tableInfo.keySchema.map((k) => k.attributeName).join(", ")}</p>
      {shown && (
        <div role="alert" className="mb-2 rounded border border-red-300 bg-red-50 px-2 py-1 text-xs text-red-700 dark:border-red-800 dark:bg-red-950/50 dark:text-red-300">
          {shown}
        </div>
      )}
      <textarea
        aria-label="Document JSON"
        rows={8}
        placeholder={CREATE_PLACEHOLDER}
        spellCheck={false}
        className="block min-h-[160px] w-full resize-y rounded border border-slate-300 bg-white p-2 font-mono text-xs text-slate-900 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setOwnError(null);
        }}
      />
      <div className="mt-2 flex gap-2">
        <Button inline size="sm" color="green" disabled={isSubmitting} onClick={() => void store()}>{isSubmitting ? "Creating..." : "Store Document"}</Button>
        <Button
          inline
          size="sm"
          disabled={isSubmitting}
          onClick={() => {
            setText(template);
            setOwnError(null);
          }}
        >
          Reset Template
        </Button>
      </div>
    </div>
  );
}
