/*
 * Pins the exact JSON text of the capacity records, including key order, omitted members and
 * number formatting. Most cases run a builder and compare its rendered output with a literal;
 * others check that the value tree and the text agree and that text reads back into an equal
 * record.
 */
#include "engine/types/capacity.h"

#include <gtest/gtest.h>

namespace tessaloy::types {
namespace {

// Gives an absent record a visible marker, so a builder that wrongly returns nothing shows up as a
// readable mismatch instead of dereferencing an empty optional.
std::string json_of(const std::optional<ConsumedCapacity>& cc) { return cc ? cc->to_json() : "<none>"; }

TEST(ConsumedCapacity, SimpleBuilders) {
  EXPECT_EQ(json_of(consumed_capacity("t", 1, "TOTAL")), R"({"TableName":"t","CapacityUnits":1.0})");
  EXPECT_EQ(json_of(consumed_capacity("t", 1, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":1.0,"Table":{"CapacityUnits":1.0}})");
  EXPECT_EQ(json_of(consumed_capacity("t", 0.5, "TOTAL")), R"({"TableName":"t","CapacityUnits":0.5})");
  EXPECT_EQ(json_of(consumed_capacity("t", 1.5, "TOTAL")), R"({"TableName":"t","CapacityUnits":1.5})");
  // Two of these differ from accepted texts only in case, which pins the match as case-sensitive.
  for (ReturnConsumedCapacity choice : {ReturnConsumedCapacity{"total"}, ReturnConsumedCapacity{"NONE"},
                                        ReturnConsumedCapacity{"Indexes"}, ReturnConsumedCapacity{}}) {
    EXPECT_FALSE(consumed_capacity("t", 1, choice));
    EXPECT_FALSE(transactional_read_capacity("t", 1, choice));
    EXPECT_FALSE(consumed_capacity_with_indexes("t", 1, {{"g", 1}}, choice));
  }
}

// The read or write figure must appear inside "Table" only, and TOTAL must drop it along with that
// object.
TEST(ConsumedCapacity, TransactionalBuilders) {
  EXPECT_EQ(json_of(transactional_read_capacity("t", 2, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":2.0,"Table":{"CapacityUnits":2.0,"ReadCapacityUnits":2.0}})");
  EXPECT_EQ(json_of(transactional_write_capacity("t", 4, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":4.0,"Table":{"CapacityUnits":4.0,"WriteCapacityUnits":4.0}})");
  EXPECT_EQ(json_of(transactional_write_capacity("t", 4, "TOTAL")), R"({"TableName":"t","CapacityUnits":4.0})");
}

TEST(ConsumedCapacity, WithIndexes) {
  EXPECT_EQ(json_of(consumed_capacity_with_indexes("t", 1, {}, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":1.0,"Table":{"CapacityUnits":1.0}})");
  // The top-level 2.0 is table plus index, while "Table" keeps its own 1.0.
  EXPECT_EQ(json_of(consumed_capacity_with_indexes("t", 1, {{"status", 1}}, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":2.0,"Table":{"CapacityUnits":1.0},)"
            R"("GlobalSecondaryIndexes":{"status":{"CapacityUnits":1.0}}})");
  // 1 + (1 + 2) + 0.5 gives 4.5, with no breakdown under TOTAL.
  EXPECT_EQ(json_of(consumed_capacity_with_secondary_indexes("t", 1, {{"g1", 1}, {"g2", 2}}, {{"l", 0.5}}, "TOTAL")),
            R"({"TableName":"t","CapacityUnits":4.5})");
  EXPECT_EQ(json_of(consumed_capacity_with_secondary_indexes("t", 1, {}, {{"l", 0.5}}, "INDEXES")),
            R"({"TableName":"t","CapacityUnits":1.5,"Table":{"CapacityUnits":1.0},)"
            R"("LocalSecondaryIndexes":{"l":{"CapacityUnits":0.5}}})");
}

// Fills the table and both index members so that their relative order is compared between the
// hand-built tree and the record writer.
TEST(ConsumedCapacity, ValueTreeKeepsDeclaredOrder) {
  auto cc = consumed_capacity_with_secondary_indexes("t", 1, {{"g", 1}}, {{"l", 1}}, "INDEXES");
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->to_json_value().dump(), cc->to_json());
}

TEST(ConsumedCapacity, ReadsBackAsRecord) {
  const std::string text =
      R"({"TableName":"t","CapacityUnits":2.0,"Table":{"CapacityUnits":1.0},)"
      R"("GlobalSecondaryIndexes":{"g":{"CapacityUnits":1.0}}})";
  auto cc = common::json::from_str<ConsumedCapacity>(text);
  ASSERT_TRUE(cc);
  // The defaulted equality also compares unset optionals, so members missing from the text must
  // read back as absent.
  EXPECT_EQ(*cc, *consumed_capacity_with_indexes("t", 1, {{"g", 1}}, "INDEXES"));
  EXPECT_EQ(cc->to_json(), text);
}

TEST(ItemCollectionMetrics, Json) {
  // The range uses whole numbers on purpose: they must print as 0.0 and 1.0, in the text and in
  // the tree alike.
  ItemCollectionMetrics m{{{"pk", AttributeValue::s("a")}}, {0.0, 1.0}};
  EXPECT_EQ(m.to_json(), R"({"ItemCollectionKey":{"pk":{"S":"a"}},"SizeEstimateRangeGB":[0.0,1.0]})");
  EXPECT_EQ(m.to_json_value().dump(), m.to_json());
}

}  // namespace
}  // namespace tessaloy::types
