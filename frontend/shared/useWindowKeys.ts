// Key presses and releases of the whole window while a view wants them, and the loss of focus
// that ends every held key.
import { useEffect, useRef, useState } from "react";
import { hasMod } from "./platform";

export interface WindowKeyHandlers {
  down: (e: KeyboardEvent) => void;
  up: (e: KeyboardEvent) => void;
  blur: () => void;
}

export function useWindowKeys(active: boolean, handlers: WindowKeyHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    if (!active) return;
    const down = (e: KeyboardEvent) => latest.current.down(e);
    const up = (e: KeyboardEvent) => latest.current.up(e);
    const blur = () => latest.current.blur();
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, [active]);
}

/** Whether the primary shortcut modifier is held, while `active`. */
export function useModifierHeld(active: boolean): boolean {
  const [held, setHeld] = useState(false);
  useWindowKeys(active, { down: (e) => setHeld(hasMod(e)), up: (e) => setHeld(hasMod(e)), blur: () => setHeld(false) });
  return held;
}
