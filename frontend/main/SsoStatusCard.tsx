// The sign-on state of the current SSO profile, above the tables list.
import { Button, Spinner, StatusDot } from "../shared/controls";

export type SsoState = "idle" | "checking" | "awaiting_browser" | "polling" | "success" | "error";

export interface SsoStatusCardProps {
  state: SsoState;
  needsLogin: boolean;
  errorMessage: string | null;
  onStartLogin: () => void;
  onCancelLogin: () => void;
  onSignOut: () => void;
}

export function SsoStatusCard({ state, needsLogin, errorMessage, onStartLogin, onCancelLogin, onSignOut }: SsoStatusCardProps) {
  let indicator, text, button;
  if (state === "awaiting_browser" || state === "polling") {
    indicator = <Spinner size="xs" className="text-amber-500" />;
    text = "Waiting for browser...";
    button = <Button size="xs" inline onClick={onCancelLogin}>Cancel</Button>;
  } else if (state === "error") {
    indicator = <StatusDot status="error" />;
    text = "SSO login failed";
    button = <Button size="xs" color="red" inline onClick={onStartLogin}>Retry</Button>;
  } else if (needsLogin) {
    indicator = <StatusDot status="warn" />;
    text = "SSO sign-in required";
    button = <Button size="xs" color="green" inline onClick={onStartLogin}>Sign In</Button>;
  } else {
    indicator = <StatusDot status="ok" />;
    text = "SSO authenticated";
    button = <Button size="xs" inline onClick={onSignOut}>Sign Out</Button>;
  }
  return (
    <div data-testid="sso-status" className="mb-2 rounded-md border border-slate-200 bg-white p-2 dark:border-slate-700 dark:bg-slate-800">
      <div className="flex items-center gap-2">
        {indicator}
        <span className="min-w-0 flex-1 text-xs font-medium leading-tight">{text}</span>
        {button}
      </div>
      {state === "error" && errorMessage && <p className="mt-1 text-xs text-red-600 dark:text-red-400">{errorMessage}</p>}
    </div>
  );
}

export function SsoCodeOverlay({ userCode, onCancel }: { userCode: string; onCancel: () => void }) {
  return (
    <div className="fixed inset-0 z-[80] flex items-center justify-center bg-black/50">
      <div className="flex flex-col items-center gap-4 rounded-xl bg-white p-8 shadow-2xl dark:bg-slate-800">
        <p className="text-base font-medium">Verify this code in your browser</p>
        <p className="select-all font-mono text-5xl tracking-[0.3em]">{userCode}</p>
        <p className="flex items-center gap-2 text-sm text-slate-500 dark:text-slate-400">
          <Spinner size="sm" /> Waiting for authentication...
        </p>
        <Button inline onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}
