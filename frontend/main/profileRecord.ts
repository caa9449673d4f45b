// Reading one of a connection's stored records for the main window's hooks.
import type { RefObject } from "react";

/**
 * Reads the record of `profile` while it is the current one: an answer that comes after a
 * switch to another connection is dropped, a failure is logged under `failure`, and the
 * loading flag ends either way.
 */
export function readProfileRecord<T>(profile: string, current: RefObject<string | null>, read: (profile: string) => Promise<T>, apply: (value: T) => void, setLoading: (loading: boolean) => void, failure: string): void {
  setLoading(true);
  read(profile).then(
    (value) => {
      if (current.current !== profile) return;
      apply(value);
      setLoading(false);
    },
    (e) => {
      if (current.current !== profile) return;
      console.error(failure, e);
      setLoading(false);
    },
  );
}
