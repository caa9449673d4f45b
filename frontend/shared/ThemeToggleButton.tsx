import { Moon, Sun } from "lucide-react";
import { IconButton } from "./controls";
import { useThemeContext } from "./theme";

export function ThemeToggleButton() {
  const { theme, toggleTheme } = useThemeContext();
  const label = theme === "dark" ? "Switch to light theme" : "Switch to dark theme";
  return <IconButton variant="borderless" icon={theme === "dark" ? <Sun size={16} /> : <Moon size={16} />} aria-label={label} title={label} onClick={toggleTheme} />;
}
