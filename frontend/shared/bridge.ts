// The one way from a page to the native side: named commands, channels that carry a running
// command's messages back, named events, and the shell's platform operations; and the one
// way to the vendor service the shell names.
//
// The native shell injects `window.__QUORVANE_INTERNALS__` into every page of its content
// scheme before any page script runs; this module is the typed layer over it. Messages go
// out and replies, events and channel messages come back as JSON text read and written here
// (shared/json.ts), so numbers no double holds keep their digits both ways.
import { parseJson, stringifyJson } from "./json";

/** What the native shell injects. */
export interface BridgeInternals {
  /** The label of the window this page runs in. */
  readonly label: string;
  /** Sends one message; resolves with the reply value, rejects with the error text. */
  post(message: unknown): Promise<unknown>;
  /** Sends one message as JSON text; resolves with the reply value's JSON text. */
  postRaw?(messageText: string): Promise<string>;
  registerCallback(fn: (data: unknown) => void): number;
  unregisterCallback(id: number): void;
  listen(event: string, handler: (event: RawEvent) => void): () => void;
}

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

/** An event as the shell hands it over: the payload also as its JSON text. */
interface RawEvent {
  event: string;
  payload: unknown;
  payloadText?: string;
}

declare global {
  interface Window {
    __QUORVANE_INTERNALS__?: BridgeInternals;
  }
}

let override: BridgeInternals | undefined;

/** Tests put a fake bridge in place; `undefined` restores the injected one. */
export function setBridgeForTesting(fake: BridgeInternals | undefined): void {
  override = fake;
}

function internals(): BridgeInternals {
  const b = override ?? (typeof window !== "undefined" ? window.__QUORVANE_INTERNALS__ : undefined);
  if (!b) throw "The native bridge is not available";
  return b;
}

/** The label of the calling window. */
export function currentWindowLabel(): string {
  return internals().label;
}

/** Marks a channel in an argument object; the native side maps it back to the channel. */
const CHANNEL_PREFIX = "__CHANNEL__:";

/** A stream of messages from a running command, delivered in the order sent. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #held = new Map<number, T>();
  #end: number | undefined;
  #released = false;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = internals().registerCallback((data) => this.#receive(data));
  }

  #receive(data: unknown): void {
    if (this.#released || typeof data !== "object" || data === null) return;
    const d = data as { index?: number; message?: T; text?: string; end?: number };
    if (typeof d.end === "number") {
      this.#end = d.end;
    } else if (typeof d.index === "number" && d.index >= this.#next) {
      this.#held.set(d.index, typeof d.text === "string" ? parseJson<T>(d.text) : (d.message as T));
    }
    // A message that arrives early waits for the ones before it.
    while (this.#held.has(this.#next)) {
      const message = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next += 1;
      this.onmessage(message);
    }
    if (this.#end !== undefined && this.#next >= this.#end) this.#release();
  }

  #release(): void {
    if (this.#released) return;
    this.#released = true;
    internals().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

/** Argument objects: camelCase keys, JSON values, channels as top-level members. */
export type InvokeArgs = Record<string, unknown>;

/**
 * Calls a native command. Resolves with its JSON result; rejects with its error text (a
 * plain string, never an Error object).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return send<T>(() => {
    const channels = Object.values(args)
      .filter((v): v is Channel => v instanceof Channel)
      .map((c) => c.id);
    return { kind: "command", cmd, args, channels };
  });
}

/** Posts the message made once the bridge is known to be there; a missing bridge rejects. */
function send<T>(message: () => unknown): Promise<T> {
  let bridge: BridgeInternals;
  try {
    bridge = internals();
  } catch (e) {
    return Promise.reject(e);
  }
  const built = message();
  if (!bridge.postRaw) return bridge.post(built) as Promise<T>;
  let text: string;
  try {
    text = stringifyJson(built);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return bridge.postRaw(text).then((reply) => (reply === "" ? null : parseJson(reply)) as T);
}

/** One of the shell's own operations, checked against the window's permission set. */
export function platform<T = unknown>(op: string, args: InvokeArgs = {}): Promise<T> {
  return send<T>(() => ({ kind: "platform", op, args }));
}

/**
 * Listens for an event broadcast to every window or sent to this window's label. Resolves,
 * once the registration is in place, with the function that releases it.
 */
export function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void> {
  try {
    const release = internals().listen(event, (e: RawEvent) =>
      handler({ event: e.event, payload: (typeof e.payloadText === "string" ? parseJson(e.payloadText) : e.payload) as T }),
    );
    return Promise.resolve(release);
  } catch (e) {
    return Promise.reject(e);
  }
}

let vendorBase: Promise<string> | null = null;

/** The vendor service's base address, asked of the shell once per page. */
function vendorOrigin(): Promise<string> {
  vendorBase ??= platform<string>("app.vendor_origin").then((b) => (typeof b === "string" ? b.replace(/\/+$/, "") : ""));
  return vendorBase;
}

export function resetVendorBaseForTesting(): void {
  vendorBase = null;
}

/**
 * A request to the vendor service (its release notes and flags), the one web origin a page
 * reaches itself: the shell names it and allows exactly that origin in the content policy.
 */
export const vendorRequest = (path: string, init?: RequestInit): Promise<Response> => vendorOrigin().then((origin) => fetch(origin + path, init));

/** Sends an event to every window, the sender included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return platform<void>("event.emit", { event, payload: payload ?? null });
}

/** Sends an event to the window with this label only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return platform<void>("event.emit_to", { label, event, payload: payload ?? null });
}

/** A failure value as the text a view shows: an error's message, otherwise its text form. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}
