// The window theme: read from the settings, shared between windows by "theme-changed".
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { emit } from "./bridge";
import { getSettings, saveSettings } from "./commands";
import { subscribe } from "./events";

export type Theme = "light" | "dark";
export type WindowRole = "main" | "child";

export const THEME_STORAGE_KEY = "quorvane:theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface WindowTheme {
  theme: Theme;
  isLoading: boolean;
  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;
}

function remember(theme: Theme): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    /* storage unavailable: the next start reads the settings */
  }
}

function applyClass(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

function systemTheme(): Theme {
  try {
    return window.matchMedia?.(DARK_QUERY).matches ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function useWindowTheme(windowRole: WindowRole): WindowTheme {
  const [theme, setThemeState] = useState<Theme>("light");
  const [isLoading, setLoading] = useState(true);
  // Set when the user changed the theme in this window: only then is it saved and sent on.
  const changedHere = useRef(false);

  useEffect(() => {
    let gone = false;
    (async () => {
      let chosen: Theme = "light";
      try {
        const settings = await getSettings();
        if (settings.theme === "dark" || settings.theme === "light") {
          chosen = settings.theme;
        } else if (windowRole === "main") {
          chosen = systemTheme();
          saveSettings({ ...settings, theme: chosen }).catch((e) =>
            console.error("[useWindowTheme] Failed to persist system preference theme:", e),
          );
        }
      } catch (e) {
        console.error("[useWindowTheme] Failed to load theme:", e);
      }
      if (gone) return;
      applyClass(chosen);
      remember(chosen);
      setThemeState(chosen);
      setLoading(false);
    })();
    return () => {
      gone = true;
    };
  }, [windowRole]);

  useEffect(
    () =>
      subscribe<Theme>("theme-changed", (e) => {
        if (e.payload !== "dark" && e.payload !== "light") return;
        changedHere.current = false;
        setThemeState(e.payload);
      }),
    [],
  );

  useEffect(() => {
    if (isLoading) return;
    applyClass(theme);
    if (!changedHere.current) return;
    changedHere.current = false;
    getSettings()
      .then((settings) => saveSettings({ ...settings, theme }))
      .catch((e) => console.error("[useWindowTheme] Failed to save theme:", e));
    emit("theme-changed", theme).catch(() => {});
  }, [theme, isLoading]);

  const setTheme = useCallback((next: Theme) => {
    remember(next);
    changedHere.current = true;
    setThemeState(next);
  }, []);

  const toggleTheme = useCallback(() => {
    setThemeState((current) => {
      const next: Theme = current === "dark" ? "light" : "dark";
      remember(next);
      changedHere.current = true;
      return next;
    });
  }, []);

  return { theme, isLoading, setTheme, toggleTheme };
}

const ThemeContext = createContext<WindowTheme | null>(null);

export function ThemeProvider({ windowRole, children }: { windowRole: WindowRole; children: ReactNode }) {
  const value = useWindowTheme(windowRole);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useThemeContext(): WindowTheme {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useThemeContext must be used within a ThemeProvider (WindowShell)");
  return value;
}
