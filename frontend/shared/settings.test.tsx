import { act, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { normalizeSettings, SettingsProvider, useScanLimit, useSettingsContext, DEFAULT_SETTINGS } from "./settings";
import { scriptedBridge } from "./testing";

describe("normalizeSettings", () => {
  it.each([
    ["an unknown watch word", { watchOnTableSwitch: "sometimes" }, { watchOnTableSwitch: "prompt" }],
    ["a declined consent without version", { telemetryConsent: false }, { telemetryConsent: false, telemetryConsentVersion: 1 }],
    ["neither consent member", {}, { telemetryConsent: null, telemetryConsentVersion: null }],
    ["texts where numbers belong", { pageSize: "80", maxWatchRcuBudget: "x", tableCacheTtlMinutes: 12 }, { pageSize: 50, maxWatchRcuBudget: null, tableCacheTtlMinutes: 12 }],
    ["null booleans and an empty prompt version", { rescanOnTableLoad: null, forceReviewChanges: false, telemetryPromptVersion: "" }, { rescanOnTableLoad: true, forceReviewChanges: false, telemetryPromptVersion: null }],
  ])("%s", (_what, raw, expected) => {
    expect(normalizeSettings(raw)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });
});

function fileBridge(file: Record<string, unknown>) {
  const s = scriptedBridge({
    get_settings: () => ({ ...file }),
    save_settings: ({ settings }) => {
      for (const k of Object.keys(file)) delete file[k];
      Object.assign(file, settings);
      return null;
    },
    set_telemetry_consent: ({ enabled }) => {
      file.telemetryConsent = enabled;
      return null;
    },
    get_scan_limit: () => 500,
    "app.version": () => "1.3.0",
  });
  setBridgeForTesting(s.bridge);
  return s;
}

const wrapper = ({ children }: { children: ReactNode }) => <SettingsProvider>{children}</SettingsProvider>;

describe("SettingsProvider", () => {
  it("quick updates each overlay only their change on a fresh read: theme and a native consent survive", async () => {
    const file: Record<string, unknown> = { theme: "dark", pageSize: 50 };
    const s = fileBridge(file);
    const { result } = renderHook(() => useSettingsContext(), { wrapper });
    await waitFor(() => expect(result.current.hydrated).toBe(true));
    // Another writer records the consent natively after this window loaded.
    file.telemetryConsent = true;
    act(() => {
      result.current.updateSettings({ pageSize: 80 });
      result.current.updateSettings({ tableCacheTtlMinutes: 9 });
    });
    expect(result.current.settings.pageSize).toBe(80);
    expect(result.current.settings.tableCacheTtlMinutes).toBe(9);
    await waitFor(() => expect(s.named("save_settings")).toHaveLength(2));
    expect(file).toEqual({ theme: "dark", pageSize: 80, tableCacheTtlMinutes: 9, telemetryConsent: true });
    expect(s.named("set_cache_ttl")).toEqual([{ minutes: 5 }, { minutes: 9 }]);
    expect(result.current.appVersion).toBe("1.3.0");
    expect(result.current.effectiveQueryLimit).toBe(500);
  });

  it("a consent change is applied natively after it was persisted", async () => {
    const s = fileBridge({});
    const { result } = renderHook(() => useSettingsContext(), { wrapper });
    await waitFor(() => expect(result.current.hydrated).toBe(true));
    act(() => result.current.updateSettings({ telemetryConsent: false }));
    await waitFor(() => expect(s.named("set_telemetry_consent")).toEqual([{ enabled: false }]));
    const names = s.names();
    expect(names.lastIndexOf("save_settings")).toBeLessThan(names.indexOf("set_telemetry_consent"));
  });

  it("outside a provider the hook names the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Probe = () => {
      useSettingsContext();
      return null;
    };
    expect(() => render(<Probe />)).toThrow("useSettingsContext must be used within a SettingsProvider");
  });
});

describe("useScanLimit", () => {
  it("shows 250 until read; a blank text keeps the limit and 0 commits 1", async () => {
    let answer!: (v: number) => void;
    const s = scriptedBridge({ get_scan_limit: () => new Promise<number>((r) => (answer = r)) });
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => useScanLimit());
    expect(result.current.scanLimit).toBe(250);
    await act(async () => answer(700));
    expect(result.current.scanLimit).toBe(700);
    act(() => result.current.setScanLimitInput("   "));
    act(() => void result.current.commitScanLimit());
    expect(result.current.scanLimit).toBe(700);
    act(() => result.current.setScanLimitInput("0"));
    let committed = 0;
    act(() => void (committed = result.current.commitScanLimit()));
    expect(committed).toBe(1);
    expect(s.named("set_scan_limit").at(-1)).toEqual({ limit: 1 });
  });
});
