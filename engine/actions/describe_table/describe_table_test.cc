#include "engine/actions/describe_table/describe_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/put_item/records.h"
#include "engine/actions/testing.h"

namespace tessaloy::actions::describe_table {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

std::string outcome(const errors::TessaloyError& e) {
  std::string w(errors::wire_type(e.kind()));
  return w.substr(w.find('#') + 1) + ": " + e.message();
}

TEST(DescribeTable, CountsTheItemsStoredAtTheMomentOfTheCall) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  auto count = [&] {
    auto r = db.describe_table({"T"});
    EXPECT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->table.table_size_bytes, 0) << "never the items' size";
    EXPECT_EQ(r->table.table_status, "ACTIVE");
    return r->table.item_count.value_or(-1);
  };
  EXPECT_EQ(count(), 0);
  PutItemRequest put;
  put.table_name = "T";
  for (const char* pk : {"a", "b", "c"}) {
    put.item = {{"pk", AttributeValue::s(pk)}, {"big", AttributeValue::s(std::string(5000, 'x'))}};
    ASSERT_TRUE(db.put_item(put));
  }
  EXPECT_EQ(count(), 3);
  put.item = {{"pk", AttributeValue::s("a")}};  // replaces, adds nothing
  ASSERT_TRUE(db.put_item(put));
  EXPECT_EQ(count(), 3);
}

TEST(DescribeTable, AnswersTheStoredDescription) {
  Database db = Database::memory().value();
  t::TableShape shape = t::with_sort_key("N");
  shape.stream_view_type = "KEYS_ONLY";
  t::create_table(db, shape);
  auto r = db.describe_table({"T"});
  ASSERT_TRUE(r) << r.error().fmt();
  const std::string json = common::json::to_string(*r);
  EXPECT_EQ(json.rfind(R"({"Table":{"TableName":"T","TableId":")", 0), 0u) << json;
  EXPECT_NE(json.find(R"("StreamSpecification":{"StreamEnabled":true,"StreamViewType":"KEYS_ONLY"})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("ItemCount":0,"TableSizeBytes":0)"), std::string::npos) << json;
}

TEST(DescribeTable, CountFailureLeavesTheFiguresOut) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  // A catalogue row whose data table is gone: the description still comes back.
  ASSERT_TRUE(db.with_storage([](storage::Storage& s) { return s.drop_data_table("T"); }));
  auto r = db.describe_table({"T"});
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(r->table.item_count);
  EXPECT_FALSE(r->table.table_size_bytes);
}

TEST(DescribeTable, RefusedNames) {
  Database db = Database::memory().value();
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Nope", "ResourceNotFoundException: Requested resource not found: Table: Nope not found"},
      {"", "ValidationException: 1 validation error detected: Value '' at 'tableName' failed to satisfy constraint: "
           "Member must have length greater than or equal to 1"},
      {"a b", "ValidationException: 1 validation error detected: Value 'a b' at 'tableName' failed to satisfy "
              "constraint: Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
  };
  for (const auto& c : cases) {
    auto r = db.describe_table({c.name});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(outcome(r.error()), c.expected);
  }
}

}  // namespace
}  // namespace tessaloy::actions::describe_table
