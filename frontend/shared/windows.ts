// Window operations of the shell, as the pages use them.
import { listen, platform } from "./bridge";

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  visible?: boolean;
}

export const listWindows = () => platform<string[]>("window.list");
export const createWindow = (label: string, options: WindowOptions) => platform<void>("window.create", { label, ...options });
export const showWindow = (label?: string) => platform<void>("window.show", label ? { label } : {});
export const focusWindow = (label?: string) => platform<void>("window.focus", label ? { label } : {});
export const isWindowVisible = (label?: string) => platform<boolean>("window.is_visible", label ? { label } : {});
/** Asks the window to close; a page that intercepts close requests decides. */
export const closeWindow = (label?: string) => platform<void>("window.close", label ? { label } : {});
/** Closes without a close request. */
export const destroyWindow = (label?: string) => platform<void>("window.destroy", label ? { label } : {});

/** The label of a table's window: `table_` and the name with every character outside A-Z, a-z, 0-9 as "_". */
export function tableWindowLabel(tableName: string): string {
  return `table_${tableName.replace(/[^A-Za-z0-9]/g, "_")}`;
}

/**
 * Takes over this window's close requests: the handler runs instead of the window closing, and
 * decides itself (for instance by calling `destroyWindow`). Resolves with the release, which
 * hands close requests back to the shell.
 */
export async function onCloseRequested(handler: () => void): Promise<() => Promise<void>> {
  const release = await listen<null>("window-close-requested", () => handler());
  await platform<void>("window.intercept_close", { enabled: true });
  return async () => {
    release();
    await platform<void>("window.intercept_close", { enabled: false });
  };
}
