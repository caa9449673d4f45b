// Subscribing to window events from a view: a registration that completes after the view has
// gone is released at once, and events after the view has gone are ignored.
import { useEffect, useRef } from "react";
import { listen, type BridgeEvent } from "./bridge";

/** Starts listening; the answer stops it, whether or not the registration has completed. */
export function subscribe<T>(event: string, handler: (event: BridgeEvent<T>) => void, onListening?: () => void): () => void {
  let gone = false;
  let release: (() => void) | null = null;
  listen<T>(event, (e) => {
    if (!gone) handler(e);
  }).then(
    (r) => {
      if (gone) r();
      else {
        release = r;
        onListening?.();
      }
    },
    (e) => console.error(`Failed to listen for ${event}:`, e),
  );
  return () => {
    gone = true;
    release?.();
    release = null;
  };
}

/** Listens for `event` while the view is shown; the latest handler is always the one called. */
export function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe<T>(event, (e) => latest.current(e.payload)), [event]);
}
