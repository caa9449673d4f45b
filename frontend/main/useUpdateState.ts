// The main window's update state: the pending update found by the native poll or a manual
// check, its download and installation with progress, and the dismissal for this run.
import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, errorText, listen } from "../shared/bridge";
import { dismissUpdateCheck, fetchUpdate, getPendingUpdateMetadata, installUpdate } from "../shared/commands";

export interface UpdateMetadata {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface DownloadProgress {
  contentLength: number | null;
  downloaded: number;
  finished: boolean;
}

type InstallMessage = { event: "Started"; data: { contentLength?: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export const CHECK_FAILED = "Update check failed";
export const INSTALL_FAILED = "Update installation failed";

const messageOf = (e: unknown, fallback: string) => {
  if (typeof e === "string") return e || fallback;
  if (e instanceof Error) return e.message || fallback;
  const t = errorText(e);
  return t || fallback;
};

export interface UpdateState {
  updateAvailable: boolean;
  dismissed: boolean;
  version?: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  error?: string;
  checking: boolean;
  installing: boolean;
  installed: boolean;
  progress?: DownloadProgress;
}

export function nextProgress(p: DownloadProgress | undefined, m: InstallMessage): DownloadProgress {
  const now = p ?? { contentLength: null, downloaded: 0, finished: false };
  if (m.event === "Started") return { contentLength: typeof m.data?.contentLength === "number" ? m.data.contentLength : null, downloaded: 0, finished: false };
  if (m.event === "Progress") return { ...now, downloaded: now.downloaded + (m.data?.chunkLength ?? 0) };
  return { ...now, finished: true };
}

/** Received over total as a whole percentage, at most 100; null while the total is unknown. */
export function progressPercent(p: DownloadProgress): number | null {
  if (!p.contentLength) return null;
  return Math.min(100, Math.round((p.downloaded / p.contentLength) * 100));
}

export function useUpdateState() {
  const [state, setState] = useState<UpdateState>({ updateAvailable: false, dismissed: false, checking: false, installing: false, installed: false });
  const live = useRef(true);
  const apply = useCallback((m: UpdateMetadata) => {
    setState((s) => ({ ...s, updateAvailable: true, version: m.version, currentVersion: m.currentVersion, date: m.date ?? undefined, body: m.body ?? undefined }));
  }, []);

  useEffect(() => {
    live.current = true;
    let release: (() => void) | null = null;
    listen<UpdateMetadata>("update-available", (e) => {
      if (!live.current || !e.payload) return;
      console.log("[update-check]", `v${e.payload.version} available (event)`);
      apply(e.payload);
    }).then(
      (r) => (live.current ? (release = r) : r()),
      (e) => console.error("[update-check] listen failed:", e),
    );
    getPendingUpdateMetadata<UpdateMetadata>().then(
      (m) => {
        if (!live.current || !m) return;
        console.log("[update-check]", `v${m.version} available (pending)`);
        apply(m);
      },
      (e) => console.error("[update-check] pending metadata query failed:", e),
    );
    return () => {
      live.current = false;
      release?.();
    };
  }, [apply]);

  // A failed check answers its error too, so the caller never reads it as "no update".
  const manualCheck = useCallback(async (): Promise<{ available: boolean; error?: string }> => {
    setState((s) => ({ ...s, checking: true, error: undefined }));
    try {
      const m = await fetchUpdate<UpdateMetadata>();
      if (m) {
        apply(m);
        return { available: true };
      }
      return { available: false };
    } catch (e) {
      const error = messageOf(e, CHECK_FAILED);
      setState((s) => ({ ...s, error }));
      return { available: false, error };
    } finally {
      setState((s) => ({ ...s, checking: false }));
    }
  }, [apply]);

  const install = useCallback(async () => {
    console.log("[update-install] starting install");
    setState((s) => ({ ...s, installing: true, installed: false, error: undefined, progress: undefined }));
    let progress: DownloadProgress | undefined;
    const channel = new Channel<InstallMessage>((m) => {
      progress = nextProgress(progress, m);
      console.log("[update-install] progress:", progress);
      const p = progress;
      setState((s) => ({ ...s, progress: p }));
    });
    try {
      await installUpdate(channel);
      console.log("[update-install] install succeeded, setting installed=true");
      setState((s) => ({ ...s, installed: true }));
    } catch (e) {
      console.error("[update-install] install failed:", e);
      setState((s) => ({ ...s, error: messageOf(e, INSTALL_FAILED) }));
    } finally {
      setState((s) => ({ ...s, installing: false }));
    }
  }, []);

  const dismiss = useCallback(() => {
    setState((s) => ({ ...s, dismissed: true }));
    dismissUpdateCheck().catch((e) => console.error("[update-check] dismiss failed:", e));
  }, []);

  return { ...state, manualCheck, install, dismiss };
}

export type UpdateStateApi = ReturnType<typeof useUpdateState>;
