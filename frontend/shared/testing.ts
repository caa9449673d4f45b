// A fake native bridge for tests: records every message and answers from a handler.
import type { BridgeInternals } from "./bridge";
import { parseJson, stringifyJson } from "./json";

export interface FakeBridge extends BridgeInternals {
  sent: unknown[];
  deliver(callbackId: number, data: unknown): void;
  callbacks: Map<number, (data: unknown) => void>;
  fire(event: string, payload: unknown): void;
}

export function fakeBridge(answer: (message: any) => unknown = () => null, label = "main"): FakeBridge {
  const callbacks = new Map<number, (data: unknown) => void>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown; payloadText?: string }) => void>>();
  let next = 1;
  const sent: unknown[] = [];
  return {
    label,
    sent,
    callbacks,
    post(message) {
      sent.push(JSON.parse(JSON.stringify(message)));
      try {
        return Promise.resolve(answer(message));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    // The path the pages take: JSON text both ways, as the shell carries it.
    postRaw(text) {
      const message = parseJson(text);
      sent.push(message);
      try {
        return Promise.resolve(answer(message)).then((value) => stringifyJson(value === undefined ? null : value));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    registerCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    deliver(id, data) {
      const d = data as { message?: unknown } | null;
      const shaped = d && typeof d === "object" && "message" in d ? { ...d, message: undefined, text: stringifyJson(d.message) } : data;
      callbacks.get(id)?.(shaped);
    },
    fire(event, payload) {
      const payloadText = stringifyJson(payload === undefined ? null : payload);
      listeners.get(event)?.forEach((h) => h({ event, payload, payloadText }));
    },
  };
}

export type Handler = (args: any) => unknown;

/**
 * A fake bridge that answers commands and platform operations by name (unknown ones answer
 * null), delivers broadcasts to this page's listeners, and keeps the calls in order.
 */
export function scriptedBridge(handlers: Record<string, Handler> = {}, label = "main") {
  const calls: { name: string; args: any }[] = [];
  let bridge: FakeBridge;
  bridge = fakeBridge((m) => {
    const name = m.kind === "command" ? m.cmd : m.op;
    calls.push({ name, args: m.args });
    if (m.kind === "platform" && m.op === "event.emit") {
      queueMicrotask(() => bridge.fire(m.args.event, m.args.payload));
    }
    const h = handlers[name];
    return h ? h(m.args) : null;
  }, label);
  const named = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);
  return { bridge, calls, named, names: () => calls.map((c) => c.name) };
}
