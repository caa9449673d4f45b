// The connections a window can work on: AWS profiles, endpoint connections ("local:" and the
// endpoint's address) and local databases ("localdb:" and the database's id), and the label
// each shows under.

export const LOCAL_PREFIX = "local:";
export const LOCAL_DB_PREFIX = "localdb:";

export interface ProfileInfo {
  name: string;
  profileType: "static" | "sso" | "ssoLegacy" | "unknown" | "local" | "localDb";
  ssoStartUrl?: string | null;
  ssoRegion?: string | null;
  ssoAccountId?: string | null;
  ssoRoleName?: string | null;
  ssoSessionName?: string | null;
  ssoRegistrationScopes?: string | null;
  endpoint?: string;
  isOnline?: boolean;
  isAutoDetected?: boolean;
  /** False for the stand-in "default" the profile list gives when no AWS file names a profile. */
  configured?: boolean;
}

export const isSsoProfile = (info: ProfileInfo | undefined) => info?.profileType === "sso" || info?.profileType === "ssoLegacy";

/** An endpoint connection's label: host and port of its URL. */
export function endpointLabel(profile: string, info: ProfileInfo | undefined): string {
  if (info?.endpoint) {
    try {
      const url = new URL(info.endpoint);
      return `${url.hostname}:${url.port}`;
    } catch {
      return info.endpoint;
    }
  }
  return profile.startsWith(LOCAL_PREFIX) ? profile.slice(LOCAL_PREFIX.length) : profile;
}

export function profileLabel(profile: string, map: Record<string, ProfileInfo>): string {
  if (profile.startsWith(LOCAL_DB_PREFIX)) return map[profile]?.name ?? profile;
  if (profile.startsWith(LOCAL_PREFIX)) return endpointLabel(profile, map[profile]);
  return profile;
}
