import { afterEach, describe, expect, it } from "vitest";
import { Channel, errorText, invoke, listen, setBridgeForTesting } from "./bridge";
import { fakeBridge } from "./testing";

afterEach(() => setBridgeForTesting(undefined));

describe("Channel", () => {
  it("delivers in sequence order, holding early messages, and releases after the end", () => {
    const bridge = fakeBridge();
    setBridgeForTesting(bridge);
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    bridge.deliver(channel.id, { index: 1, message: 20 });
    bridge.deliver(channel.id, { end: 3 });
    expect(got).toEqual([]);
    bridge.deliver(channel.id, { index: 0, message: 10 });
    expect(got).toEqual([10, 20]);
    expect(bridge.callbacks.has(channel.id)).toBe(true);
    bridge.deliver(channel.id, { index: 2, message: 30 });
    expect(got).toEqual([10, 20, 30]);
    expect(bridge.callbacks.has(channel.id)).toBe(false);
  });

  it("ignores a repeated message and releases at once on an empty stream", () => {
    const bridge = fakeBridge();
    setBridgeForTesting(bridge);
    const got: string[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    bridge.deliver(channel.id, { index: 0, message: "a" });
    bridge.deliver(channel.id, { index: 0, message: "again" });
    expect(got).toEqual(["a"]);
    const empty = new Channel();
    bridge.deliver(empty.id, { end: 0 });
    expect(bridge.callbacks.has(empty.id)).toBe(false);
  });

  it("travels in the argument object as a marker and is declared with the call", async () => {
    const bridge = fakeBridge();
    setBridgeForTesting(bridge);
    const onEvent = new Channel();
    await invoke("query_stream", { tableName: "T", onEvent });
    expect(bridge.sent).toEqual([
      { kind: "command", cmd: "query_stream", args: { tableName: "T", onEvent: `__CHANNEL__:${onEvent.id}` }, channels: [onEvent.id] },
    ]);
  });
});

describe("events and failures", () => {
  it("listen resolves with a release function", async () => {
    const bridge = fakeBridge();
    setBridgeForTesting(bridge);
    const got: unknown[] = [];
    const release = await listen<string>("theme-changed", (e) => got.push(e.payload));
    bridge.fire("theme-changed", "dark");
    release();
    bridge.fire("theme-changed", "light");
    expect(got).toEqual(["dark"]);
  });

  it("invoke without a bridge rejects rather than throwing", async () => {
    await expect(invoke("get_settings")).rejects.toBe("The native bridge is not available");
  });

  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    [{ code: 3 }, '{"code":3}'],
  ])("errorText(%o)", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("exact numbers", () => {
  const BIG = "12345678901234567890123";
  it("12345678901234567890123 keeps its digits through a reply, a channel and an event, and back", async () => {
    const bridge = fakeBridge((m) => (m.cmd === "echo" ? m.args.value : null));
    setBridgeForTesting(bridge);
    const { parseJson, stringifyJson } = await import("./json");
    const value = parseJson(`{"n":${BIG},"d":3.14159265358979323846,"s":1.5}`);
    const reply = await invoke<Record<string, unknown>>("echo", { value });
    expect(stringifyJson(reply)).toBe(`{"n":${BIG},"d":3.14159265358979323846,"s":1.5}`);
    expect(reply.s).toBe(1.5);
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    bridge.callbacks.get(channel.id)?.({ index: 0, text: `{"items":[{"n":${BIG}}]}` });
    expect(stringifyJson(got[0])).toBe(`{"items":[{"n":${BIG}}]}`);
    const events: unknown[] = [];
    await listen("e", (e) => events.push(e.payload));
    bridge.fire("e", parseJson(`{"n":${BIG}}`));
    expect(stringifyJson(events[0])).toBe(`{"n":${BIG}}`);
    expect(JSON.stringify(bridge.sent[0])).not.toContain("1.2345678901234568e+22");
  });
});
