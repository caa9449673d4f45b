/*
 * Pins down how UpdateTable bodies and stored throughput texts are read, including the exact
 * failure texts and columns, and how index definitions are removed from a list. Most tests are
 * tables of input and expected text run through one loop, with results flattened to strings so
 * that successes and failures compare the same way. No storage is involved; each test builds its
 * own values, so the tests can run in any order.
 */
#include "engine/actions/update_table/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::actions::update_table {
namespace {

// The messages are written out in full here, so a change of wording in the shared constants fails
// these tests. The VALIDATION: prefix comes from to_string and sets the table-name refusals apart
// from reader failures, which end in a line and column instead.
constexpr const char* kNameRequired =
    "VALIDATION:The parameter 'TableName' is required but was not present in the request";
constexpr const char* kNameLength =
    "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long";

// The refused name is echoed byte for byte inside the message, so the expected text has to be
// built for each name.
std::string pattern_failure(const std::string& name) {
  return "VALIDATION:1 validation error detected: Value '" + name +
         "' at 'tableName' failed to satisfy constraint: Member must satisfy regular expression pattern: "
         "[a-zA-Z0-9_.-]+";
}

// "OK" or the reader's failure text.
std::string read(const std::string& body) {
  // The parsed request is dropped here; KeepsEveryMember checks the values themselves.
  auto r = UpdateTableRequest::deserialize(body);
  return r ? "OK" : r.error().to_string();
}

// Covers the order of the name checks as well as their bounds. 255 bytes pass and 256 fail; "ab"
// is one byte short, while "a b" has exactly 3 bytes, gets past the length check and is refused by
// the pattern.
TEST(UpdateTableReading, TableNameRule) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string a255(255, 'a');
  const std::vector<Case> cases = {
      {R"({})", kNameRequired},
      {R"({"TableName":null,"BillingMode":"PROVISIONED"})", kNameRequired},
      {R"({"TableName":""})", kNameLength},
      {R"({"TableName":"ab"})", kNameLength},
      {R"({"TableName":")" + std::string(256, 'a') + R"("})", kNameLength},
      {R"({"TableName":")" + a255 + R"("})", "OK"},
      {R"({"TableName":"a b"})", pattern_failure("a b")},
      // Two letters outside ASCII take four bytes: the pattern decides, not the length.
      {"{\"TableName\":\"\xC3\xA9\xC3\xA9\"}", pattern_failure("\xC3\xA9\xC3\xA9")},
      {R"({"TableName":"Orders"})", "OK"},
  };
  // The body is streamed into the failure message because the loop gives every row the same source
  // line.
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;
}

// An array fills the members in the order of json_fields, so reordering that list changes what a
// positional body means. A short array is accepted when the members left out are declared with
// or_default: ["G"] is a whole UpdateGsiAction, but ["G",[]] is not a CreateGsiAction, whose three
// members are all required.
TEST(UpdateTableReading, MembersByNameOrPositionAndReaderFailures) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Columns count from 1 and mark where the reader stopped. In the array of ten, the request's
  // nine members end at column 49 and the tenth element starts at 51, which is the column
  // reported. For the repeated TableName, column 33 is the closing quote of the second key.
  const std::vector<Case> cases = {
      // Unknown members, SSESpecification and ReplicaUpdates among them, are skipped.
      {R"({"TableName":"Orders","SSESpecification":{"Enabled":true},"ReplicaUpdates":[1],"tablename":5})", "OK"},
      // ProvisionedThroughput is kept as whatever JSON was sent.
      {R"({"TableName":"Orders","ProvisionedThroughput":"lots"})", "OK"},
      {R"(["Orders",null,[{"Delete":["G"]}]])", "OK"},
      {R"(["Orders",null,null,null,true,null,null,null,null,null])", "trailing characters at line 1 column 51"},
      {R"({"TableName":"Orders","TableName":"Orders"})", "duplicate field `TableName` at line 1 column 33"},
      {R"({"TableName":"Orders","DeletionProtectionEnabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 55"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[5]})",
       "invalid type: integer `5`, expected struct GlobalSecondaryIndexUpdate at line 1 column 54"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"G","KeySchema":[]}}]})",
       "missing field `Projection` at line 1 column 95"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[{"Create":["G",[]]}]})",
       "invalid length 2, expected struct CreateGsiAction with 3 elements at line 1 column 71"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[{"Update":[]}]})",
       "invalid length 0, expected struct UpdateGsiAction with 2 elements at line 1 column 65"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[{"Update":["G"]}]})", "OK"},
      {R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[{"Delete":[]}]})",
       "invalid length 0, expected struct DeleteGsiAction with 1 element at line 1 column 65"},
      {R"({"TableName":"Orders","Extra":1} x)", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;
}

// One element carries both an Update and a Create, and each throughput in the body is treated
// differently: the one in Update is typed, the one in Create is skipped, and the table's own stays
// raw JSON.
TEST(UpdateTableReading, KeepsEveryMember) {
  auto r = UpdateTableRequest::deserialize(
      R"({"TableName":"Orders","AttributeDefinitions":[{"AttributeName":"g","AttributeType":"N"}],)"
      R"("GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"U","ProvisionedThroughput":{"ReadCapacityUnits":2}},)"
      R"("Create":{"IndexName":"C","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"KEYS_ONLY"},"ProvisionedThroughput":{"ReadCapacityUnits":1}}}],)"
      R"("StreamSpecification":{"StreamEnabled":true},"DeletionProtectionEnabled":false,)"
      R"("ProvisionedThroughput":{"ReadCapacityUnits":5.5},"BillingMode":"PROVISIONED","TableClass":"STANDARD",)"
      R"("OnDemandThroughput":{"MaxReadRequestUnits":9}})");
  // The assertion stops the test on a failed read, since the next line dereferences the result.
  ASSERT_TRUE(r) << r.error().to_string();
  const UpdateTableRequest& q = *r;
  ASSERT_EQ(q.attribute_definitions->size(), 1u);
  EXPECT_EQ(q.attribute_definitions->front().attribute_type, types::ScalarAttributeType::N);
  ASSERT_EQ(q.global_secondary_index_updates->size(), 1u);
  const auto& u = q.global_secondary_index_updates->front();
  EXPECT_EQ(u.update->index_name, "U");
  EXPECT_EQ(u.update->provisioned_throughput->read_capacity_units, 2);
  // A capacity member left out stays absent and is not read as 0, so a later check can still tell
  // the two apart.
  EXPECT_FALSE(u.update->provisioned_throughput->write_capacity_units);
  // The body gave this Create a throughput of 1; its absence from the JSON shows that it was
  // skipped on reading.
  EXPECT_EQ(u.create->to_index().to_json(),
            R"({"IndexName":"C","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
            R"("Projection":{"ProjectionType":"KEYS_ONLY"}})");
  EXPECT_FALSE(u.del);
  EXPECT_TRUE(q.stream_specification->stream_enabled);
  EXPECT_EQ(q.deletion_protection_enabled, false);
  // The fraction 5.5 survives because nothing has converted the value to whole units yet.
  EXPECT_EQ(common::json::to_string(*q.provisioned_throughput), R"({"ReadCapacityUnits":5.5})");
  EXPECT_EQ(q.billing_mode, "PROVISIONED");
  EXPECT_EQ(q.table_class, "STANDARD");
  EXPECT_EQ(q.on_demand_throughput->max_read_request_units, 9);

  auto empty = UpdateTableRequest::deserialize(R"({"TableName":"Orders","GlobalSecondaryIndexUpdates":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->global_secondary_index_updates);  // an empty list stays a list
  EXPECT_TRUE(empty->global_secondary_index_updates->empty());
}

// A present zero is still written: the 0 decreases appear in the text, while the absent decrease
// time leaves no member behind, not even a null.
TEST(StoredProvisionedThroughput, WritesOnlyPresentMembersInOrder) {
  StoredProvisionedThroughput first_increase{7, 3, 1700000000.25, std::nullopt, 0};
  EXPECT_EQ(first_increase.to_text(),
            R"({"ReadCapacityUnits":7,"WriteCapacityUnits":3,"LastIncreaseDateTime":1700000000.25,)"
            R"("NumberOfDecreasesToday":0})");
  StoredProvisionedThroughput bare{1, 2, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(bare.to_text(), R"({"ReadCapacityUnits":1,"WriteCapacityUnits":2})");
  // Reading the text back must give an equal record, which also shows that a member left out on
  // writing comes back as absent.
  auto back = StoredProvisionedThroughput::from_text(first_increase.to_text());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, first_increase);
}

// Named and positional forms differ in strictness. By name the three optional members may be
// missing, but an array must hold all five elements, with null standing for an absent one, so
// [5,6] is refused and [5,6,null,null,null] is read as 5/6. The two capacities are required and
// may not be null in either form.
TEST(StoredProvisionedThroughput, ReadsWhatCreateTableStoresAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::string expected;  // "OK r/w" or the failure
  };
  const std::vector<Case> cases = {
      {R"({"ReadCapacityUnits":5,"WriteCapacityUnits":6})", "OK 5/6"},
      {R"({"WriteCapacityUnits":6,"ReadCapacityUnits":5,"Other":1})", "OK 5/6"},
      {R"({"ReadCapacityUnits":null,"WriteCapacityUnits":null})",
       "invalid type: null, expected i64 at line 1 column 25"},
      {R"({"ReadCapacityUnits":5})", "missing field `WriteCapacityUnits` at line 1 column 23"},
      {R"([5,6])", "invalid length 2, expected struct StoredProvisionedThroughput with 5 elements at line 1 column 5"},
      {R"([5,6,null,null,null])", "OK 5/6"},
  };
  for (const auto& c : cases) {
    auto r = StoredProvisionedThroughput::from_text(c.text);
    const std::string got = r ? "OK " + std::to_string(r->read_capacity_units) + "/" +
                                    std::to_string(r->write_capacity_units)
                              : r.error().to_string();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// The comparison is on whole names, and duplicates all go in one call: removing G from A, G, B, G
// leaves A, B. A name that is not in the list, or an empty list, is no error and changes nothing.
TEST(RemoveIndexDefinition, RemovesEveryExactMatchAndKeepsOrder) {
  auto named = [](std::vector<std::string> names) {
    std::vector<types::GlobalSecondaryIndex> out;
    for (auto& n : names) out.push_back(types::GlobalSecondaryIndex{n, {}, {}, std::nullopt});
    return out;
  };
  // Every name is followed by a comma, so an empty list gives an empty string and the order shows
  // in the result.
  auto names = [](const std::vector<types::GlobalSecondaryIndex>& list) {
    std::string out;
    for (const auto& g : list) out += g.index_name + ",";
    return out;
  };
  struct Case {
    std::vector<std::string> list;
    std::string removed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"A", "G", "B", "G"}, "G", "A,B,"},
      {{"A", "g", "B"}, "G", "A,g,B,"},  // letter case matters
      {{"A", "B"}, "C", "A,B,"},
      {{}, "C", ""},
  };
  for (const auto& c : cases) {
    // A fresh list is built for each row because the removal works in place.
    auto list = named(c.list);
    remove_index_definition(list, c.removed);
    EXPECT_EQ(names(list), c.expected) << c.removed;
  }
}

}  // namespace
}  // namespace tessaloy::actions::update_table
