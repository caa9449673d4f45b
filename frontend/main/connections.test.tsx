import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import { endpointLabel, profileLabel } from "../shared/connections";
import { useAwsProfile } from "./useAwsProfile";
import { useLocalConnections } from "./useLocalConnections";
import { isAllowedVerificationUrl, useSsoLogin } from "./useSsoLogin";

beforeEach(() => {
  for (const k of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

const db = (id: string, name: string, mode: "off" | "native" | "http") => ({ id, name, path: `/x/${id}.sqlite`, mode, httpPort: null, startOnBoot: true, running: false, livePort: null });

function profileHook(handlers: Record<string, Handler>) {
  const s = scriptedBridge({ list_aws_profiles_detailed: () => [], get_detected_instances: () => [], get_store_value: () => null, list_local_dbs: () => [], ...handlers });
  setBridgeForTesting(s.bridge);
  const hook = renderHook(() => useAwsProfile());
  return { s, ...hook };
}

describe("useAwsProfile first load", () => {
  const fail = () => {
    throw "Failed to load store: broken";
  };
  it.each([
    { what: "no profiles", stored: () => null, names: () => ["default"], profile: "default", storedAs: "default" },
    { what: "a stored endpoint no longer known", stored: () => "local:http://localhost:8000", names: () => ["default"], profile: "local:http://localhost:8000", storedAs: null },
    { what: "a stored local database", stored: () => "localdb:x", names: () => ["default", "work"], profile: "default", storedAs: "default" },
    { what: "no default among the names", stored: () => "gone", names: () => ["b", "a"], profile: "b", storedAs: "b" },
    { what: "a failing read", stored: fail, names: () => ["work"], profile: "default", storedAs: null },
  ])("$what → $profile", async ({ stored, names, profile, storedAs }) => {
    const { s, result } = profileHook({ get_aws_profile: stored, list_aws_profiles: names });
    await waitFor(() => expect(result.current.isProfileLoaded).toBe(true));
    expect(result.current.profile).toBe(profile);
    expect(result.current.isLoading).toBe(false);
    expect(s.named("set_aws_profile")).toEqual(storedAs === null ? [] : [{ profile: storedAs }]);
  });

  it("labels an unknown endpoint by its bare URL, a known one by host:port, an unparsable one by its text", () => {
    expect(profileLabel("local:http://localhost:8000", {})).toBe("http://localhost:8000");
    expect(endpointLabel("local:x", { name: "local:x", profileType: "local", endpoint: "http://127.0.0.1:4566" })).toBe("127.0.0.1:4566");
    expect(endpointLabel("local:x", { name: "local:x", profileType: "local", endpoint: "not a url" })).toBe("not a url");
  });

  it("offers names, then endpoints, then native local databases only", async () => {
    const { result } = profileHook({
      get_aws_profile: () => "default",
      list_aws_profiles: () => ["default", "work"],
      list_aws_profiles_detailed: () => [{ name: "work", profileType: "sso" }],
      get_detected_instances: () => [{ host: "localhost", port: 8000, label: "DynamoDB Local", endpoint: "http://localhost:8000" }],
      list_local_dbs: () => [db("a1", "demo", "native"), db("b2", "served", "http"), db("c3", "quiet", "off")],
    });
    await waitFor(() => expect(result.current.availableProfiles).toHaveLength(4));
    expect(result.current.availableProfiles).toEqual(["default", "work", "local:http://localhost:8000", "localdb:a1"]);
    const map = result.current.profileInfoMap;
    expect(map["localdb:a1"]).toMatchObject({ name: "demo", profileType: "localDb" });
    expect(map["local:http://localhost:8000"]).toMatchObject({ profileType: "local", isOnline: true, isAutoDetected: true });
    expect(map.work.profileType).toBe("sso");
    expect(profileLabel("localdb:a1", map)).toBe("demo");
  });
});

const detected = (port: number, label = "DynamoDB Local", host = "localhost") => ({ host, port, label, endpoint: `http://${host}:${port}` });

describe("useLocalConnections", () => {
  function connections(handlers: Record<string, Handler> = {}) {
    const s = scriptedBridge({ get_detected_instances: () => [detected(8000)], get_store_value: () => null, ...handlers });
    setBridgeForTesting(s.bridge);
    return { s, ...renderHook(() => useLocalConnections()) };
  }

  it("re-adding a host:port keeps one entry, with the second name, at the end; the whole list is stored in order", async () => {
    const { s, result } = connections();
    await waitFor(() => expect(result.current.isDetecting).toBe(false));
    await act(() => result.current.addConnection("first", "db.local", 9000));
    await act(() => result.current.addConnection("", "other", 9100));
    await act(() => result.current.addConnection("second", "db.local", 9000));
    const manual = result.current.connections.filter((c) => !c.isAutoDetected);
    expect(manual.map((c) => [c.id, c.name])).toEqual([
      ["other:9100", "other:9100"],
      ["db.local:9000", "second"],
    ]);
    const writes = s.named("set_store_value");
    expect(writes).toHaveLength(3);
    expect(writes[2].key).toBe("localConnections");
    expect(writes[2].value.map((c: { name: string }) => c.name)).toEqual(["other:9100", "second"]);
    expect(writes[2].value[1]).toEqual({ id: "db.local:9000", name: "second", host: "db.local", port: 9000, endpoint: "http://db.local:9000", isAutoDetected: false, isOnline: true });
  });

  it("a manual entry shadows the detected one of the same endpoint; removing it brings the detected one back", async () => {
    const { result } = connections();
    await waitFor(() => expect(result.current.connections).toHaveLength(1));
    expect(result.current.connections[0]).toMatchObject({ name: "DynamoDB Local:8000", isAutoDetected: true });
    await act(() => result.current.addConnection("mine", "localhost", 8000));
    expect(result.current.connections).toEqual([expect.objectContaining({ name: "mine", isAutoDetected: false })]);
    await act(() => result.current.removeConnection("localhost:8000"));
    expect(result.current.connections).toEqual([expect.objectContaining({ name: "DynamoDB Local:8000", isAutoDetected: true })]);
  });

  it("a remove whose store write fails keeps the entry and passes the error on", async () => {
    const stored = [{ id: "h:1", name: "kept", host: "h", port: 1, endpoint: "http://h:1", isAutoDetected: false, isOnline: false }];
    const { result } = connections({ get_store_value: () => stored, set_store_value: () => Promise.reject("Failed to save: disk full") });
    await waitFor(() => expect(result.current.connections).toHaveLength(2));
    let error: unknown;
    await act(() => result.current.removeConnection("h:1").catch((e) => void (error = e)));
    expect(error).toBe("Failed to save: disk full");
    expect(result.current.connections.map((c) => c.name)).toEqual(["DynamoDB Local:8000", "kept"]);
  });

  it("re-probes the manual entries on local-connections-changed and takes the new detected list", async () => {
    const stored = [
      { id: "a:1", name: "up", host: "a", port: 1, endpoint: "http://a:1", isAutoDetected: false, isOnline: false },
      { id: "b:2", name: "down", host: "b", port: 2, endpoint: "http://b:2", isAutoDetected: false, isOnline: true },
    ];
    const { s, result } = connections({ get_store_value: () => stored, check_local_endpoint: ({ host }) => (host === "a" ? true : Promise.reject("boom")) });
    await waitFor(() => expect(result.current.connections).toHaveLength(3));
    await waitFor(() => expect(s.bridge.sent.length).toBeGreaterThan(1));
    act(() => s.bridge.fire("local-connections-changed", [detected(4566, "LocalStack")]));
    await waitFor(() => expect(result.current.connections.find((c) => c.id === "a:1")?.isOnline).toBe(true));
    expect(result.current.connections.map((c) => [c.name, c.isOnline])).toEqual([
      ["LocalStack:4566", true],
      ["up", true],
      ["down", false],
    ]);
    expect(s.named("check_local_endpoint")).toEqual([{ host: "a", port: 1 }, { host: "b", port: 2 }]);
    // Probes never rewrite the stored list.
    expect(s.named("set_store_value")).toEqual([]);
  });
});

describe("useSsoLogin", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const ssoMap = { work: { name: "work", profileType: "sso" as const }, other: { name: "other", profileType: "ssoLegacy" as const } };

  function sso(handlers: Record<string, Handler>, profile = "work") {
    const s = scriptedBridge({ check_sso_status: () => ({ needsLogin: true, expiresAt: null }), ...handlers });
    setBridgeForTesting(s.bridge);
    const hook = renderHook(({ p }) => useSsoLogin(p, ssoMap), { initialProps: { p: profile as string | null } });
    return { s, ...hook };
  }
  const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
  const login = (interval: number, url = "https://device.sso.us-east-1.amazonaws.com/?user_code=ABCD") => () => ({ userCode: "ABCD-EFGH", verificationUri: "https://x", verificationUriComplete: url, interval, expiresAt: null });

  it.each([
    ["https://device.sso.us-east-1.amazonaws.com/x", true],
    ["https://my-org.awsapps.com/start/#/device", true],
    ["http://my-org.awsapps.com/start", false],
    ["https://x.example.com", false],
    ["https://amazonaws.com.evil.test", false],
    ["not a url", false],
  ])("verification URL %s opened: %s", (url, ok) => expect(isAllowedVerificationUrl(url)).toBe(ok));

  it("opens an allowed URL through the shell, never another one", async () => {
    for (const [url, opened] of [["https://acme.awsapps.com/start/#/device", true], ["https://x.example.com", false]] as const) {
      const again = sso({ start_sso_login: login(5, url), poll_sso_token: () => ({ status: "pending" }) });
      await flush();
      await act(() => again.result.current.startLogin());
      expect(again.result.current.state).toBe("polling");
      expect(again.result.current.userCode).toBe("ABCD-EFGH");
      expect(again.s.named("opener.open_url")).toEqual(opened ? [{ url }] : []);
      again.unmount();
    }
  });

  it("slowDown doubles the interval but never past 30 s", async () => {
    const { s, result } = sso({ start_sso_login: login(20), poll_sso_token: () => ({ status: "slowDown", expiresAt: null, errorMessage: null }) });
    await flush();
    await act(() => result.current.startLogin());
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(s.named("poll_sso_token")).toHaveLength(1);
    // 20 s doubled is 40 s, held at 30 s.
    await act(() => vi.advanceTimersByTimeAsync(29_999));
    expect(s.named("poll_sso_token")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(s.named("poll_sso_token")).toHaveLength(2);
  });

  it("a slow poll is not overlapped by the next one", async () => {
    let answer: ((v: unknown) => void) | null = null;
    const { s, result } = sso({ start_sso_login: login(1), poll_sso_token: () => new Promise((r) => (answer = r)) });
    await flush();
    await act(() => result.current.startLogin());
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(s.named("poll_sso_token")).toHaveLength(1);
    await act(async () => answer!({ status: "pending", expiresAt: null, errorMessage: null }));
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(s.named("poll_sso_token")).toHaveLength(2);
  });

  it("switching profile stops the polling and checks the new profile", async () => {
    const { s, result, rerender } = sso({ start_sso_login: login(2), poll_sso_token: () => ({ status: "pending" }) });
    await flush();
    await act(() => result.current.startLogin());
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(s.named("poll_sso_token")).toEqual([{ profile: "work" }]);
    rerender({ p: "other" });
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(s.named("poll_sso_token")).toEqual([{ profile: "work" }]);
    expect(s.named("check_sso_status")).toEqual([{ profile: "work" }, { profile: "other" }]);
    expect(result.current.state).toBe("idle");
    expect(result.current.userCode).toBeNull();
  });

  it("an answer for the profile left behind is dropped", async () => {
    let answer: ((v: unknown) => void) | null = null;
    const { result, rerender } = sso({ check_sso_status: ({ profile }) => (profile === "work" ? new Promise((r) => (answer = r)) : { needsLogin: false, expiresAt: null }) });
    await flush();
    rerender({ p: "other" });
    await flush();
    await act(async () => answer!({ needsLogin: true, expiresAt: null }));
    expect(result.current.needsLogin).toBe(false);
    expect(result.current.profile).toBe("other");
  });

  it("success shows for 3 s, then idle; expiry is checked again 5 minutes early", async () => {
    vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
    const { s, result } = sso({ start_sso_login: login(1), poll_sso_token: () => ({ status: "success", expiresAt: "2026-01-01T01:00:00Z", errorMessage: null }) });
    await flush();
    expect(result.current.needsLogin).toBe(true);
    await act(() => result.current.startLogin());
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(result.current.state).toBe("success");
    expect(result.current.needsLogin).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(2_999));
    expect(result.current.state).toBe("success");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current.state).toBe("idle");
    expect(s.named("check_sso_status")).toHaveLength(1);
    // 55 minutes after the start the token is asked about again.
    await act(() => vi.advanceTimersByTimeAsync(55 * 60_000 - 4_000 - 1));
    expect(s.named("check_sso_status")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(s.named("check_sso_status")).toHaveLength(2);
  });

  it("expired and denied end in the error state with the native text or the fallback", async () => {
    for (const [status, errorMessage, shown] of [["expired", null, "Device authorization expired."], ["denied", "Access was denied. Please try again.", "Access was denied. Please try again."]] as const) {
      const { result, unmount } = sso({ start_sso_login: login(1), poll_sso_token: () => ({ status, expiresAt: null, errorMessage }) });
      await flush();
      await act(() => result.current.startLogin());
      await act(() => vi.advanceTimersByTimeAsync(1_000));
      expect(result.current.state).toBe("error");
      expect(result.current.errorMessage).toBe(shown);
      unmount();
    }
  });

  it("a token expiring within 5 minutes sets no timer; sign-out asks for sign-in", async () => {
    vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
    const { s, result } = sso({ check_sso_status: () => ({ needsLogin: false, expiresAt: "2026-01-01T00:04:00Z" }) });
    await flush();
    expect(result.current.expiresAt).toBe("2026-01-01T00:04:00Z");
    await act(() => vi.advanceTimersByTimeAsync(60 * 60_000));
    expect(s.named("check_sso_status")).toHaveLength(1);
    await act(() => result.current.signOut());
    expect(s.named("sso_sign_out")).toEqual([{ profile: "work" }]);
    expect(result.current.needsLogin).toBe(true);
    expect(result.current.expiresAt).toBeNull();
  });
});
