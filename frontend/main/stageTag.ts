// The stage a table name carries at its start or end: production, staging or development.
export type StageTier = "prod" | "staging" | "dev";
export type Stage = StageTier | "none";

export interface StageTag {
  tier: StageTier;
  badge: "PROD" | "STG" | "DEV";
  color: "red" | "amber" | "green";
}

export const STAGE_RANK: Record<Stage, number> = { prod: 0, staging: 1, dev: 2, none: 3 };
export const ALL_STAGES: Stage[] = ["prod", "staging", "dev", "none"];

const TAGS: Record<StageTier, StageTag> = {
  prod: { tier: "prod", badge: "PROD", color: "red" },
  staging: { tier: "staging", badge: "STG", color: "amber" },
  dev: { tier: "dev", badge: "DEV", color: "green" },
};

// Tried in this order; the first word found at either end decides.
const WORDS: [string, StageTier][] = [
  ["production", "prod"],
  ["preprod", "staging"],
  ["pre-prod", "staging"],
  ["pre_prod", "staging"],
  ["prod", "prod"],
  ["prd", "prod"],
  ["staging", "staging"],
  ["stage", "staging"],
  ["stg", "staging"],
  ["beta", "staging"],
  ["uat", "staging"],
  ["development", "dev"],
  ["sandbox", "dev"],
  ["demo", "dev"],
  ["test", "dev"],
  ["local", "dev"],
  ["dev", "dev"],
  ["tst", "dev"],
  ["qa", "dev"],
  ["sbx", "dev"],
];
const SEPARATORS = ["_", "-", "."];

export function detectStageTag(name: string): StageTag | null {
  const lower = name.toLowerCase();
  for (const [word, tier] of WORDS) {
    for (const sep of SEPARATORS) {
      if (lower.startsWith(word + sep) || lower.endsWith(sep + word)) return TAGS[tier];
    }
  }
  return null;
}

export const stageOf = (tag: StageTag | null): Stage => tag?.tier ?? "none";
