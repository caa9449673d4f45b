/*
 * Pins the JSON form of the settings records by comparing whole output strings, so that member
 * order, nulls and left-out members are checked along with the values. Failures are compared as
 * full texts too, including the position that reading from text adds. Several cases feed the same
 * input through from_json_value and from_json_text to show that the two differ in that position
 * alone. The cases share no state and can run in any order.
 */
#include "engine/types/table_settings.h"

#include <gtest/gtest.h>

namespace tessaloy::types {
namespace {

TEST(ProvisionedThroughput, ReadAndWrite) {
  // A member given as null and one left out both read as absent, and both are written as null.
  EXPECT_EQ(ProvisionedThroughput::from_json_text(R"({"ReadCapacityUnits":null})")->to_json(),
            R"({"ReadCapacityUnits":null,"WriteCapacityUnits":null})");
  EXPECT_EQ((ProvisionedThroughput{5, std::nullopt}.to_json()), R"({"ReadCapacityUnits":5,"WriteCapacityUnits":null})");
  // A negative count passes: the reader checks the type and the 64-bit range, not whether the
  // number makes sense as capacity.
  EXPECT_EQ(ProvisionedThroughput::from_json_text(R"({"ReadCapacityUnits":-1,"WriteCapacityUnits":2})")->to_json(),
            R"({"ReadCapacityUnits":-1,"WriteCapacityUnits":2})");
  // Names are matched exactly.
  auto loose = ProvisionedThroughput::from_json_text(R"({"readCapacityUnits":5,"read_capacity_units":6})");
  // Near-miss names are skipped like other unknown members, so the read succeeds with nothing set.
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->read_capacity_units);
  EXPECT_EQ(*ProvisionedThroughput::from_json_text("[1,2]"), (ProvisionedThroughput{1, 2}));
  // In the array form null holds the place of an absent member, so 2 still lands in the write
  // units.
  EXPECT_EQ(*ProvisionedThroughput::from_json_value(nlohmann::json::parse("[null,2]")), (ProvisionedThroughput{std::nullopt, 2}));
  EXPECT_EQ(ProvisionedThroughput::from_json_value(nlohmann::json::parse(R"({"ReadCapacityUnits":2.5})")).error(),
            "invalid type: floating point `2.5`, expected i64");
  // The column is that of the value's last character: the brace, the quoted name and the colon
  // take 21 columns, and 2.5 fills 22 to 24.
  EXPECT_EQ(ProvisionedThroughput::from_json_text(R"({"ReadCapacityUnits":2.5})").error(),
            "invalid type: floating point `2.5`, expected i64 at line 1 column 24");
  EXPECT_EQ(ProvisionedThroughput::from_json_text(R"({"ReadCapacityUnits":"5"})").error(),
            "invalid type: string \"5\", expected i64 at line 1 column 24");
  // The number fits an unsigned 64-bit integer but not a signed one, so the text says "invalid
  // value" rather than "invalid type". Its 20 digits end at column 41.
  EXPECT_EQ(ProvisionedThroughput::from_json_text(R"({"ReadCapacityUnits":18446744073709551615})").error(),
            "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 41");
  std::string out;
  write_optional_json(out, std::optional<ProvisionedThroughput>{});
  EXPECT_EQ(out, "null");
  // A default-constructed json is null; the arrow reaches the optional inside a successful result.
  EXPECT_FALSE(optional_provisioned_throughput_from_json(nlohmann::json())->has_value());
}

TEST(OnDemandThroughput, ReadAndWrite) {
  EXPECT_EQ(OnDemandThroughput{}.to_json(), "{}");
  EXPECT_EQ(OnDemandThroughput::from_json_text(R"({"MaxReadRequestUnits":10})")->to_json(), R"({"MaxReadRequestUnits":10})");
  // With the first member left out, no comma may remain before the second.
  EXPECT_EQ((OnDemandThroughput{std::nullopt, 3}.to_json()), R"({"MaxWriteRequestUnits":3})");
  EXPECT_EQ((OnDemandThroughput{1, 3}.to_json()), R"({"MaxReadRequestUnits":1,"MaxWriteRequestUnits":3})");
}

TEST(SseSpecification, ReadAndWrite) {
  EXPECT_EQ((SseSpecification{true, std::nullopt, std::nullopt}.to_json()),
            R"({"Enabled":true,"SSEType":null,"KMSMasterKeyId":null})");
  // The unknown member "Other" is accepted on reading and is gone from the rewritten text.
  auto r = SseSpecification::from_json_text(R"({"Enabled":false,"SSEType":"KMS","KMSMasterKeyId":"k","Other":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_json(), R"({"Enabled":false,"SSEType":"KMS","KMSMasterKeyId":"k"})");
  EXPECT_EQ(SseSpecification::from_json_text(R"({"Enabled":"yes"})").error(),
            "invalid type: string \"yes\", expected a boolean at line 1 column 16");
  EXPECT_EQ(SseSpecification::from_json_text(R"({"SSEType":5})").error(), "invalid type: integer `5`, expected a string at line 1 column 12");
}

TEST(Tag, ReadAndWrite) {
  // A missing field is noticed only when the object ends, so column 11 is the closing brace.
  EXPECT_EQ(Tag::from_json_text(R"({"Key":"k"})").error(), "missing field `Value` at line 1 column 11");
  EXPECT_EQ(Tag::from_json_value(nlohmann::json::parse(R"({"Key":"k"})")).error(), "missing field `Value`");
  EXPECT_EQ(Tag::from_json_text(R"({"Value":"v"})").error(), "missing field `Key` at line 1 column 13");
  // Tag's members aren't optional, so null is a wrong type here, not an absent value.
  EXPECT_EQ(Tag::from_json_value(nlohmann::json::parse(R"({"Key":"k","Value":null})")).error(),
            "invalid type: null, expected a string");
  // Column 16 is the end of the second "Key", so the repeat is refused before its value is read.
  // This needs the text path, since a parsed json object keeps a name only once.
  EXPECT_EQ(Tag::from_json_text(R"({"Key":"k","Key":"j","Value":""})").error(),
            "duplicate field `Key` at line 1 column 16");
  auto empty_value = Tag::from_json_text(R"({"Key":"k","Value":""})");
  ASSERT_TRUE(empty_value);
  EXPECT_EQ(empty_value->to_json(), R"({"Key":"k","Value":""})");
  // The first tag gives Value before Key: the rewrite restores member order but keeps the order of
  // the list.
  auto tags = tags_from_json_text(R"([{"Value":"1","Key":"a"},{"Key":"b","Value":"2"}])");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags_to_json(*tags), R"([{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}])");
}

}  // namespace
}  // namespace tessaloy::types
