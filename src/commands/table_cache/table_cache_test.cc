/*
 * Checks the conversion of DescribeTable replies to TableInfo and its JSON text, then the cache's
 * lifetime and its separation of profiles. The cache tests inject a clock that moves only when the
 * test advances it, so ages are exact and nothing sleeps. Entries are made with just a name, as
 * the cache does not look at the other fields.
 */
#include "src/commands/table_cache/table_cache.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"

namespace quorvane::commands::table_cache {
namespace {

using nlohmann::json;

// A DescribeTable answer as DynamoDB gives it, with one index of each kind.
const json kOrders = json::parse(R"({"Table": {
  "TableName": "Orders", "TableStatus": "ACTIVE", "ItemCount": 42, "TableSizeBytes": 9001,
  "BillingModeSummary": {"BillingMode": "PAY_PER_REQUEST"},
  "ProvisionedThroughput": {"ReadCapacityUnits": 0, "WriteCapacityUnits": 0, "NumberOfDecreasesToday": 0},
  "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}, {"AttributeName": "sk", "KeyType": "RANGE"}],
  "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"},
                           {"AttributeName": "sk", "AttributeType": "N"},
                           {"AttributeName": "g", "AttributeType": "B"}],
  "GlobalSecondaryIndexes": [{"IndexName": "byG", "IndexStatus": "ACTIVE",
                              "KeySchema": [{"AttributeName": "g", "KeyType": "HASH"}],
                              "Projection": {"ProjectionType": "KEYS_ONLY"}}],
  "LocalSecondaryIndexes": [{"IndexName": "byPkG",
                             "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"},
                                           {"AttributeName": "g", "KeyType": "RANGE"}],
                             "Projection": {"ProjectionType": "ALL"}}]
}})");

// Compares serialized text rather than parsed JSON, so the order of the members is checked too.
// The sample's NumberOfDecreasesToday must not appear, its zero capacities must stay an object,
// and the local index, which has no status, must show null.
TEST(TableInfo, FromADescriptionAndItsJsonText) {
  auto info = table_info_from_description("Orders", kOrders);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(common::json::to_string(info->to_value()),
            R"({"name":"Orders","status":"ACTIVE","itemCount":42,"tableSizeBytes":9001,)"
            R"("billingMode":"PAY_PER_REQUEST","provisionedThroughput":{"readCapacityUnits":0,"writeCapacityUnits":0},)"
            R"("keySchema":[{"attributeName":"pk","keyType":"HASH"},{"attributeName":"sk","keyType":"RANGE"}],)"
            R"("attributeDefinitions":[{"attributeName":"pk","attributeType":"S"},{"attributeName":"sk","attributeType":"N"},)"
            R"({"attributeName":"g","attributeType":"B"}],)"
            R"("globalSecondaryIndexes":[{"indexName":"byG","keySchema":[{"attributeName":"g","keyType":"HASH"}],)"
            R"("projectionType":"KEYS_ONLY","indexStatus":"ACTIVE"}],)"
            R"("localSecondaryIndexes":[{"indexName":"byPkG","keySchema":[{"attributeName":"pk","keyType":"HASH"},)"
            R"({"attributeName":"g","keyType":"RANGE"}],"projectionType":"ALL","indexStatus":null}]})");
}

TEST(TableInfo, SparseDescriptionsAndMissingTables) {
  // A provisioned table described without billing summary, counts or indexes.
  auto bare = table_info_from_description(
      "T", json::parse(R"({"Table":{"TableName":"T","TableStatus":"CREATING",
        "ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":7}}})"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->billing_mode, "PROVISIONED");
  EXPECT_EQ(bare->item_count, 0);
  EXPECT_EQ(bare->table_size_bytes, 0);
  // The parentheses keep the preprocessor from splitting the braced value at its comma into two
  // macro arguments.
  EXPECT_EQ(bare->provisioned_throughput, (ProvisionedThroughput{5, 7}));
  json v = json::parse(common::json::to_string(bare->to_value()));
  // Absent lists must come out as [] and not null, so a reader can iterate over them without a
  // check.
  EXPECT_EQ(v["globalSecondaryIndexes"], json::array());
  EXPECT_EQ(v["localSecondaryIndexes"], json::array());
  EXPECT_EQ(v["keySchema"], json::array());

  // Here the throughput object itself is absent, which must give null, unlike the zero capacities
  // of the Orders sample.
  auto no_throughput = table_info_from_description("T", json::parse(R"({"Table":{"TableName":"T"}})"));
  ASSERT_TRUE(no_throughput);
  EXPECT_TRUE(json::parse(common::json::to_string(no_throughput->to_value()))["provisionedThroughput"].is_null());

  // Table absent, null and of the wrong type all take the same path: the error names the table
  // asked for, since the reply offers no name.
  for (const char* reply : {"{}", R"({"Table":null})", R"({"Table":"x"})"}) {
    auto missing = table_info_from_description("Gone", json::parse(reply));
    ASSERT_FALSE(missing) << reply;
    EXPECT_EQ(missing.error(), "Table 'Gone' not found") << reply;
  }
}

// The function from fn() holds a pointer to this object, so the clock must outlive the cache and
// stay where it is. The tests declare it before the cache, which destroys it after.
struct FakeClock {
  TableCache::Clock::time_point now{std::chrono::hours(1000)};
  std::function<TableCache::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TableInfo named(const std::string& n) {
  TableInfo t;
  t.name = n;
  return t;
}

TEST(TableCache, LifetimeIsClampedAndAppliesToEveryEntry) {
  // Both bounds are tried on and just past them: 1 and 30 are kept, 0 rises to 1, 31 falls to 30.
  struct Case {
    std::uint64_t set;
    int expected;
  } cases[] = {{0, 1}, {1, 1}, {10, 10}, {30, 30}, {31, 30}, {45, 30}};
  for (const auto& c : cases) {
    TableCache cache;
    cache.set_ttl_minutes(c.set);
    EXPECT_EQ(cache.ttl().count(), c.expected) << c.set;
  }
  EXPECT_EQ(TableCache().ttl(), kDefaultTtl);

  FakeClock clock;
  TableCache cache(clock.fn());
  // The same table name goes in under a profile and under none; the different info names show
  // later which entry answered.
  cache.put("dev", "A", named("A"));
  cache.put(std::nullopt, "A", named("A-default"));
  // One second short of the default five minutes, so the entry is still served; the next step
  // lands exactly on the limit, where it no longer is.
  clock.now += std::chrono::minutes(4) + std::chrono::seconds(59);
  EXPECT_TRUE(cache.get_fresh("dev", "A"));
  clock.now += std::chrono::seconds(1);
  EXPECT_FALSE(cache.get_fresh("dev", "A"));  // five minutes old: stale
  // A longer lifetime set later covers entries cached before it.
  cache.set_ttl_minutes(45);
  // 45 is cut to 30 minutes and the entries are five minutes old, so both are fresh again. This
  // holds only because the failed lookup above left the stale entry in the map.
  EXPECT_EQ(cache.get_fresh("dev", "A")->name, "A");
  EXPECT_EQ(cache.get_fresh(std::nullopt, "A")->name, "A-default");
}

// Table A is cached under both dev and prod, so a key that ignored the profile would lose one of
// them and break the counts below.
TEST(TableCache, ProfilesAreKeptApartInLookupsClearsAndStats) {
  FakeClock clock;
  TableCache cache(clock.fn());
  cache.put("dev", "A", named("A"));
  cache.put("dev", "B", named("B"));
  cache.put("prod", "A", named("A"));
  cache.put(std::nullopt, "C", named("C"));
  clock.now += std::chrono::seconds(75);

  auto dev = cache.stats("dev");
  ASSERT_EQ(dev.size(), 2u);
  // The order comes from the map's sorted keys, not from the order of the puts.
  EXPECT_EQ(dev[0].table_name, "A");
  EXPECT_EQ(dev[0].age_seconds, 75u);
  // The expected size is computed with the same serialization that put uses, so it follows changes
  // to the JSON form.
  EXPECT_EQ(dev[0].approx_bytes, common::json::to_string(named("A").to_value()).size());
  EXPECT_EQ(common::json::to_string(dev[1].to_value()),
            R"({"tableName":"B","ageSeconds":75,"approxBytes":)" + std::to_string(dev[1].approx_bytes) + "}");
  ASSERT_EQ(cache.stats(std::nullopt).size(), 1u);  // only what was cached without a profile
  EXPECT_EQ(cache.stats(std::nullopt)[0].table_name, "C");
  // A profile with no entries gives an empty list, not an error.
  EXPECT_TRUE(cache.stats("nobody").empty());

  // Clearing one profile must leave both the other named profile and the entry cached without one.
  cache.clear_profile("dev");
  EXPECT_TRUE(cache.stats("dev").empty());
  EXPECT_EQ(cache.stats("prod").size(), 1u);
  EXPECT_EQ(cache.stats(std::nullopt).size(), 1u);
  cache.clear_all();
  EXPECT_TRUE(cache.stats("prod").empty());
  EXPECT_TRUE(cache.stats(std::nullopt).empty());
}

}  // namespace
}  // namespace quorvane::commands::table_cache
