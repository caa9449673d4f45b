// The native commands behind connections: endpoint detection and probes, local databases,
// and single sign-on.
import { invoke } from "./bridge";

/** One server the native detector found, or one that answered a port scan. */
export interface DetectedInstance {
  host: string;
  port: number;
  label: string;
  endpoint: string;
}

export const getDetectedInstances = () => invoke<DetectedInstance[]>("get_detected_instances");
export const checkLocalEndpoint = (host: string, port: number) => invoke<boolean>("check_local_endpoint", { host, port });
export const scanPortRange = (host: string, startPort: number, endPort: number) =>
  invoke<DetectedInstance[]>("scan_port_range", { host, startPort, endPort });

export type RunMode = "off" | "native" | "http";

/** One local database as the native registry reports it. */
export interface LocalDbView {
  id: string;
  name: string;
  path: string;
  mode: RunMode;
  httpPort: number | null;
  startOnBoot: boolean;
  running: boolean;
  livePort: number | null;
}

export type CreateInit =
  | { kind: "empty" }
  | { kind: "clone"; sourceProfile: string; sourceTable: string; sampleLimit: number | null }
  | { kind: "import"; sourceDir: string; schemaPath: string };

/** What a creation by import also answers: the lines the import could not read and its first warnings. */
export interface ImportReport {
  skippedLines?: number;
  warnings?: string[];
}

export const listLocalDbs = () => invoke<LocalDbView[]>("list_local_dbs");
export const createLocalDb = (name: string, init: CreateInit) => invoke<LocalDbView & ImportReport>("create_local_db", { name, init });
export const deleteLocalDb = (id: string) => invoke<null>("delete_local_db", { id });
/** `port` always travels, as null when none is given: the command reads null as "none". */
export const setSandboxRunMode = (id: string, mode: RunMode, port: number | null) =>
  invoke<LocalDbView>("set_sandbox_run_mode", { id, mode, port });
export const setSandboxStartOnBoot = (id: string, enabled: boolean) =>
  invoke<LocalDbView>("set_sandbox_start_on_boot", { id, enabled });
export const suggestExposePort = () => invoke<number>("suggest_expose_port");

/** The payload of "sandbox-http-bind-failed". */
export interface BindFailure {
  name: string;
  port: number;
}
export const BIND_FAILED_EVENT = "sandbox-http-bind-failed";
export const LOCAL_CONNECTIONS_CHANGED_EVENT = "local-connections-changed";

export interface SsoStatus {
  needsLogin: boolean;
  expiresAt: string | null;
  refreshed?: boolean;
}
export interface SsoLoginInfo {
  userCode: string;
  verificationUri: string;
  verificationUriComplete?: string | null;
  interval: number;
  expiresAt?: string | null;
}
export interface SsoTokenResult {
  status: "pending" | "slowDown" | "expired" | "denied" | "success";
  expiresAt: string | null;
  errorMessage: string | null;
}

export const checkSsoStatus = (profile: string) => invoke<SsoStatus>("check_sso_status", { profile });
export const startSsoLogin = (profile: string) => invoke<SsoLoginInfo>("start_sso_login", { profile });
export const pollSsoToken = (profile: string) => invoke<SsoTokenResult>("poll_sso_token", { profile });
export const ssoSignOut = (profile: string) => invoke<null>("sso_sign_out", { profile });
