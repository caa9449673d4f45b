import { describe, expect, it } from "vitest";
import { setBridgeForTesting } from "./bridge";
import { crashLocation, errorCategory, usageTelemetry } from "./telemetry";
import { scriptedBridge } from "./testing";

describe("usageTelemetry", () => {
  it("joins the name and the first qualifier, with the count as the only metadata", () => {
    const s = scriptedBridge({
      track_telemetry_event: () => {
        throw "command track_telemetry_event not found";
      },
    });
    setBridgeForTesting(s.bridge);
    usageTelemetry.trackUsage("table_switch", { source: "tab" });
    usageTelemetry.trackUsage("stage_document", { op: "delete", count: 3 });
    usageTelemetry.trackLaunch();
    usageTelemetry.trackCrash("script_error", "TypeError", "index-abc.js:12");
    expect(s.named("track_telemetry_event")).toEqual([
      { category: "usage", action: "table_switch:tab" },
      { category: "usage", action: "stage_document:delete", metadata: { count: 3 } },
      { category: "health", action: "launch" },
      { category: "crash", action: "script_error", metadata: { error_category: "TypeError", location: "index-abc.js:12" } },
    ]);
  });

  it.each([
    [new TypeError("x"), "TypeError"],
    [Object.assign(new Error("x"), { name: "" }), "Error"],
    ["a text", "UnknownError"],
    [{ message: "plain object" }, "UnknownError"],
  ])("the category of %o is %s", (value, category) => {
    expect(errorCategory(value)).toBe(category);
  });

  it.each([
    ["TypeError: x\n    at render (quorvane://localhost/assets/index-Ab1.js:120:7)", "index-Ab1.js:120"],
    ["\n    in Broken (at App.tsx:33)\n    in div", "App.tsx:33"],
    ["no file here", "unknown"],
    [undefined, "unknown"],
  ])("the location in %j is %s", (stack, location) => {
    expect(crashLocation(stack)).toBe(location);
  });
});

describe("installCrashHandlers", () => {
  it("reports an uncaught non-error value as UnknownError and an unhandled rejection under its own action, once per page", async () => {
    const { installCrashHandlers, CRASH_SCRIPT_ERROR, CRASH_UNHANDLED_REJECTION } = await import("./telemetry");
    const s = scriptedBridge();
    setBridgeForTesting(s.bridge);
    installCrashHandlers();
    installCrashHandlers();
    window.dispatchEvent(new ErrorEvent("error", { error: "thrown text", filename: "quorvane://localhost/assets/index-Q1.js:40" }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = new RangeError("late");
    window.dispatchEvent(rejection);
    const sent = s.named("track_telemetry_event");
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual({ category: "crash", action: CRASH_SCRIPT_ERROR, metadata: { error_category: "UnknownError", location: "index-Q1.js:40" } });
    expect(sent[1]).toMatchObject({ category: "crash", action: CRASH_UNHANDLED_REJECTION, metadata: { error_category: "RangeError" } });
  });
});
