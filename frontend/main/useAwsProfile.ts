// The main window's current connection and the connections it can switch to.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getAwsProfile, listAwsProfiles, listAwsProfilesDetailed, setAwsProfile } from "../shared/commands";
import { useLocalConnections } from "./useLocalConnections";
import { useLocalDatabases } from "./useLocalDatabases";
import { LOCAL_DB_PREFIX, LOCAL_PREFIX, type ProfileInfo } from "../shared/connections";

const DEFAULT_PROFILE = "default";

/** The profile to start on: a stored endpoint or known name, else "default", else the first name. */
export function chooseProfile(stored: string | null, names: string[]): string {
  if (stored && (stored.startsWith(LOCAL_PREFIX) || names.includes(stored))) return stored;
  if (names.includes(DEFAULT_PROFILE)) return DEFAULT_PROFILE;
  return names[0] ?? DEFAULT_PROFILE;
}

export function useAwsProfile() {
  const [profile, setCurrent] = useState<string | null>(null);
  const [names, setNames] = useState<string[]>([]);
  const [details, setDetails] = useState<ProfileInfo[]>([]);
  const [isLoading, setLoading] = useState(true);
  const [isProfileLoaded, setLoaded] = useState(false);
  const [isInitialLoad, setInitialLoad] = useState(true);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      try {
        const [stored, list, detailed] = await Promise.all([
          getAwsProfile(),
          listAwsProfiles(),
          listAwsProfilesDetailed().catch(() => [] as unknown[]),
        ]);
        const chosen = chooseProfile(stored, list);
        if (stored === null || chosen !== stored) await setAwsProfile(chosen);
        setNames(list);
        setDetails(detailed as ProfileInfo[]);
        setCurrent(chosen);
      } catch (e) {
        console.error("[useAwsProfile] Failed to load profile:", e);
        setNames([DEFAULT_PROFILE]);
        setCurrent(DEFAULT_PROFILE);
      }
      setLoaded(true);
      setLoading(false);
    })();
  }, []);

  const setProfile = useCallback(async (next: string) => {
    setInitialLoad(false);
    try {
      await setAwsProfile(next);
    } catch (e) {
      console.error("[useAwsProfile] Failed to save profile:", e);
      throw e;
    }
    setCurrent(next);
  }, []);

  const localConnections = useLocalConnections();
  const localDatabases = useLocalDatabases();
  const endpoints = localConnections.connections;
  const nativeDbs = useMemo(() => localDatabases.databases.filter((d) => d.mode === "native"), [localDatabases.databases]);

  const availableProfiles = useMemo(
    () => [...names, ...endpoints.map((c) => LOCAL_PREFIX + c.endpoint), ...nativeDbs.map((d) => LOCAL_DB_PREFIX + d.id)],
    [names, endpoints, nativeDbs],
  );
  const profileInfoMap = useMemo(() => {
    const map: Record<string, ProfileInfo> = {};
    for (const d of details) if (d && typeof d.name === "string") map[d.name] = d;
    const synthetic = { ssoStartUrl: null, ssoRegion: null, ssoAccountId: null, ssoRoleName: null, ssoSessionName: null, ssoRegistrationScopes: null };
    for (const c of endpoints) {
      const key = LOCAL_PREFIX + c.endpoint;
      map[key] = { name: key, profileType: "local", ...synthetic, endpoint: c.endpoint, isOnline: c.isOnline, isAutoDetected: c.isAutoDetected };
    }
    for (const d of nativeDbs) map[LOCAL_DB_PREFIX + d.id] = { name: d.name, profileType: "localDb", ...synthetic };
    return map;
  }, [details, endpoints, nativeDbs]);

  return { profile, availableProfiles, profileInfoMap, setProfile, isLoading, isProfileLoaded, isInitialLoad, localConnections, localDatabases };
}
