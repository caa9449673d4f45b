/*
 * Checks the merging of column names at two levels. A table of cases feeds stored values and new
 * names to the pure function and compares the resulting JSON text, and a fixture-based test sends
 * the same kind of merge through the command and reads it back with `get_column_sets`. The text
 * comparison also pins the order of names and members.
 */
#include "src/commands/storage/known_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.h"
#include "src/commands/storage/column_sets.h"
#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;

using Json = common::json::Value;

std::string text(const Json& v) { return common::json::to_string(v); }

// The state with `stored` as table T's column-set value, merged once; answers the new value.
std::string merge(const std::string& stored, std::vector<std::string> cols,
                  std::optional<std::string> index = std::nullopt) {
  Json state = default_profile_state();
  // An empty `stored` leaves table T without an entry, which is a different start from the text
  // `null`, which stores a null.
  if (!stored.empty()) state["columnSets"]["T"] = Json::parse(stored);
  auto r = merge_known_columns_to_state(state, "T", index, cols);
  EXPECT_TRUE(r.ok());
  // The value handed back must equal the one placed in the state, since the command replies with
  // the first and saves the second.
  EXPECT_EQ(r->first["columnSets"]["T"], r->second);
  return text(r->second);
}

TEST(KnownColumns, MergeTable) {
  struct Case {
    std::string stored;
    std::vector<std::string> cols;
    // `{}` means no index, while `""` is an index whose name is empty and gets its own entry.
    std::optional<std::string> index;
    std::string merged;
  };
  // In the first case `b` and `a` are added, the second `b` is already held, and sorting gives a,
  // b. Stored `["a","a"]` keeps both, because only new names are checked against the list. `B`
  // sorts before `a` since its byte value is lower. In the index cases the new name lands in both
  // lists, the table's and the index's, and members such as `sort` or `k` stay in the entry.
  const Case cases[] = {
      {"", {"b", "a", "b"}, {}, R"({"indexes":{},"knownColumns":["a","b"],"visibleColumns":[]})"},
      {R"({"knownColumns":["b",3,"a"]})", {}, {},
       R"({"indexes":{},"knownColumns":["a","b"],"visibleColumns":[]})"},
      {R"({"knownColumns":["a","a"],"visibleColumns":[],"indexes":{}})", {"a"}, {},
       R"({"indexes":{},"knownColumns":["a","a"],"visibleColumns":[]})"},
      {"", {"b", "B", "a"}, {}, R"({"indexes":{},"knownColumns":["B","a","b"],"visibleColumns":[]})"},
      {R"({"knownColumns":["a"],"visibleColumns":["a"]})", {"c"}, {},
       R"({"indexes":{},"knownColumns":["a","c"],"visibleColumns":["a"]})"},
      // Members the native side does not use stay; present members keep their type.
      {R"({"knownColumns":"x","visibleColumns":5,"indexes":[],"width":{"a":1}})", {"z"}, {},
       R"({"indexes":[],"knownColumns":["z"],"visibleColumns":5,"width":{"a":1}})"},
      // A value that is not an object starts fresh.
      {R"([1,2])", {"a"}, {}, R"({"indexes":{},"knownColumns":["a"],"visibleColumns":[]})"},
      {"null", {"a"}, {}, R"({"indexes":{},"knownColumns":["a"],"visibleColumns":[]})"},
      // Index merges.
      {"", {"x"}, "gsi1",
       R"({"indexes":{"gsi1":{"knownColumns":["x"],"visibleColumns":[]}},"knownColumns":["x"],"visibleColumns":[]})"},
      {R"({"knownColumns":["x"],"visibleColumns":[],"indexes":{"gsi1":{"knownColumns":["x"],"visibleColumns":["x"],"sort":1}}})",
       {"y"}, "gsi1",
       R"({"indexes":{"gsi1":{"knownColumns":["x","y"],"sort":1,"visibleColumns":["x"]}},"knownColumns":["x","y"],"visibleColumns":[]})"},
      {"", {"e"}, "",
       R"({"indexes":{"":{"knownColumns":["e"],"visibleColumns":[]}},"knownColumns":["e"],"visibleColumns":[]})"},
      // Malformed index containers start fresh; an entry without a list gets one.
      {R"({"indexes":[1]})", {"x"}, "i",
       R"({"indexes":{"i":{"knownColumns":["x"],"visibleColumns":[]}},"knownColumns":["x"],"visibleColumns":[]})"},
      {R"({"indexes":{"i":"bad","j":{"k":1}}})", {"x"}, "i",
       R"({"indexes":{"i":{"knownColumns":["x"],"visibleColumns":[]},"j":{"k":1}},"knownColumns":["x"],"visibleColumns":[]})"},
      {R"({"indexes":{"i":{"visibleColumns":["q"],"k":1}}})", {"x"}, "i",
       R"({"indexes":{"i":{"k":1,"knownColumns":["x"],"visibleColumns":["q"]}},"knownColumns":["x"],"visibleColumns":[]})"},
  };
  for (const auto& c : cases) {
    // The stored text is printed on failure to tell which case broke.
    EXPECT_EQ(merge(c.stored, c.cols, c.index), c.merged) << c.stored;
  }
}

TEST(KnownColumns, OtherTablesStayAndABadStateIsRefused) {
  // Table `U` and the unrelated member `x` must come through a merge into `T` untouched. `U` does
  // not even gain the missing `visibleColumns` and `indexes`, because only the named table is
  // filled in.
  Json state = Json::parse(R"({"columnSets":{"U":{"knownColumns":["u"]}},"x":1})");
  auto r = merge_known_columns_to_state(state, "T", std::nullopt, {"t"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text(r->first),
            R"({"columnSets":{"T":{"indexes":{},"knownColumns":["t"],"visibleColumns":[]},)"
            R"("U":{"knownColumns":["u"]}},"x":1})");
  // A malformed table value starts fresh, but a malformed whole state is an error, because a fresh
  // start there would drop everything the profile holds.
  EXPECT_EQ(merge_known_columns_to_state(Json(5), "T", std::nullopt, {"t"}).error(),
            kInvalidProfileState);
}

// Kept apart from the `KnownColumns` suite because GoogleTest does not allow `TEST` and `TEST_F`
// to share a suite name.
class KnownColumnsCommand : public testing::StoreTest {};

TEST_F(KnownColumnsCommand, AnswersTheStoredValue) {
  EXPECT_EQ(ok("merge_known_columns", R"({"profile":"p","tableName":"T","newColumns":["b","a","b"]})"),
            R"({"indexes":{},"knownColumns":["a","b"],"visibleColumns":[]})");
  // Builds on the first call: the table's list grows from a, b to a, b, x, while the new `gsi1`
  // entry holds only x, as earlier names are not copied into an index.
  EXPECT_EQ(ok("merge_known_columns",
               R"({"profile":"p","tableName":"T","indexName":"gsi1","newColumns":["x"]})"),
            R"({"indexes":{"gsi1":{"knownColumns":["x"],"visibleColumns":[]}},)"
            R"("knownColumns":["a","b","x"],"visibleColumns":[]})");
  EXPECT_EQ(ok("get_column_sets", R"({"profile":"p","tableName":"T"})"),
            R"({"indexes":{"gsi1":{"knownColumns":["x"],"visibleColumns":[]}},)"
            R"("knownColumns":["a","b","x"],"visibleColumns":[]})");
  // One element of the wrong type refuses the whole argument, before the merge is reached.
  EXPECT_EQ(err("merge_known_columns", R"({"profile":"p","tableName":"T","newColumns":["a",1]})"),
            "invalid args `newColumns` for command `merge_known_columns`: invalid type: integer "
            "`1`, expected a string");
}

}  // namespace
}  // namespace quorvane::commands::storage
