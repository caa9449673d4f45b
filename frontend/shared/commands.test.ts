import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTesting } from "./bridge";
import {
  addRecentDocument,
  clearProfileData,
  getRecentTables,
  getSettings,
  invokeWithProfile,
  mergeKnownColumns,
  saveSettings,
  withProfile,
} from "./commands";
import { fakeBridge } from "./testing";

afterEach(() => setBridgeForTesting(undefined));

function sentArgs(bridge: ReturnType<typeof fakeBridge>) {
  return bridge.sent.map((m: any) => [m.cmd, m.args]);
}

describe("profile rule", () => {
  it.each([
    ["no profile", undefined, { tableName: "Orders" }],
    ["null profile", null, { tableName: "Orders" }],
    ["empty profile", "", { tableName: "Orders" }],
    ["cloud profile", "work", { tableName: "Orders", profile: "work" }],
    ["local database", "localdb:0c4b-77", { tableName: "Orders", profile: "localdb:0c4b-77" }],
    ["endpoint", "local:127.0.0.1:8000", { tableName: "Orders", profile: "local:127.0.0.1:8000" }],
  ])("%s", async (_name, profile, expected) => {
    const bridge = fakeBridge(() => ({ items: [] }));
    setBridgeForTesting(bridge);
    await invokeWithProfile("scan_table", profile, { tableName: "Orders", exclusiveStartKey: undefined });
    expect(sentArgs(bridge)).toEqual([["scan_table", expected]]);
    // Absent, never null or "".
    expect(Object.keys((bridge.sent[0] as any).args)).not.toContain("exclusiveStartKey");
  });

  it("drops a stale profile member when none is selected", () => {
    expect(withProfile(null, { profile: "old", limit: 5 })).toEqual({ limit: 5 });
  });
});

describe("wrappers", () => {
  it("send their keys in camelCase and leave absent members out", async () => {
    const bridge = fakeBridge((m) => (m.cmd === "get_recent_tables" ? ["A", "B"] : null));
    setBridgeForTesting(bridge);
    expect(await getRecentTables("work")).toEqual(["A", "B"]);
    await mergeKnownColumns("work", "Orders", null, ["pk", "sk"]);
    await addRecentDocument("work", "Orders", { partitionKey: "u#1", sortKey: null }, { pk: "u#1" });
    await clearProfileData("work", "recentTables");
    expect(sentArgs(bridge)).toEqual([
      ["get_recent_tables", { profile: "work" }],
      ["merge_known_columns", { profile: "work", tableName: "Orders", indexName: null, newColumns: ["pk", "sk"] }],
      // The state store compares document keys as records of the key texts.
      ["add_recent_document", { profile: "work", tableName: "Orders", documentKey: { partitionKey: "u#1", sortKey: null }, item: { pk: "u#1" } }],
      // This command reads a missing table name as null, so it is sent that way.
      ["clear_profile_data", { profile: "work", dataType: "recentTables", tableName: null }],
    ]);
  });

  it("settings round-trip: get_settings takes no arguments, setters answer nothing", async () => {
    let stored: unknown = {};
    const bridge = fakeBridge((m) => {
      if (m.cmd === "save_settings") {
        stored = m.args.settings;
        return null;
      }
      return stored;
    });
    setBridgeForTesting(bridge);
    expect(await getSettings()).toEqual({});
    expect(await saveSettings({ theme: "dark" })).toBeUndefined();
    expect(await getSettings()).toEqual({ theme: "dark" });
    expect(sentArgs(bridge)[0]).toEqual(["get_settings", {}]);
  });

  it("reject with the command's error text unchanged", async () => {
    setBridgeForTesting(
      fakeBridge(() => {
        throw "Failed to read settings: permission denied";
      }),
    );
    await expect(getSettings()).rejects.toBe("Failed to read settings: permission denied");
  });
});
