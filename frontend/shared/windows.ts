// Window operations of the shell, and the editor and table windows as the pages open them.
import { emit, emitTo, errorText, invoke, listen, platform } from "./bridge";
import { withProfile } from "./commands";

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  visible?: boolean;
}

/** Resolves once the shell has created the window: its answer is the confirmation. */
export const listWindows = () => platform<string[]>("window.list");
export const createWindow = (label: string, options: WindowOptions) => platform<void>("window.create", { label, ...options });
export const showWindow = (label?: string) => platform<void>("window.show", label ? { label } : {});
export const focusWindow = (label?: string) => platform<void>("window.focus", label ? { label } : {});
export const isWindowVisible = (label?: string) => platform<boolean>("window.is_visible", label ? { label } : {});
/** Asks the window to close; a page that intercepts close requests decides. */
export const closeWindow = (label?: string) => platform<void>("window.close", label ? { label } : {});
/** Closes without a close request. */
export const destroyWindow = (label?: string) => platform<void>("window.destroy", label ? { label } : {});

/**
 * The label of a table's window. Two table names must never share a window, so the name is
 * written injectively with the characters the shell accepts in labels: A-Z, a-z, 0-9 and "-"
 * stay, "_" becomes "__", "." becomes "_d" and every other UTF-8 byte "_x" and two hex digits.
 */
export function tableWindowLabel(tableName: string): string {
  let out = "table_";
  for (const ch of tableName) {
    if (/^[A-Za-z0-9-]$/.test(ch)) out += ch;
    else if (ch === "_") out += "__";
    else if (ch === ".") out += "_d";
    else for (const byte of new TextEncoder().encode(ch)) out += "_x" + byte.toString(16).padStart(2, "0");
  }
  return out;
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

export const EDITOR_LABEL = "editor";
const EDITOR_URL = "/editor.html";
const EDITOR_TITLE = "Document Editor - Quorvane";
const CHILD_WIDTH = 1200;
const CHILD_HEIGHT = 800;
/** How long a window creation or a ready handshake may take before the opener goes on. */
export const WINDOW_WAIT_MS = 5000;
const READY_ASK_INTERVAL_MS = 100;

/** The state a table view hands to another window. */
export interface TableViewSnapshot {
  query: unknown;
  scan: unknown;
  searchTerm: string | null;
  mappingFn: unknown;
}

export const snapshotFromReplay = (replayParams: unknown): TableViewSnapshot => ({
  query: replayParams,
  scan: null,
  searchTerm: null,
  mappingFn: null,
});

/** Settles with the creation, or fails with `timeoutText` when the shell stays silent. */
function createWithin(label: string, options: WindowOptions, timeoutText: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(timeoutText)), WINDOW_WAIT_MS);
    createWindow(label, options).then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (e) => {
        clearTimeout(timer);
        reject({ reported: e });
      },
    );
  });
}

function reportedJson(e: unknown): string {
  if (typeof e === "object" && e !== null) {
    try {
      return JSON.stringify(e, null, 2);
    } catch {
      return errorText(e);
    }
  }
  return errorText(e);
}

let rememberedEditor = false;

/** Whether the editor window exists and is visible, using the remembered window first. */
async function editorExists(): Promise<boolean> {
  if (rememberedEditor) {
    try {
      if (await isWindowVisible(EDITOR_LABEL)) return true;
    } catch {
      /* gone: look it up again */
    }
    rememberedEditor = false;
  }
  try {
    return (await listWindows()).includes(EDITOR_LABEL);
  } catch {
    return false;
  }
}

export async function openEditorWindow(): Promise<void> {
  try {
    let existing = false;
    try {
      existing = (await listWindows()).includes(EDITOR_LABEL);
    } catch {
      existing = false;
    }
    if (existing) {
      try {
        await showWindow(EDITOR_LABEL);
        await focusWindow(EDITOR_LABEL);
        rememberedEditor = true;
        return;
      } catch (e) {
        console.warn("Failed to show existing window, will recreate:", e);
      }
    }
    const options = { url: EDITOR_URL, title: EDITOR_TITLE, width: CHILD_WIDTH, height: CHILD_HEIGHT, resizable: true, visible: true };
    try {
      await createWithin(EDITOR_LABEL, options, "Window creation timeout");
    } catch (e) {
      if (e && typeof e === "object" && "reported" in e) {
        throw new Error("Failed to create window: " + reportedJson((e as { reported: unknown }).reported));
      }
      throw e;
    }
    rememberedEditor = true;
    await focusWindow(EDITOR_LABEL).catch(() => {});
  } catch (e) {
    console.error("Failed to open editor window:", e);
    throw e;
  }
}

export async function isEditorWindowVisible(): Promise<boolean> {
  try {
    if (!(await editorExists())) return false;
    return await isWindowVisible(EDITOR_LABEL);
  } catch {
    return false;
  }
}

/** Completes when the editor window confirms that it listens, or after the time-out. */
export function waitForEditorReady(timeoutMs = WINDOW_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    let release: (() => void) | null = null;
    let repeat: ReturnType<typeof setInterval> | undefined;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      clearInterval(repeat);
      release?.();
      resolve();
    };
    const timer = setTimeout(finish, timeoutMs);
    listen("editor-ready", finish).then(
      (r) => {
        if (done) return r();
        release = r;
        const ask = () => emitTo(EDITOR_LABEL, "request-editor-ready").catch(() => {});
        ask();
        repeat = setInterval(ask, READY_ASK_INTERVAL_MS);
      },
      finish,
    );
  });
}

export async function sendToEditor(event: string, payload: unknown): Promise<void> {
  if (!(await editorExists())) {
    console.warn("Editor window not available, cannot send event:", event);
    return;
  }
  await emitTo(EDITOR_LABEL, event, payload);
}

export interface OpenTableWindowOptions {
  replayParams?: unknown;
  captureSnapshot?: () => TableViewSnapshot | null;
}

/** The page address of a table window: the table and, when one is selected, the profile. */
export function tableWindowUrl(tableName: string, profile: string | null | undefined): string {
  const query = new URLSearchParams({ table: tableName });
  if (profile) query.set("profile", profile);
  return "/table-window.html?" + query.toString();
}

/** Resolves when the window labelled `label` says it is ready, or after the time-out. */
function readyOf(label: string): { ready: Promise<void>; cancel: () => void } {
  let cancel = () => {};
  const ready = new Promise<void>((resolve) => {
    let release: (() => void) | null = null;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      release?.();
      resolve();
    };
    cancel = finish;
    const timer = setTimeout(finish, WINDOW_WAIT_MS);
    // Only this window's own ready counts: another table window starting at the same time
    // must not end this wait before the new window listens for its snapshot.
    listen<string>("table-window-ready", (e) => {
      if (e.payload === label) finish();
    }).then((r) => {
      if (done) r();
      else release = r;
    }, finish);
  });
  return { ready, cancel };
}

/**
 * A table window's title: the table, then the connection it shows (two connections often hold
 * tables of the same name), then the product.
 */
export function tableWindowTitle(tableName: string, connection: string | null): string {
  return connection ? `${tableName} - ${connection} - Quorvane` : `${tableName} - Quorvane`;
}

export async function openTableWindow(tableName: string, profile: string | null | undefined, options: OpenTableWindowOptions = {}): Promise<void> {
  const label = tableWindowLabel(tableName);
  try {
    if ((await listWindows()).includes(label)) {
      await showWindow(label);
      await focusWindow(label);
      if (options.replayParams !== undefined) await emitTo(label, "replay-query", snapshotFromReplay(options.replayParams));
      return;
    }
  } catch {
    /* fall through to a new window */
  }
  const snapshot =
    options.replayParams !== undefined ? snapshotFromReplay(options.replayParams) : (options.captureSnapshot?.() ?? null);
  invoke("describe_table", withProfile(profile, { tableName })).catch(() => {});
  // Listen before the window exists, so a quick ready is not missed.
  const wait = snapshot ? readyOf(label) : null;
  const windowOptions = {
    url: tableWindowUrl(tableName, profile),
    title: tableWindowTitle(tableName, null),
    width: CHILD_WIDTH,
    height: CHILD_HEIGHT,
    resizable: true,
    visible: true,
  };
  try {
    await createWithin(label, windowOptions, "Table window creation timeout");
  } catch (e) {
    wait?.cancel();
    if (e && typeof e === "object" && "reported" in e) {
      throw new Error("Failed to create table window: " + errorText((e as { reported: unknown }).reported));
    }
    throw e;
  }
  await focusWindow(label).catch(() => {});
  if (wait) {
    await wait.ready;
    await emitTo(label, "init-table-window", { tableName, profile: profile ?? null, snapshot });
  }
}

/** Broadcasts to every window; failures are the caller's to ignore. */
export const broadcast = emit;
