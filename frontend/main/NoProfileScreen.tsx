// The main area when the connection is the "default" profile and no AWS file names any profile
// (a first start on a machine without AWS configuration): what can be done here instead of a
// raw client error.
import { Database, Plug, Server } from "lucide-react";
import { Button, StatusDot } from "../shared/controls";
import { useConnectionHub } from "./ConnectionHub";
import type { LocalDbView } from "../shared/connectionCommands";
import { CreateLocalDatabaseDialog } from "./LocalPane";
import type { LocalConnection } from "./useLocalConnections";

export const NO_PROFILE_TITLE = "No AWS profile is configured";
export const NO_PROFILE_TEXT =
  "Quorvane found no AWS configuration on this computer (no profile in ~/.aws/config or ~/.aws/credentials). You can still work with a DynamoDB-compatible endpoint or a local database:";
export const NO_PROFILE_AWS_HINT = "To use AWS, add a profile (for example with \u201caws configure\u201d) and press Refresh in the tables list.";
export const NO_PROFILE_SIDEBAR_TEXT = "No AWS profile is configured.";
export const ADD_ENDPOINT_LABEL = "Add endpoint connection";
export const ADD_ENDPOINT_TEXT = "Connect to DynamoDB Local or another DynamoDB-compatible server by host and port.";
export const DETECTED_LABEL = "Endpoints detected on this computer";
export const DETECTING_TEXT = "Looking for endpoints on this computer...";
export const NONE_DETECTED_TEXT = "None found yet. A DynamoDB-compatible server started on this computer shows up here.";
export const NEW_LOCAL_DB_LABEL = "New local database";
export const NEW_LOCAL_DB_TEXT = "A database that Quorvane keeps on this computer. No AWS account needed.";

/** Whether `profile` is the stand-in "default" the profile list gives when no file names a profile. */
export function isUnconfiguredDefault(profile: string | null, info: Record<string, { configured?: boolean } | undefined>): boolean {
  return profile === "default" && info.default?.configured === false;
}

export interface NoProfileScreenProps {
  endpoints: LocalConnection[];
  isDetecting: boolean;
  onAddEndpoint: () => void;
  onConnectEndpoint: (c: LocalConnection) => void;
  onNewLocalDatabase: () => void;
}

function Offer({ icon, title, text, children }: { icon: React.ReactNode; title: string; text: string; children?: React.ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded-lg border border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-800/60">
      <h3 className="flex items-center gap-2 text-sm font-semibold">
        {icon}
        {title}
      </h3>
      {text && <p className="text-xs text-slate-500 dark:text-slate-400">{text}</p>}
      {children}
    </section>
  );
}

export function NoProfileScreen({ endpoints, isDetecting, onAddEndpoint, onConnectEndpoint, onNewLocalDatabase }: NoProfileScreenProps) {
  const shown = [...endpoints].sort((a, b) => Number(b.isOnline) - Number(a.isOnline));
  return (
    <div data-testid="no-profile-screen" className="flex min-h-0 flex-1 justify-center overflow-y-auto p-6">
      <div className="flex w-full max-w-xl flex-col gap-4 self-center">
        <div>
          <h2 className="text-lg font-semibold">{NO_PROFILE_TITLE}</h2>
          <p className="mt-1 text-sm text-slate-600 dark:text-slate-300">{NO_PROFILE_TEXT}</p>
        </div>
        <Offer icon={<Plug size={14} />} title={ADD_ENDPOINT_LABEL} text={ADD_ENDPOINT_TEXT}>
          <div>
            <Button inline size="sm" onClick={onAddEndpoint}>
              {ADD_ENDPOINT_LABEL}
            </Button>
          </div>
        </Offer>
        <Offer icon={<Server size={14} />} title={DETECTED_LABEL} text={shown.length > 0 ? "" : isDetecting ? DETECTING_TEXT : NONE_DETECTED_TEXT}>
          {shown.length > 0 && (
            <ul className="flex flex-col gap-1" data-testid="detected-endpoints">
              {shown.map((c) => (
                <li key={c.id} className="flex items-center gap-2 text-sm">
                  <StatusDot status={c.isOnline ? "ok" : "off"} label={c.isOnline ? "Online" : "Offline"} />
                  <span className="min-w-0 flex-1 truncate">{c.name}</span>
                  <code className="shrink-0 text-xs text-slate-500 dark:text-slate-400">{c.endpoint}</code>
                  <Button inline size="xs" aria-label={`Connect to ${c.name}`} onClick={() => onConnectEndpoint(c)}>
                    Connect
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </Offer>
        <Offer icon={<Database size={14} />} title={NEW_LOCAL_DB_LABEL} text={NEW_LOCAL_DB_TEXT}>
          <div>
            <Button inline size="sm" color="green" onClick={onNewLocalDatabase}>
              {NEW_LOCAL_DB_LABEL}
            </Button>
          </div>
        </Offer>
        <p className="text-xs text-slate-500 dark:text-slate-400">{NO_PROFILE_AWS_HINT}</p>
      </div>
    </div>
  );
}

/**
 * The creation dialog opened from the main window: a database made here runs inside the
 * program at once and becomes the current connection.
 */
export function MainWindowLocalDatabaseDialog({ isOpen, onClose, onReady }: { isOpen: boolean; onClose: () => void; onReady: (db: LocalDbView) => void }) {
  const hub = useConnectionHub();
  const created = async (db: LocalDbView) => {
    let ready = db;
    try {
      if (db.mode !== "native") ready = await hub.sandboxes.setRunMode(db.id, "native", null);
    } catch (e) {
      console.error("[NoProfileScreen] Failed to open the new local database:", e);
      return;
    }
    onReady(ready);
  };
  return <CreateLocalDatabaseDialog isOpen={isOpen} onClose={onClose} onLateFailure={(t) => console.error("[NoProfileScreen] Local database creation failed:", t)} onCreated={(db) => void created(db)} />;
}
