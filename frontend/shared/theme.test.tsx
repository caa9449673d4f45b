import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { scriptedBridge } from "./testing";
import { ThemeProvider, useThemeContext, type WindowRole } from "./theme";
import { ThemeToggleButton } from "./ThemeToggleButton";

function Probe() {
  const { theme, isLoading } = useThemeContext();
  return <span data-testid="probe">{isLoading ? "loading" : theme}</span>;
}

function setSystemDark(dark: boolean) {
  window.matchMedia = vi.fn().mockImplementation((q: string) => ({ matches: dark && q === "(prefers-color-scheme: dark)", media: q, addEventListener() {}, removeEventListener() {} }));
}

async function start(role: WindowRole, stored: unknown, systemDark = true) {
  setSystemDark(systemDark);
  const s = scriptedBridge({ get_settings: () => (stored === undefined ? { pageSize: 10 } : { pageSize: 10, theme: stored }) });
  setBridgeForTesting(s.bridge);
  render(
    <ThemeProvider windowRole={role}>
      <Probe />
      <ThemeToggleButton />
    </ThemeProvider>,
  );
  await screen.findByText(/^(light|dark)$/);
  return s;
}

describe("useWindowTheme at start", () => {
  // stored theme × window role → theme shown, settings saved
  it.each([
    ["dark", "main", "dark", null],
    ["dark", "child", "dark", null],
    ["light", "main", "light", null],
    ["light", "child", "light", null],
    ["purple", "main", "dark", { pageSize: 10, theme: "dark" }],
    ["purple", "child", "light", null],
    [undefined, "main", "dark", { pageSize: 10, theme: "dark" }],
    [undefined, "child", "light", null],
  ] as const)("stored %s in a %s window → %s", async (stored, role, shown, saved) => {
    const s = await start(role, stored);
    expect(screen.getByTestId("probe").textContent).toBe(shown);
    expect(document.documentElement.classList.contains("dark")).toBe(shown === "dark");
    expect(localStorage.getItem("quorvane:theme")).toBe(shown);
    expect(s.named("save_settings")).toEqual(saved ? [{ settings: saved }] : []);
    expect(s.named("event.emit")).toEqual([]);
  });

  it("a main window without a stored theme and a light system starts light and saves it", async () => {
    const s = await start("main", undefined, false);
    expect(screen.getByTestId("probe").textContent).toBe("light");
    expect(s.named("save_settings")).toEqual([{ settings: { pageSize: 10, theme: "light" } }]);
  });

  it("unreadable settings leave the window light and take away the early dark class", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    document.documentElement.classList.add("dark");
    const s = scriptedBridge({
      get_settings: () => {
        throw "Failed to read settings: denied";
      },
    });
    setBridgeForTesting(s.bridge);
    render(
      <ThemeProvider windowRole="main">
        <Probe />
      </ThemeProvider>,
    );
    await screen.findByText("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("changing the theme", () => {
  it("a change made here is saved once over the file's record and broadcast", async () => {
    const s = await start("child", "light");
    await userEvent.click(screen.getByRole("button", { name: "Switch to dark theme" }));
    await screen.findByRole("button", { name: "Switch to light theme" });
    await act(() => Promise.resolve());
    expect(s.named("save_settings")).toEqual([{ settings: { pageSize: 10, theme: "dark" } }]);
    expect(s.named("event.emit")).toEqual([{ event: "theme-changed", payload: "dark" }]);
    expect(localStorage.getItem("quorvane:theme")).toBe("dark");
  });

  it("a theme received from another window is applied only", async () => {
    const s = await start("main", "light");
    act(() => s.bridge.fire("theme-changed", "dark"));
    expect(screen.getByTestId("probe").textContent).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await act(() => Promise.resolve());
    expect(s.named("save_settings")).toEqual([]);
    expect(s.named("event.emit")).toEqual([]);
  });

  it("useThemeContext outside a provider names the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useThemeContext must be used within a ThemeProvider (WindowShell)");
  });
});
