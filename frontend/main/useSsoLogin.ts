// Sign-in of the current single sign-on profile by device authorization: the status check on
// every switch, the expiry check shortly before the token runs out, the poll loop, sign-out.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, platform } from "../shared/bridge";
import { checkSsoStatus, pollSsoToken, ssoSignOut, startSsoLogin, type SsoLoginInfo, type SsoStatus } from "../shared/connectionCommands";
import type { SsoState } from "./SsoStatusCard";
import { isSsoProfile, type ProfileInfo } from "../shared/connections";

/** The token's state is asked again this long before it expires. */
export const EXPIRY_MARGIN_MS = 300_000;
export const MAX_POLL_INTERVAL_MS = 30_000;
export const SUCCESS_SHOWN_MS = 3_000;
const EXPIRED_TEXT = "Device authorization expired.";
const DENIED_TEXT = "Access denied.";

/** Only the identity provider's own pages are opened in the browser. */
export function isAllowedVerificationUrl(url: string): boolean {
  try {
    const u = new URL(url);
    const host = u.hostname.toLowerCase();
    return u.protocol === "https:" && (host.endsWith(".amazonaws.com") || host.endsWith(".awsapps.com"));
  } catch {
    return false;
  }
}

export interface SsoLogin {
  state: SsoState;
  needsLogin: boolean;
  userCode: string | null;
  verificationUri: string | null;
  errorMessage: string | null;
  expiresAt: string | null;
  /** The profile the members above describe (null before the first profile). */
  profile: string | null;
  startLogin: () => Promise<void>;
  cancelLogin: () => void;
  signOut: () => Promise<void>;
}

type Timer = ReturnType<typeof setTimeout>;

export function useSsoLogin(profile: string | null, profileInfoMap: Record<string, ProfileInfo>): SsoLogin {
  const [state, setState] = useState<SsoState>("idle");
  const [needsLogin, setNeedsLogin] = useState(false);
  const [userCode, setUserCode] = useState<string | null>(null);
  const [verificationUri, setVerificationUri] = useState<string | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [expiresAt, setExpiresAt] = useState<string | null>(null);
  const [served, setServed] = useState<string | null>(null);

  const servedRef = useRef<string | null>(null);
  const pollTimer = useRef<Timer | null>(null);
  const expiryTimer = useRef<Timer | null>(null);
  const successTimer = useRef<Timer | null>(null);
  const pending = useRef<SsoLoginInfo | null>(null);
  const interval = useRef(5000);
  const polling = useRef(false);
  // Each sign-in attempt has its number; answers of an earlier attempt are dropped.
  const attempt = useRef(0);
  const stateRef = useRef<SsoState>("idle");
  const setPhase = useCallback((s: SsoState) => {
    stateRef.current = s;
    setState(s);
  }, []);

  const sso = isSsoProfile(profile ? profileInfoMap[profile] : undefined);

  const stopPoll = () => {
    if (pollTimer.current) clearTimeout(pollTimer.current);
    pollTimer.current = null;
  };
  const stopTimers = () => {
    stopPoll();
    if (expiryTimer.current) clearTimeout(expiryTimer.current);
    expiryTimer.current = null;
  };

  // An answer that comes after a switch to another profile is dropped.
  const askStatus = (forProfile: string, answered: (s: SsoStatus) => void, failed: (e: unknown) => void) =>
    checkSsoStatus(forProfile).then(
      (s) => servedRef.current === forProfile && answered(s),
      (e) => servedRef.current === forProfile && failed(e),
    );

  const scheduleExpiry = useCallback((at: string, forProfile: string) => {
    const when = Date.parse(at.replace("UTC", "Z"));
    if (Number.isNaN(when)) return;
    const delay = when - Date.now() - EXPIRY_MARGIN_MS;
    if (delay <= 0) return;
    if (expiryTimer.current) clearTimeout(expiryTimer.current);
    expiryTimer.current = setTimeout(() => {
      expiryTimer.current = null;
      if (servedRef.current !== forProfile) return;
      // A session that can no longer be checked counts as ended, like one that has.
      const ended = () => {
        setNeedsLogin(true);
        setPhase("idle");
        setExpiresAt(null);
      };
      askStatus(
        forProfile,
        (s) => {
          if (s.needsLogin) return ended();
          setNeedsLogin(false);
          if (s.expiresAt) {
            setExpiresAt(s.expiresAt);
            scheduleExpiry(s.expiresAt, forProfile);
          }
        },
        ended,
      );
    }, delay);
  }, [setPhase]);

  // A new profile, or a change of whether it signs on: start over with its own status.
  useEffect(() => {
    servedRef.current = profile;
    attempt.current += 1;
    setServed(profile);
    stopTimers();
    pending.current = null;
    polling.current = false;
    setPhase("idle");
    setNeedsLogin(false);
    setUserCode(null);
    setVerificationUri(null);
    setErrorMessage(null);
    setExpiresAt(null);
    if (!profile || !sso) return;
    const forProfile = profile;
    setPhase("checking");
    askStatus(
      forProfile,
      (s) => {
        if (s.needsLogin) {
          setNeedsLogin(true);
          setPhase("idle");
        } else {
          setNeedsLogin(false);
          setPhase("idle");
          if (s.expiresAt) {
            setExpiresAt(s.expiresAt);
            scheduleExpiry(s.expiresAt, forProfile);
          }
        }
      },
      (e) => {
        console.error("[useSsoLogin] Failed to check SSO status:", e);
        setPhase("idle");
      },
    );
  }, [profile, sso, scheduleExpiry, setPhase]);

  useEffect(
    () => () => {
      servedRef.current = null;
      stopTimers();
      if (successTimer.current) clearTimeout(successTimer.current);
    },
    [],
  );

  const fail = (text: string) => {
    stopTimers();
    pending.current = null;
    setPhase("error");
    setErrorMessage(text);
  };

  const poll = useCallback(
    (forProfile: string, run: number) => {
      pollTimer.current = null;
      if (!pending.current || servedRef.current !== forProfile || run !== attempt.current) {
        stopPoll();
        return;
      }
      // One poll at a time: a slow answer is waited for before the next is asked.
      if (polling.current) {
        pollTimer.current = setTimeout(() => poll(forProfile, run), interval.current);
        return;
      }
      polling.current = true;
      pollSsoToken(forProfile).then(
        (r) => {
          polling.current = false;
          if (servedRef.current !== forProfile || !pending.current || run !== attempt.current) return;
          switch (r.status) {
            case "pending":
              break;
            case "slowDown":
              interval.current = Math.min(interval.current * 2, MAX_POLL_INTERVAL_MS);
              break;
            case "expired":
              return fail(r.errorMessage || EXPIRED_TEXT);
            case "denied":
              return fail(r.errorMessage || DENIED_TEXT);
            case "success":
              stopTimers();
              pending.current = null;
              setPhase("success");
              setNeedsLogin(false);
              setUserCode(null);
              setVerificationUri(null);
              if (r.expiresAt) {
                setExpiresAt(r.expiresAt);
                scheduleExpiry(r.expiresAt, forProfile);
              }
              if (successTimer.current) clearTimeout(successTimer.current);
              successTimer.current = setTimeout(() => {
                if (stateRef.current === "success") setPhase("idle");
              }, SUCCESS_SHOWN_MS);
              return;
          }
          if (pollTimer.current) clearTimeout(pollTimer.current);
          pollTimer.current = setTimeout(() => poll(forProfile, run), interval.current);
        },
        (e) => {
          polling.current = false;
          if (servedRef.current !== forProfile || run !== attempt.current) return;
          fail(errorText(e));
        },
      );
    },
    [scheduleExpiry, setPhase],
  );

  const startLogin = useCallback(async () => {
    const forProfile = servedRef.current;
    if (!forProfile) return;
    const run = ++attempt.current;
    stopTimers();
    setPhase("awaiting_browser");
    setErrorMessage(null);
    let info: SsoLoginInfo;
    try {
      info = await startSsoLogin(forProfile);
    } catch (e) {
      if (servedRef.current === forProfile && run === attempt.current) fail(errorText(e));
      return;
    }
    if (servedRef.current !== forProfile || run !== attempt.current) return;
    pending.current = info;
    const url = info.verificationUriComplete || info.verificationUri;
    setUserCode(info.userCode);
    setVerificationUri(url);
    if (isAllowedVerificationUrl(url)) {
      platform("opener.open_url", { url }).catch(() => {});
    } else {
      console.warn("[useSsoLogin] Verification URL failed validation, not opening browser:", url);
    }
    setPhase("polling");
    interval.current = Math.max(1, Number(info.interval) || 5) * 1000;
    polling.current = false;
    pollTimer.current = setTimeout(() => poll(forProfile, run), interval.current);
  }, [poll, setPhase]);

  const cancelLogin = useCallback(() => {
    attempt.current += 1;
    stopTimers();
    pending.current = null;
    setPhase("idle");
    setUserCode(null);
    setVerificationUri(null);
    setErrorMessage(null);
  }, [setPhase]);

  const signOut = useCallback(async () => {
    const forProfile = servedRef.current;
    if (!forProfile) return;
    attempt.current += 1;
    stopTimers();
    pending.current = null;
    try {
      await ssoSignOut(forProfile);
    } catch (e) {
      console.error("[useSsoLogin] Failed to sign out of SSO:", e);
    }
    if (servedRef.current !== forProfile) return;
    setPhase("idle");
    setNeedsLogin(true);
    setUserCode(null);
    setVerificationUri(null);
    setErrorMessage(null);
    setExpiresAt(null);
  }, [setPhase]);

  return { state, needsLogin, userCode, verificationUri, errorMessage, expiresAt, profile: served, startLogin, cancelLogin, signOut };
}
