// Each window's settings record with its defaults, the scan limit and the query limit in force.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { platform } from "./bridge";
import { getScanLimit, getSettings, saveSettings, setCacheTtl, setScanLimit, setTelemetryConsent, type Settings } from "./commands";

export type WatchOnTableSwitch = "prompt" | "always" | "never";

export interface AppSettings {
  pageSize: number;
  queryLimit: number;
  matchQueryLimitToScan: boolean;
  defaultWatchIntervalSeconds: number;
  watchOnTableSwitch: WatchOnTableSwitch;
  maxWatchDurationMinutes: number;
  maxWatchRcuBudget: number | null;
  skipExternalLinkConfirm: boolean;
  skipHighLimitConfirm: boolean;
  rescanOnTableLoad: boolean;
  reopenTablesOnStartup: boolean;
  forceReviewChanges: boolean;
  showEstimatedCosts: boolean;
  tableCacheTtlMinutes: number;
  maxRecentTables: number;
  telemetryConsent: boolean | null;
  telemetryConsentVersion: number | null;
  telemetryPromptVersion: string | null;
}

export const DEFAULT_SETTINGS: AppSettings = {
  pageSize: 50,
  queryLimit: 100,
  matchQueryLimitToScan: true,
  defaultWatchIntervalSeconds: 30,
  watchOnTableSwitch: "prompt",
  maxWatchDurationMinutes: 60,
  maxWatchRcuBudget: null,
  skipExternalLinkConfirm: false,
  skipHighLimitConfirm: false,
  rescanOnTableLoad: true,
  reopenTablesOnStartup: false,
  forceReviewChanges: true,
  showEstimatedCosts: false,
  tableCacheTtlMinutes: 5,
  maxRecentTables: 5,
  telemetryConsent: null,
  telemetryConsentVersion: null,
  telemetryPromptVersion: null,
};

/** The scan limit shown until the stored one arrives. */
export const SCAN_LIMIT_BEFORE_LOAD = 250;

const INTEGER_MEMBERS = ["pageSize", "queryLimit", "defaultWatchIntervalSeconds", "maxWatchDurationMinutes", "tableCacheTtlMinutes", "maxRecentTables"] as const;
const BOOLEAN_MEMBERS = ["matchQueryLimitToScan", "skipExternalLinkConfirm", "skipHighLimitConfirm", "rescanOnTableLoad", "reopenTablesOnStartup", "forceReviewChanges", "showEstimatedCosts"] as const;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A record read from the settings file, member by member over the defaults. */
export function normalizeSettings(raw: Settings | null | undefined): AppSettings {
  const r = (raw ?? {}) as Record<string, unknown>;
  const out: AppSettings = { ...DEFAULT_SETTINGS };
  for (const k of INTEGER_MEMBERS) if (finite(r[k])) out[k] = r[k] as number;
  out.maxWatchRcuBudget = finite(r.maxWatchRcuBudget) ? r.maxWatchRcuBudget : null;
  for (const k of BOOLEAN_MEMBERS) if (r[k] !== undefined && r[k] !== null) out[k] = r[k] as boolean;
  out.watchOnTableSwitch = r.watchOnTableSwitch === "always" || r.watchOnTableSwitch === "never" || r.watchOnTableSwitch === "prompt" ? r.watchOnTableSwitch : "prompt";
  out.telemetryConsent = r.telemetryConsent !== undefined && r.telemetryConsent !== null ? (r.telemetryConsent as boolean) : null;
  out.telemetryConsentVersion = finite(r.telemetryConsentVersion) ? r.telemetryConsentVersion : out.telemetryConsent !== null ? 1 : null;
  out.telemetryPromptVersion = typeof r.telemetryPromptVersion === "string" && r.telemetryPromptVersion !== "" ? r.telemetryPromptVersion : null;
  return out;
}

export interface ScanLimit {
  scanLimit: number;
  scanLimitInput: string;
  setScanLimitInput: (text: string) => void;
  commitScanLimit: (value?: number) => number;
  isLoading: boolean;
}

export function useScanLimit(): ScanLimit {
  const [scanLimit, setLimit] = useState(SCAN_LIMIT_BEFORE_LOAD);
  const [scanLimitInput, setScanLimitInput] = useState(String(SCAN_LIMIT_BEFORE_LOAD));
  const [isLoading, setLoading] = useState(true);
  const latest = useRef({ scanLimit, scanLimitInput });
  latest.current = { scanLimit, scanLimitInput };

  useEffect(() => {
    let gone = false;
    getScanLimit().then(
      (v) => {
        if (gone) return;
        if (finite(v)) {
          const n = Math.max(1, v);
          setLimit(n);
          setScanLimitInput(String(n));
        }
        setLoading(false);
      },
      (e) => {
        console.error("[useScanLimit] Failed to load scan limit:", e);
        if (!gone) setLoading(false);
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const commitScanLimit = useCallback((value?: number) => {
    let n = latest.current.scanLimit;
    if (finite(value)) n = value;
    else {
      const text = latest.current.scanLimitInput.trim();
      const parsed = text === "" ? NaN : Number(text);
      if (Number.isFinite(parsed)) n = Math.trunc(parsed);
    }
    n = Math.max(1, n);
    latest.current = { scanLimit: n, scanLimitInput: String(n) };
    setLimit(n);
    setScanLimitInput(String(n));
    setScanLimit(n).catch((e) => console.error("[useScanLimit] Failed to save scan limit:", e));
    return n;
  }, []);

  return { scanLimit, scanLimitInput, setScanLimitInput, commitScanLimit, isLoading };
}

export interface SettingsContextValue {
  settings: AppSettings;
  updateSettings: (partial: Partial<AppSettings>) => void;
  hydrated: boolean;
  appVersion: string | null;
  effectiveQueryLimit: number;
  scan: ScanLimit;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_SETTINGS);
  const latest = useRef<AppSettings>(DEFAULT_SETTINGS);
  const [hydrated, setHydrated] = useState(false);
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const scan = useScanLimit();

  useEffect(() => {
    let gone = false;
    getSettings().then(
      (raw) => {
        if (gone) return;
        const next = normalizeSettings(raw);
        latest.current = next;
        setSettings(next);
        setHydrated(true);
        setCacheTtl(next.tableCacheTtlMinutes).catch(() => {});
      },
      (e) => {
        console.error("[SettingsContext] Failed to load settings:", e);
        if (!gone) setHydrated(true);
      },
    );
    platform<string>("app.version").then(
      (v) => !gone && setAppVersion(v),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  const updateSettings = useCallback((partial: Partial<AppSettings>) => {
    const previous = latest.current;
    const next = { ...previous, ...partial };
    latest.current = next;
    setSettings(next);
    if ("tableCacheTtlMinutes" in partial && partial.tableCacheTtlMinutes !== previous.tableCacheTtlMinutes) {
      setCacheTtl(partial.tableCacheTtlMinutes as number).catch(() => {});
    }
    const consent =
      "telemetryConsent" in partial && partial.telemetryConsent !== null && partial.telemetryConsent !== undefined && partial.telemetryConsent !== previous.telemetryConsent
        ? partial.telemetryConsent
        : null;
    // Persists run one after another, each over a fresh read of the file, so members other
    // writers changed (the native consent, the theme, another window) survive.
    queue.current = queue.current.then(async () => {
      try {
        const onFile = await getSettings();
        await saveSettings({ ...onFile, ...partial });
      } catch (e) {
        console.error("[SettingsContext] Failed to persist settings:", e);
      }
      if (consent !== null) await setTelemetryConsent(consent).catch(() => {});
    });
  }, []);

  const value = useMemo<SettingsContextValue>(
    () => ({
      settings,
      updateSettings,
      hydrated,
      appVersion,
      effectiveQueryLimit: settings.matchQueryLimitToScan ? scan.scanLimit : settings.queryLimit,
      scan,
    }),
    [settings, updateSettings, hydrated, appVersion, scan],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettingsContext(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("useSettingsContext must be used within a SettingsProvider");
  return value;
}
