// JSON text as the native side writes it: numbers that a double holds exactly become plain
// numbers, every other number (integers beyond ±(2^53−1), decimals with more digits than a
// double keeps) stays a `LosslessNumber` with its digits, and is written back unchanged.
import { isLosslessNumber, isSafeNumber, LosslessNumber, parse, stringify } from "lossless-json";

export { isLosslessNumber, LosslessNumber };

/** A number's JSON text as the value the views hold. */
export function numberFromText(text: string): number | LosslessNumber {
  return isSafeNumber(text) ? parseFloat(text) : new LosslessNumber(text);
}

export function parseJson<T = unknown>(text: string): T {
  return parse(text, null, numberFromText) as T;
}

/** Compact JSON (or indented by `space`); exact numbers keep their digits. */
export function stringifyJson(value: unknown, space?: number | string): string {
  return stringify(value, undefined, space) ?? "null";
}

/** Whether a value is a number of either kind. */
export const isJsonNumber = (v: unknown): v is number | LosslessNumber => typeof v === "number" || isLosslessNumber(v);
