// The platform's primary shortcut modifier: Command on macOS, Control elsewhere.
export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && (navigator.platform ?? "").toUpperCase().includes("MAC");
}

/** Whether the event carries the primary modifier. */
export const hasMod = (e: { metaKey: boolean; ctrlKey: boolean }) => (isMacPlatform() ? e.metaKey : e.ctrlKey);
