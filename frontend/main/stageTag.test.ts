import { describe, expect, it } from "vitest";
import { detectStageTag } from "./stageTag";
import { sortTables } from "./TablesList";

describe("detectStageTag", () => {
  it.each([
    ["prod", null],
    ["prod_users", "PROD"],
    ["users.prod", "PROD"],
    ["users-production", "PROD"],
    ["app_prod_users", null],
    ["QA-Orders", "DEV"],
    ["pre-prod-orders", "STG"],
    ["dev-stage", "STG"],
    ["test-prod", "PROD"],
    ["orders_uat", "STG"],
    ["Sandbox.orders", "DEV"],
    ["orders", null],
    ["production", null],
  ])("%s → %s", (name, badge) => {
    expect(detectStageTag(name)?.badge ?? null).toBe(badge);
  });
});

describe("sortTables", () => {
  const names = ["b_dev", "a", "prod_z", "prod_a", "c", "stg_x", "a_dev"];
  const tags = new Map(names.map((n) => [n, detectStageTag(n)]));
  it("by stage descending: untagged first, then DEV, STG and PROD, each A to Z", () => {
    expect(sortTables(names, { sortBy: "stage", sortDirection: "desc", stageFilters: [] }, tags)).toEqual(["a", "c", "a_dev", "b_dev", "stg_x", "prod_a", "prod_z"]);
  });
  it("by name, reversed for descending", () => {
    expect(sortTables(["b", "a", "C"], { sortBy: "alpha", sortDirection: "desc", stageFilters: [] }, new Map())).toEqual(["C", "b", "a"]);
  });
});
