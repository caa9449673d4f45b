import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "../shared/bridge";
import { scriptedBridge, type Handler } from "../shared/testing";
import { TablesList, type TablesListProps } from "./TablesList";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});

function show(handlers: Record<string, Handler>, props: Partial<TablesListProps> = {}) {
  const s = scriptedBridge(handlers);
  setBridgeForTesting(s.bridge);
  const noop = () => {};
  render(
    <TablesList
      selectedTable={null}
      onTableSelect={noop}
      recentDatabases={[]}
      awsProfile="work"
      ssoNeedsLogin={false}
      ssoState="idle"
      ssoUserCode={null}
      ssoErrorMessage={null}
      profileInfoMap={{}}
      onSsoStartLogin={noop}
      onSsoCancelLogin={noop}
      onSsoSignOut={noop}
      onTablesChange={noop}
      onRemoveRecentDatabase={noop}
      onTableHover={noop}
      watchedTables={new Set()}
      tableGroups={[]}
      onOpenGroup={noop}
      onDeleteGroup={noop}
      onRenameGroup={noop}
      {...props}
    />,
  );
  return s;
}

describe("TablesList", () => {
  it("hiding every stage present says no table matches; an empty connection says none found", async () => {
    show({ list_tables: () => ["prod_orders", "users"] });
    await screen.findByText("Tables (2)");
    await userEvent.click(screen.getByRole("button", { name: "Hide Prod tables" }));
    await userEvent.click(screen.getByRole("button", { name: "Hide Other tables" }));
    expect(screen.getByText("No tables match your search")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Show Prod tables" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("an empty connection shows No tables found", async () => {
    show({ list_tables: () => [] });
    await screen.findByText("No tables found");
  });

  it("a failed listing shows the native text unchanged, and Refresh tries again", async () => {
    let fail = true;
    const s = show({
      list_tables: () => {
        if (fail) throw "Failed to list tables: connection refused";
        return ["a"];
      },
    });
    await screen.findByText("Error: Failed to list tables: connection refused");
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("Tables (1)");
    expect(s.named("list_tables")).toEqual([{ profile: "work" }, { profile: "work" }]);
  });

  it("while SSO sign-in is required nothing is listed and the card asks to sign in", async () => {
    const s = show({ list_tables: () => ["a"] }, { ssoNeedsLogin: true, profileInfoMap: { work: { name: "work", profileType: "sso" } } });
    await screen.findByText("SSO sign-in required");
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Tables (0)")).toBeTruthy());
    expect(s.named("list_tables")).toEqual([]);
  });

  it("Ctrl+click opens the table in its own window instead of selecting it", async () => {
    const onTableSelect = vi.fn();
    const onTableOpenInWindow = vi.fn();
    show({ list_tables: () => ["Orders"] }, { onTableSelect, onTableOpenInWindow });
    await screen.findByText("Tables (1)");
    const row = document.querySelector('[data-table-row="Orders"]') as HTMLElement;
    fireEvent.click(row, { ctrlKey: true });
    // The meta key belongs to the desktop here.
    fireEvent.click(row, { metaKey: true });
    expect(onTableOpenInWindow.mock.calls).toEqual([["Orders"]]);
    expect(onTableSelect.mock.calls).toEqual([["Orders"]]);
    fireEvent.keyDown(row, { key: "Enter", ctrlKey: true });
    expect(onTableOpenInWindow).toHaveBeenCalledTimes(2);
  });

  it("a table name's tooltip shows after the delay and goes as soon as the pointer leaves the row", async () => {
    show({ list_tables: () => ["customer_orders_2024_archive", "users"] });
    await screen.findByText("Tables (2)");
    const row = (name: string) => document.querySelector(`[data-table-row="${name}"]`) as HTMLElement;
    const tip = () => screen.queryAllByRole("status").map((e) => e.textContent);
    vi.useFakeTimers();
    try {
      fireEvent.mouseEnter(row("customer_orders_2024_archive"));
      act(() => void vi.advanceTimersByTime(1000));
      expect(tip()).toEqual(["customer_orders_2024_archive"]);
      fireEvent.mouseLeave(row("customer_orders_2024_archive"));
      expect(tip()).toEqual([]);
      // Straight on to the next row, its tooltip shows at once.
      fireEvent.mouseEnter(row("users"));
      expect(tip()).toEqual(["users"]);
      fireEvent.mouseLeave(row("users"));
      act(() => void vi.advanceTimersByTime(5000));
      expect(tip()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
