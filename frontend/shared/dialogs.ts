// The platform's native dialogs, as the views open them.
import { platform } from "./bridge";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface AskOptions {
  title?: string;
  kind?: "info" | "warning";
  /** The label of the yes button. */
  okLabel?: string;
  /** The label of the no button. */
  cancelLabel?: string;
}

/** A yes/no question; true for yes. */
export const ask = (message: string, options: AskOptions = {}) => platform<boolean>("dialog.ask", { message, ...options });

/** The chosen file or folder, or null when the user cancelled. */
export const openFileDialog = (options: { title?: string; directory?: boolean; filters?: FileFilter[] } = {}) =>
  platform<string | null>("dialog.open", { ...options });

/** The chosen path, or null when the user cancelled. */
export const saveFileDialog = (options: { title?: string; defaultPath?: string; filters?: FileFilter[] } = {}) =>
  platform<string | null>("dialog.save", { ...options });

/** A plain message box; resolves when it is closed. */
export const message = (text: string, options: { title?: string } = {}) => platform<void>("dialog.message", { message: text, ...options });
