import { useState, type Dispatch, type SetStateAction } from "react";

/**
 * Local state that starts from a value the parent holds and starts over whenever that value
 * changes, like the text of a field showing a stored number. The reset happens in the render
 * that sees the new value rather than in an effect: an effect runs after the render (on a busy
 * machine, after events already queued) and would put the old text back over keys typed in
 * between.
 */
export function useFollowedState<S, T>(source: S, derive: (source: S) => T): [T, Dispatch<SetStateAction<T>>] {
  const [state, setState] = useState(() => derive(source));
  const [followed, setFollowed] = useState(source);
  if (!Object.is(followed, source)) {
    setFollowed(source);
    setState(derive(source));
  }
  return [state, setState];
}
