// A fake native bridge for tests: records every message and answers from a handler.
import type { BridgeEvent, BridgeInternals } from "./bridge";

export interface FakeBridge extends BridgeInternals {
  sent: unknown[];
  deliver(callbackId: number, data: unknown): void;
  callbacks: Map<number, (data: unknown) => void>;
  fire(event: string, payload: unknown): void;
}

export function fakeBridge(answer: (message: any) => unknown = () => null, label = "main"): FakeBridge {
  const callbacks = new Map<number, (data: unknown) => void>();
  const listeners = new Map<string, Set<(e: BridgeEvent<unknown>) => void>>();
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
      callbacks.get(id)?.(data);
    },
    fire(event, payload) {
      listeners.get(event)?.forEach((h) => h({ event, payload }));
    },
  };
}
