// The consent questions of the start: the consent dialog, answered once per consent version,
// and the prompt that asks a user who declined again after an update when the flag document
// allows it.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cx, Modal } from "../shared/controls";
import { useSettingsContext, type AppSettings } from "../shared/settings";
import { sharedFlags } from "./vendor";

export const CONSENT_VERSION = 3;
export const CONSENT_TIMEOUT_MS = 30_000;

export const CONSENT_TITLE = "Help shape Quorvane";
export const CONSENT_TEXT = [
  "Quorvane can share anonymous usage information: which features get used and how things perform. These metrics help us know what to fix next and help us see a broad view of the user experience.",
  "It’s never used to track you, never sold, and never shared with anyone else. Your table names, queries and data never leave your machine.",
  "Quorvane also counts an anonymous app open each time you launch it, so we know how many people use it, and sends a report when it crashes, so we can fix what broke. Those two stay on either way.",
];
export const CONSENT_FOOTNOTE = "Closing this window leaves your current setting unchanged. You can change it any time in Settings.";
export const PROMPT_TITLE = "Share anonymous usage data?";
export const PROMPT_TEXT = [
  "Usage sharing is off. Turning it on sends anonymous counts of which features get used and how things perform.",
  "Your table names, queries and data never leave your machine.",
  "Quorvane counts an anonymous app open each time you launch it, and sends a report when it crashes. Those two stay on either way.",
];
export const PROMPT_FOOTNOTE = "Closing this window counts as no. We’ll ask again after Quorvane updates. You can change this any time in Settings.";

export type ConsentAnswer = "accept" | "decline" | "close";

/**
 * The settings an answer of the consent dialog stores. Closing records only the version, so
 * the earlier choice (or no choice at all) stays: consent is never granted without an answer.
 * Declining also counts as the prompt's answer for the running version, so the user who just
 * said no is not asked again at the next launch, only after an update.
 */
export function consentAnswerSettings(answer: ConsentAnswer, appVersion: string | null = null): Partial<AppSettings> {
  if (answer === "accept") return { telemetryConsent: true, telemetryConsentVersion: CONSENT_VERSION };
  if (answer === "decline") return { telemetryConsent: false, telemetryConsentVersion: CONSENT_VERSION, ...(appVersion ? { telemetryPromptVersion: appVersion } : {}) };
  return { telemetryConsentVersion: CONSENT_VERSION };
}

export const isConsentDue = (s: Pick<AppSettings, "telemetryConsentVersion">) => s.telemetryConsentVersion === null || s.telemetryConsentVersion < CONSENT_VERSION;

// The launch's consent-due flag: the first value computed after the settings were read.
let launchConsentDue: boolean | null = null;
export function resetLaunchConsentForTesting(): void {
  launchConsentDue = null;
}

export function useConsentDue(): { due: boolean; launchDue: boolean | null } {
  const { settings, hydrated } = useSettingsContext();
  if (!hydrated) return { due: false, launchDue: launchConsentDue };
  const due = isConsentDue(settings);
  if (launchConsentDue === null) launchConsentDue = due;
  return { due, launchDue: launchConsentDue };
}

export function useTelemetryPrompt(launchDue: boolean | null): boolean {
  const { settings, hydrated, appVersion } = useSettingsContext();
  const candidate = hydrated && launchDue === false && settings.telemetryConsent === false && !!appVersion && settings.telemetryPromptVersion !== appVersion;
  const [offer, setOffer] = useState<boolean | null>(null);
  useEffect(() => {
    if (!candidate || offer !== null) return;
    let live = true;
    sharedFlags().then((f) => live && setOffer(f.offerTelemetryPrompt));
    return () => {
      live = false;
    };
  }, [candidate, offer]);
  return candidate && offer === true;
}

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Focus moves into the box, Tab cycles inside it, and goes back where it was afterwards. */
function useFocusTrap(box: React.RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, [box]);
  return (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Tab" || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i === -1 || i === items.length - 1 ? 0 : i + 1;
    e.preventDefault();
    items[next].focus();
  };
}

/** Calls `answer` at most once: the first of the buttons, Escape, a click beside or a timer wins. */
function useOnce<T>(answer: (a: T) => void) {
  const done = useRef(false);
  const latest = useRef(answer);
  latest.current = answer;
  return (a: T) => {
    if (done.current) return;
    done.current = true;
    latest.current(a);
  };
}

function ConsentFrame({ title, testId, onDismiss, children, footnote }: { title: string; testId: string; onDismiss: () => void; children: ReactNode; footnote: string }) {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(box);
  return (
    <Modal
      title={title}
      onClose={onDismiss}
      // Heard before anything else of the page, an open list included.
      escape="window"
      testId={testId}
      backdrop="z-[80] bg-black/50 p-4"
      box={{ ref: box, tabIndex: -1, onKeyDown }}
      className="w-full max-w-lg rounded-lg bg-white p-6 text-slate-800 shadow-2xl outline-none dark:bg-slate-800 dark:text-slate-100"
    >
      <h2 className="mb-3 text-lg font-semibold">{title}</h2>
      {children}
      <p className="mt-4 text-xs italic text-slate-500 dark:text-slate-400">{footnote}</p>
    </Modal>
  );
}

const BUTTON = "rounded-md px-4 py-1.5 text-sm font-medium focus:outline-none focus-visible:ring-2 focus-visible:ring-teal-500";
const SECONDARY = cx(BUTTON, "border border-slate-300 bg-white text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:bg-slate-700 dark:text-slate-100 dark:hover:bg-slate-600");
const PRIMARY = cx(BUTTON, "bg-teal-600 text-white hover:bg-teal-700");

export function TelemetryConsentDialog({ onAnswer, timeoutMs = CONSENT_TIMEOUT_MS }: { onAnswer: (a: ConsentAnswer) => void; timeoutMs?: number }) {
  const once = useOnce(onAnswer);
  const close = () => once("close");
  useEffect(() => {
    const t = setTimeout(() => once("close"), timeoutMs);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <ConsentFrame title={CONSENT_TITLE} testId="consent-dialog" onDismiss={close} footnote={CONSENT_FOOTNOTE}>
      <div className="space-y-2 text-sm">{CONSENT_TEXT.map((t) => <p key={t}>{t}</p>)}</div>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={SECONDARY} onClick={() => once("decline")}>No thanks</button>
        <button type="button" className={PRIMARY} onClick={() => once("accept")}>Count me in</button>
      </div>
    </ConsentFrame>
  );
}

export function TelemetryPromptDialog({ onAnswer }: { onAnswer: (turnOn: boolean) => void }) {
  const once = useOnce(onAnswer);
  return (
    <ConsentFrame title={PROMPT_TITLE} testId="telemetry-prompt" onDismiss={() => once(false)} footnote={PROMPT_FOOTNOTE}>
      <div className="space-y-2 text-sm">{PROMPT_TEXT.map((t) => <p key={t}>{t}</p>)}</div>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={SECONDARY} onClick={() => once(false)}>No thanks</button>
        <button type="button" className={SECONDARY} onClick={() => once(true)}>Turn it on</button>
      </div>
    </ConsentFrame>
  );
}

/** The consent dialog while due; else, in a later launch, the prompt when it is offered. */
export function StartupOverlay() {
  const { updateSettings, appVersion } = useSettingsContext();
  const { due, launchDue } = useConsentDue();
  const prompt = useTelemetryPrompt(launchDue);
  if (due) return <TelemetryConsentDialog onAnswer={(a) => updateSettings(consentAnswerSettings(a, appVersion))} />;
  if (launchDue) return null;
  if (prompt && appVersion)
    return <TelemetryPromptDialog onAnswer={(on) => updateSettings(on ? { telemetryConsent: true, telemetryPromptVersion: appVersion } : { telemetryPromptVersion: appVersion })} />;
  return null;
}
