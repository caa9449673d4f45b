#include "src/dynamo/db_manager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/actions/create_table/request.h"
#include "engine/actions/list_tables/records.h"
#include "engine/database.h"
#include "src/commands/history/history_test_util.h"

namespace quorvane::dynamo {
namespace {

using tessaloy::actions::create_table::CreateTableRequest;

CreateTableRequest table(const std::string& name) {
  auto r = CreateTableRequest::deserialize(nlohmann::json{
      {"TableName", name},
      {"BillingMode", "PAY_PER_REQUEST"},
      {"AttributeDefinitions", nlohmann::json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})},
      {"KeySchema", nlohmann::json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})}});
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(DbManagerTest, OneIdOnceAndOneFileOnce) {
  commands::history::testing::TempDir dir;
  DbManager dbs;
  auto file = dir.path() / "a.sqlite";
  ASSERT_TRUE(dbs.open("a", file));
  EXPECT_EQ(dbs.open("a", dir.path() / "other.sqlite").error(), "A local database with id 'a' is already open");
  EXPECT_EQ(dbs.open("a", std::nullopt).error(), "A local database with id 'a' is already open");
  // The same file under another spelling is still the same file.
  std::string doubled = dir.path().string() + "//./a.sqlite";
  EXPECT_EQ(dbs.open("b", doubled).error(), "Database file " + doubled + " is already open under id 'a'");
  EXPECT_EQ(dbs.open("b", std::filesystem::path("/tmp/\xff.sqlite")).error(), "Non-UTF8 database path");

  auto m1 = dbs.open("m1", std::nullopt);
  auto m2 = dbs.open("m2", std::nullopt);
  ASSERT_TRUE(m1 && m2);
  EXPECT_NE(m1->get(), m2->get());

  auto held = dbs.get("a");
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(dbs.close("a"));
  EXPECT_EQ(dbs.get("a"), nullptr);
  EXPECT_EQ(dbs.close("a").error(), "No local database with id 'a'");
  // The file opens again under any id; the old holder's handle still works.
  EXPECT_TRUE(dbs.open("c", file));
  EXPECT_TRUE(held->list_tables({}));
}

TEST(DbManagerTest, CreateEmptyStopsAtTheFirstRefusedTable) {
  DbManager dbs;
  ASSERT_TRUE(dbs.create_empty("e", std::nullopt, {}));
  std::vector<CreateTableRequest> tables;
  tables.push_back(table("First"));
  CreateTableRequest short_name = table("Second");
  short_name.table_name = "x";  // refused by the operation's own check
  tables.push_back(std::move(short_name));
  auto r = dbs.create_empty("t", std::nullopt, std::move(tables));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TableName must be at least 3 characters long and at most 255 characters long");
  auto db = dbs.get("t");
  ASSERT_NE(db, nullptr);
  auto names = db->list_tables({});
  ASSERT_TRUE(names);
  EXPECT_EQ(names->table_names, std::vector<std::string>{"First"});
}

TEST(DbManagerTest, PathKeysIgnoreRepeatedSeparatorsAndDots) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"/a//b/./c/", "/a/b/c"},
                                         {"./a/b", "./a/b"},
                                         {"a/./b//", "a/b"},
                                         {"/", "/"},
                                         {"a/../b", "a/../b"}}) {
    EXPECT_EQ(normalized_path_key(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quorvane::dynamo
