// Table descriptions for the editor's tests.
import type { TableInfo } from "../commands";

export const tableInfo = (keys: [string, "HASH" | "RANGE"][], gsi: [string, [string, string][]][] = [], lsi: [string, [string, string][]][] = []): TableInfo => ({
  name: "T",
  status: "ACTIVE",
  itemCount: 0,
  tableSizeBytes: 0,
  billingMode: "PAY_PER_REQUEST",
  provisionedThroughput: null,
  keySchema: keys.map(([attributeName, keyType]) => ({ attributeName, keyType })),
  attributeDefinitions: [],
  globalSecondaryIndexes: gsi.map(([indexName, ks]) => ({ indexName, keySchema: ks.map(([attributeName, keyType]) => ({ attributeName, keyType })), projectionType: "ALL", indexStatus: "ACTIVE" })),
  localSecondaryIndexes: lsi.map(([indexName, ks]) => ({ indexName, keySchema: ks.map(([attributeName, keyType]) => ({ attributeName, keyType })), projectionType: "ALL", indexStatus: null })),
});
