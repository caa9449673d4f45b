/*
 * Checks table listing at three points: paging over an in-memory database, reading the request
 * text and writing the response. The fixture fills the catalogue and prints a page as one short
 * string, so that a row states names and continuation together. Paging gets requests built
 * directly, without the reader; that is why limits of 0, -5 and 1000 are held to the range there,
 * while the reader refuses 0, -5 and 101.
 */
#include "engine/actions/list_tables/list_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::list_tables {
namespace {

using Names = std::vector<std::string>;

class ListTables : public ::testing::Test {
 protected:
  // Catalogue rows alone, which is all the listing reads (SQLite's own table names ignore
  // case, so "orders" and "Orders" could not both have data tables).
  void make(const Names& names) {
    auto st = db_.with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      for (const auto& n : names) {
        storage::TableMetadata m;
        m.table_name = n;
        m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
        m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
        QV_TRY(s.insert_table_metadata(m));
      }
      return {};
    });
    // ASSERT leaves only this function, so after a failed insert the calling test still goes on.
    ASSERT_TRUE(st) << st.error().fmt();
  }
  // "a,b|last" for a page; "|" alone when no LastEvaluatedTableName.
  std::string page(std::optional<std::string> start, std::optional<std::int64_t> limit) {
    auto r = db_.list_tables({std::move(start), limit});
    if (!r) return r.error().fmt();
    std::string out;
    for (const auto& n : r->table_names) out += (out.empty() ? "" : ",") + n;
    return out + "|" + r->last_evaluated_table_name.value_or("");
  }
  // The test framework builds a new fixture for each test, so each starts with an empty database.
  Database db_ = Database::memory().value();
};

TEST_F(ListTables, PagesInByteOrder) {
  make({"orders", "Orders", "order", "orders2", "ordersA", "beta", "alpha"});
  struct Case {
    std::optional<std::string> start;
    std::optional<std::int64_t> limit;
    std::string expected;
  };
  // Digits sort before upper case and upper case before lower, hence orders2, then ordersA. With
  // seven tables a limit of 7 cuts nothing and gives no last name, while 6 leaves one more and
  // names orders2. Limits of 0 and -5 become 1.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Orders,alpha,beta,order,orders,orders2,ordersA|"},
      {std::nullopt, 7, "Orders,alpha,beta,order,orders,orders2,ordersA|"},  // exactly Limit left
      {std::nullopt, 6, "Orders,alpha,beta,order,orders,orders2|orders2"},
      {"orders2", 6, "ordersA|"},
      {"orders", std::nullopt, "orders2,ordersA|"},   // excludes orders, order and Orders
      {"ordera", 1, "orders|orders"},                 // a start name that is no table
      {"Z", 2, "alpha,beta|beta"},                    // upper case sorts first
      {"zzz", std::nullopt, "|"},
      {std::nullopt, 0, "Orders|Orders"},
      {std::nullopt, -5, "Orders|Orders"},
      {"beta", 1000, "order,orders,orders2,ordersA|"},
  };
  for (const auto& c : cases) {
    // The -999 only marks an absent limit in the failure text.
    EXPECT_EQ(page(c.start, c.limit), c.expected) << c.start.value_or("-") << " " << c.limit.value_or(-999);
  }
}

TEST_F(ListTables, PagesHoldAtMostAHundredNames) {
  EXPECT_EQ(page(std::nullopt, std::nullopt), "|") << "an empty database";
  Names names;
  // Padded to three digits, t000 to t100, so that byte order is number order; unpadded, t10 would
  // come before t2.
  for (int i = 0; i < 101; ++i) names.push_back("t" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
  make(names);
  // 1000 is cut to 100 and an absent limit means 100, so both must give the same pages.
  for (std::optional<std::int64_t> limit : {std::optional<std::int64_t>(1000), std::optional<std::int64_t>()}) {
    auto r = db_.list_tables({std::nullopt, limit}).value();
    ASSERT_EQ(r.table_names.size(), 100u);
    EXPECT_EQ(r.last_evaluated_table_name, "t099");
    // Feeding the last name back as the start gives the rest without repeating it, since the start
    // itself is excluded.
    auto rest = db_.list_tables({r.last_evaluated_table_name, limit}).value();
    EXPECT_EQ(rest.table_names, Names{"t100"});
    EXPECT_FALSE(rest.last_evaluated_table_name);
  }
}

TEST(ListTablesRequestReading, CollectsEveryFailure) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string short_start =
      "Value 'ab' at 'exclusiveStartTableName' failed to satisfy constraint: Member must have length greater than or "
      "equal to 3";
  // Broken rules are reported together, joined by a semicolon: the empty name fails both the
  // pattern and the length. Null counts as absent, the unknown member is skipped, and an array
  // fills the start name first, then the limit. A wrong JSON type gives an error without the
  // VALIDATION mark.
  const std::vector<Case> cases = {
      {"{}", "OK -/-"},
      {R"({"Limit":100,"ExclusiveStartTableName":"abc","Other":[1]})", "OK abc/100"},
      {R"(["abc",5])", "OK abc/5"},
      {R"({"Limit":null})", "OK -/-"},
      {R"({"Limit":0,"ExclusiveStartTableName":"ab"})",
       "VALIDATION:2 validation errors detected: " + short_start +
           "; Value '0' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1"},
      {R"({"ExclusiveStartTableName":""})",
       "VALIDATION:2 validation errors detected: Value '' at 'exclusiveStartTableName' failed to satisfy constraint: "
       "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+; Value '' at 'exclusiveStartTableName' failed "
       "to satisfy constraint: Member must have length greater than or equal to 3"},
      {R"({"ExclusiveStartTableName":"a b"})",
       "VALIDATION:1 validation error detected: Value 'a b' at 'exclusiveStartTableName' failed to satisfy "
       "constraint: Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {R"({"ExclusiveStartTableName":")" + std::string(256, 'x') + R"("})",
       "VALIDATION:1 validation error detected: Value '" + std::string(256, 'x') +
           "' at 'exclusiveStartTableName' failed to satisfy constraint: Member must have length less than or equal "
           "to 255"},
      {R"({"Limit":101})",
       "VALIDATION:1 validation error detected: Value '101' at 'limit' failed to satisfy constraint: Member must have "
       "value less than or equal to 100"},
      {R"({"Limit":-5})",
       "VALIDATION:1 validation error detected: Value '-5' at 'limit' failed to satisfy constraint: Member must have "
       "value greater than or equal to 1"},
      {R"({"Limit":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct ListTablesRequestRaw at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = ListTablesRequest::deserialize(c.body);
    // Success prints as start/limit with - for an absent member, so both outcomes fit one expected
    // string.
    std::string got = r ? "OK " + r->exclusive_start_table_name.value_or("-") + "/" +
                              (r->limit ? std::to_string(*r->limit) : "-")
                        : r.error().to_string();
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

// An absent last name leaves its member out of the JSON instead of writing null, while an empty
// list of names is still written.
TEST(ListTablesResponseWriting, LastEvaluatedNameOnlyWhenThere) {
  EXPECT_EQ(common::json::to_string(ListTablesResponse{}), R"({"TableNames":[]})");
  EXPECT_EQ(common::json::to_string(ListTablesResponse{{"a", "b"}, "b"}),
            R"({"TableNames":["a","b"],"LastEvaluatedTableName":"b"})");
}

}  // namespace
}  // namespace tessaloy::actions::list_tables
