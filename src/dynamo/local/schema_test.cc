/*
 * Checks the conversion of a table description into a create request, and of projections on their
 * own. The first test feeds one description that mixes ordinary members with unknown, empty and
 * missing ones, so a single call shows both what is carried over and which fallback applies. The
 * second calls unmap_projection directly for cases that need no table around them.
 */
#include "src/dynamo/local/schema.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::dynamo::local::schema {
namespace {

using nlohmann::json;
using namespace tessaloy::types;

// The odd entries are deliberate: "BOOL" and "WEIRD" are outside the recognised values, g1 has an
// empty name list, g2 has no projection, g3 has names but no type, and the local index list is
// empty.
TEST(SchemaTest, ADescriptionBecomesAnOnDemandRequest) {
  json table = {
      {"TableName", "T"},
      {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                 {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})},
      {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                            {{"AttributeName", "sk"}, {"AttributeType", "B"}},
                                            {{"AttributeName", "g"}, {"AttributeType", "BOOL"}}})},
      {"BillingModeSummary", {{"BillingMode", "PROVISIONED"}}},
      {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}},
      {"StreamSpecification", {{"StreamEnabled", true}, {"StreamViewType", "NEW_IMAGE"}}},
      {"GlobalSecondaryIndexes",
       json::array({{{"IndexName", "g1"},
                     {"KeySchema", json::array({{{"AttributeName", "g"}, {"KeyType", "WEIRD"}}})},
                     {"Projection", {{"ProjectionType", "KEYS_ONLY"}, {"NonKeyAttributes", json::array()}}},
                     {"ProvisionedThroughput", {{"ReadCapacityUnits", 1}, {"WriteCapacityUnits", 1}}}},
                    {{"IndexName", "g2"}, {"KeySchema", json::array()}},
                    {{"IndexName", "g3"}, {"Projection", {{"NonKeyAttributes", json::array({"a"})}}}}})},
      {"LocalSecondaryIndexes", json::array()}};
  auto r = aws_table_to_create_request(table);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->table_name, "T");
  ASSERT_EQ(r->key_schema.size(), 2u);
  EXPECT_EQ(r->key_schema[1].key_type, KeyType::RANGE);
  ASSERT_EQ(r->attribute_definitions.size(), 3u);
  EXPECT_EQ(r->attribute_definitions[1].attribute_type, ScalarAttributeType::B);
  // "BOOL" falls back to S.
  EXPECT_EQ(r->attribute_definitions[2].attribute_type, ScalarAttributeType::S);
  EXPECT_EQ(r->billing_mode, "PAY_PER_REQUEST");
  // The source has capacity and stream settings, yet both stay unset in the request.
  EXPECT_FALSE(r->provisioned_throughput);
  EXPECT_FALSE(r->stream_specification);
  // The empty array is reported as no list, not as a list of size zero.
  EXPECT_FALSE(r->local_secondary_indexes);
  ASSERT_TRUE(r->global_secondary_indexes);
  const auto& g = *r->global_secondary_indexes;
  ASSERT_EQ(g.size(), 3u);
  // "WEIRD" is not "RANGE", so the key counts as HASH.
  EXPECT_EQ(g[0].key_schema[0].key_type, KeyType::HASH);
  EXPECT_EQ(g[0].projection, (Projection{ProjectionType::KEYS_ONLY, std::nullopt}));
  EXPECT_FALSE(g[0].provisioned_throughput);
  // g2 and g3 differ in one point: no projection object gives ALL, but an object without
  // ProjectionType keeps the type unset and still carries its names.
  EXPECT_EQ(g[1].projection, (Projection{ProjectionType::ALL, std::nullopt}));
  EXPECT_EQ(g[2].projection, (Projection{std::nullopt, std::vector<std::string>{"a"}}));

  // The key schema is present here, so the missing name alone causes the failure.
  EXPECT_EQ(aws_table_to_create_request(json{{"KeySchema", json::array()}}).error(), "source table has no name");
}

// Covers an unrecognised type, INCLUDE with its names in their given order, and the null pointer
// that stands for an absent projection.
TEST(SchemaTest, ProjectionsOfEveryKind) {
  json unknown = {{"ProjectionType", "SOMETHING"}};
  EXPECT_EQ(unmap_projection(&unknown).projection_type, ProjectionType::ALL);
  json include = {{"ProjectionType", "INCLUDE"}, {"NonKeyAttributes", json::array({"x", "y"})}};
  EXPECT_EQ(unmap_projection(&include), (Projection{ProjectionType::INCLUDE, std::vector<std::string>{"x", "y"}}));
  EXPECT_EQ(unmap_projection(nullptr), (Projection{ProjectionType::ALL, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::dynamo::local::schema
