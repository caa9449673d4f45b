/*
 * Drives the get and save commands for three kinds of per-table values through the store fixture,
 * then compares the replies and the text of the store file. Within one test the calls build on
 * each other, because they all work on profile `p` of the same store. The last test leaves the
 * store out and hands ready-made states to the pure functions, which shows the difference between
 * a missing value, a stored null and a refused state.
 */
#include "src/commands/storage/column_sets.h"

#include <gtest/gtest.h>

#include <string>

#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;

using Json = common::json::Value;

// Adds nothing to the fixture; deriving from it gives the tests below their own suite name.
class ColumnSetsCommands : public testing::StoreTest {};

TEST_F(ColumnSetsCommands, SavedValuesComeBackUnchangedPerTable) {
  struct Kind {
    const char* get;
    const char* save;
    const char* value_key;
    const char* extra;  // the mapping function id, for the per-function kind
  };
  const Kind kinds[] = {
      {"get_column_sets", "save_column_sets", "columnSets", ""},
      {"get_mapping_functions", "save_mapping_functions", "library", ""},
      {"get_mapping_column_sets", "save_mapping_column_sets", "data", R"(,"mappingFnId":"f1")"},
  };
  for (const auto& k : kinds) {
    // Leaves the JSON object open so that the caller can append more members or just the closing
    // brace: `args("Users") + "}"` gives `{"profile":"p","tableName":"Users"}`, with `mappingFnId`
    // added for the third kind.
    auto args = [&](const char* table) {
      return std::string(R"({"profile":"p","tableName":")") + table + "\"" + k.extra;
    };
    EXPECT_EQ(ok(k.get, args("Users") + "}"), "null") << k.get;
    // The value goes in with `z` before `a` and is read back below with `a` first: the value
    // survives, the written member order does not.
    EXPECT_EQ(ok(k.save, args("Users") + ",\"" + k.value_key + R"(":{"z":[1],"a":"x"}})"), "null");
    // `users` and `Users` must stay two tables, so names are compared with their case.
    EXPECT_EQ(ok(k.save, args("users") + ",\"" + k.value_key + R"(":[1]})"), "null");
    EXPECT_EQ(ok(k.get, args("Users") + "}"), R"({"a":"x","z":[1]})") << k.get;
    EXPECT_EQ(ok(k.get, args("users") + "}"), "[1]") << k.get;
    // A saved null is kept as a member. The get cannot tell it from a missing table, but the file
    // text after the loop shows `"users":null`.
    EXPECT_EQ(ok(k.save, args("users") + ",\"" + k.value_key + R"(":null})"), "null");
    EXPECT_EQ(ok(k.get, args("users") + "}"), "null") << k.get;
    EXPECT_EQ(ok(k.get, args("Other") + "}"), "null") << k.get;
  }
  // Reading `Other` has left no trace, and only the per-function kind has the extra `f1` level.
  // The empty members come from the state a new profile starts with.
  EXPECT_EQ(file_member("profiles"),
            R"({"p":{"columnPreferences":{},"columnSets":{"Users":{"a":"x","z":[1]},"users":null},)"
            R"("mappingColumnSets":{"Users":{"f1":{"a":"x","z":[1]}},"users":{"f1":null}},)"
            R"("mappingFunctions":{"Users":{"a":"x","z":[1]},"users":null},)"
            R"("pendingDocuments":[],"recentDocuments":{},"recentTables":[]}})");
}

// The second save must add `b` beside `a` in the object of table T; replacing that object would
// turn the first get into null.
TEST_F(ColumnSetsCommands, MappingColumnSetsKeepEveryFunctionOfATable) {
  ok("save_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"a","data":1})");
  ok("save_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"b","data":2})");
  EXPECT_EQ(ok("get_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"a"})"), "1");
  EXPECT_EQ(ok("get_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"c"})"), "null");
}

TEST_F(ColumnSetsCommands, MalformedContainersReadAsNothingAndAreReplacedByTheNextSave) {
  ok("set_store_value",
     R"({"key":"profiles","value":{"p":{"columnSets":[1],"mappingFunctions":"x",)"
     R"("mappingColumnSets":{"T":[1],"U":{"f":1}}}}})");
  // `columnSets` is `[1]` here, so the name "0" would find 1 if a table name could act as an array
  // index.
  EXPECT_EQ(ok("get_column_sets", R"({"profile":"p","tableName":"0"})"), "null");
  EXPECT_EQ(ok("get_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"0"})"), "null");
  ok("save_column_sets", R"({"profile":"p","tableName":"T","columnSets":1})");
  ok("save_mapping_functions", R"({"profile":"p","tableName":"T","library":2})");
  ok("save_mapping_column_sets", R"({"profile":"p","tableName":"T","mappingFnId":"f","data":3})");
  // Only the malformed level is replaced: the list under `T` gives way to `{"f":3}`, while `U` in
  // the same container keeps its entry.
  EXPECT_EQ(file_member("profiles"),
            R"({"p":{"columnSets":{"T":1},"mappingColumnSets":{"T":{"f":3},"U":{"f":1}},)"
            R"("mappingFunctions":{"T":2}}})");
}

TEST(ColumnSetsState, PureOperations) {
  Json s = Json::parse(R"({"columnSets":{"T":{"k":1}}})");
  EXPECT_EQ(get_column_sets_from_state(s, "T"), Json::parse(R"({"k":1})"));
  EXPECT_EQ(get_column_sets_from_state(s, "U"), std::nullopt);
  EXPECT_EQ(get_column_sets_from_state(Json(5), "T"), std::nullopt);
  // A stored null comes back as a JSON null, whereas a missing table above gives `nullopt`.
  EXPECT_EQ(get_mapping_column_sets_from_state(Json::parse(R"({"mappingColumnSets":{"T":{"f":null}}})"), "T", "f"),
            Json(nullptr));
  // Reading from a state that is not an object finds nothing, but saving into one fails, so the
  // state is not silently replaced.
  EXPECT_EQ(save_column_sets_to_state(Json(5), "T", 1).error(), kInvalidProfileState);
  EXPECT_EQ(save_mapping_functions_to_state(Json::array(), "T", 1).error(), kInvalidProfileState);
  EXPECT_EQ(save_mapping_column_sets_to_state(Json("s"), "T", "f", 1).error(), kInvalidProfileState);
}

}  // namespace
}  // namespace quorvane::commands::storage
