// Opening web addresses in the default browser. Only the main window holds the opener; the
// other windows hand the address to it, and it opens nothing but http and https addresses.
import { currentWindowLabel, emitTo, platform } from "./bridge";
import { useEvent } from "./events";

export const OPEN_LINK_EVENT = "open-external-link";
const MAIN = "main";

/** Whether an address is one the main window opens: http or https, nothing else. */
export function isOpenableAddress(url: unknown): url is string {
  if (typeof url !== "string" || !/^https?:\/\//i.test(url)) return false;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

const openHere = (url: string) => platform("opener.open_url", { url }).catch(() => {});

/** Opens the address from any window; a failure to open is ignored. */
export function openExternalLink(url: string): void {
  let label: string;
  try {
    label = currentWindowLabel();
  } catch {
    return;
  }
  if (label === MAIN) {
    if (isOpenableAddress(url)) void openHere(url);
    return;
  }
  emitTo(MAIN, OPEN_LINK_EVENT, url).catch(() => {});
}

/** The main window's side: opens the addresses the other windows hand over. */
export function useExternalLinkRelay(): void {
  useEvent<unknown>(OPEN_LINK_EVENT, (url) => {
    if (isOpenableAddress(url)) void openHere(url);
  });
}
