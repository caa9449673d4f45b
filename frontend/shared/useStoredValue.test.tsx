import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { scriptedBridge } from "./testing";
import { useStoredValue } from "./useStoredValue";

vi.spyOn(console, "debug").mockImplementation(() => {});

/** A store whose writes answer only when the test says so. */
function store(initial: Record<string, unknown>) {
  const data = { ...initial };
  const pending: (() => void)[] = [];
  const s = scriptedBridge({
    get_store_value: ({ key }) => (key in data ? data[key] : null),
    set_store_value: ({ key, value }) =>
      new Promise<null>((resolve) =>
        pending.push(() => {
          data[key] = value;
          resolve(null);
        }),
      ),
  });
  setBridgeForTesting(s.bridge);
  return { s, data, pending };
}

describe("useStoredValue", () => {
  it.each([
    ["a stored null", { sidebarWidth: null }],
    ["no stored value", {}],
  ])("shows the default for %s, loading until the first load ends", async (_what, initial) => {
    store(initial);
    const { result } = renderHook(() => useStoredValue("sidebarWidth", 220));
    expect(result.current[2]).toBe(true);
    await waitFor(() => expect(result.current[2]).toBe(false));
    expect(result.current[0]).toBe(220);
  });

  it("two function setters in a row both apply, the second on the first's result", async () => {
    const { s, pending } = store({ n: 1 });
    const { result } = renderHook(() => useStoredValue("n", 0));
    await waitFor(() => expect(result.current[0]).toBe(1));
    act(() => {
      result.current[1]((v) => v + 10);
      result.current[1]((v) => v * 2);
    });
    expect(result.current[0]).toBe(22);
    while (pending.length) await act(async () => pending.shift()!());
    expect(s.named("set_store_value").at(-1)).toEqual({ key: "n", value: 22 });
  });

  it("one write of a key in flight at a time: a newer value replaces the unsent one", async () => {
    const { s, data, pending } = store({ sidebarWidth: 220 });
    const { result } = renderHook(() => useStoredValue("sidebarWidth", 220));
    await waitFor(() => expect(result.current[2]).toBe(false));
    act(() => {
      result.current[1](300);
      result.current[1](350);
      result.current[1](400);
    });
    // Only the first went out; 350 was replaced by 400 before it was sent.
    expect(s.named("set_store_value")).toEqual([{ key: "sidebarWidth", value: 300 }]);
    await act(async () => pending.shift()!());
    expect(s.named("set_store_value")).toEqual([
      { key: "sidebarWidth", value: 300 },
      { key: "sidebarWidth", value: 400 },
    ]);
    await act(async () => pending.shift()!());
    expect(data.sidebarWidth).toBe(400);
    expect(result.current[0]).toBe(400);
  });

  it("refresh waits for the pending save, then reads back the value set", async () => {
    const { s, pending } = store({ k: "a" });
    const { result } = renderHook(() => useStoredValue("k", ""));
    await waitFor(() => expect(result.current[0]).toBe("a"));
    act(() => result.current[1]("b"));
    let refreshed = false;
    let refreshing!: Promise<void>;
    act(() => {
      refreshing = result.current[3]().then(() => {
        refreshed = true;
      });
    });
    await act(() => Promise.resolve());
    expect(refreshed).toBe(false);
    expect(s.named("get_store_value")).toHaveLength(1);
    await act(async () => pending.shift()!());
    await act(() => refreshing);
    expect(s.named("get_store_value")).toHaveLength(2);
    expect(result.current[0]).toBe("b");
  });

  it("a failed read keeps the default and a failed write keeps the value shown", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const s = scriptedBridge({
      get_store_value: () => {
        throw "Failed to load store: broken";
      },
      set_store_value: () => {
        throw "Failed to save: disk full";
      },
    });
    setBridgeForTesting(s.bridge);
    const { result } = renderHook(() => useStoredValue("w", 5));
    await waitFor(() => expect(result.current[2]).toBe(false));
    expect(result.current[0]).toBe(5);
    act(() => result.current[1](9));
    await act(() => Promise.resolve());
    expect(result.current[0]).toBe(9);
  });
});
