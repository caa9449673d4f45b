/*
 * Tests the profile summary and the clearing of one kind, first as pure functions on parsed states
 * and then as commands on a real store. Results are mostly compared as JSON text, which also fixes
 * the order of members and tables. The command tests watch the shell's event list as well, since
 * clearing saved queries must be announced exactly when its save succeeded.
 */
#include "src/commands/storage/profile_data.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.h"
#include "src/commands/saved_queries/saved_queries_events.h"
#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;

using Json = common::json::Value;

std::string summary(const std::string& state) {
  return common::json::to_string(get_profile_data_summary_from_state(Json::parse(state)));
}

// All seven kinds appear even when nothing is stored, so a reader of the reply need not test for
// missing members.
constexpr const char* kEmptySummary =
    R"({"recentTables":0,"pendingDocuments":0,"columnSets":[],"recentDocuments":[],)"
    R"("mappingFunctions":[],"mappingColumnSets":[],"savedQueries":[]})";

TEST(ProfileDataSummary, CountsEachKindPerTableAndLeavesOutEmptyOnes) {
  EXPECT_EQ(common::json::to_string(get_profile_data_summary_from_state(default_profile_state())),
            kEmptySummary);
  EXPECT_EQ(summary("5"), kEmptySummary);
  // Each member is either of the wrong type for its kind, such as an object where a list belongs,
  // or a table whose count is zero. Both must look the same as an empty profile.
  EXPECT_EQ(summary(R"({"recentTables":{"a":1},"pendingDocuments":"x","columnSets":[1],)"
                    R"("savedQueries":{"T":[]},"mappingFunctions":{"T":{"queryFunctions":{}}}})"),
            kEmptySummary);
  // `B` counts its 3 known columns and not the 5 of its index, and `a` drops out for lack of
  // `knownColumns`. For mapping functions `T` gives 2 + 1 + 0 = 3, while both parts of `U` have
  // the wrong type and count zero. The list under `recentDocuments` and the object under
  // `savedQueries` are dropped for the same reason. The saved queries of `B` come before those of
  // `a` by byte order.
  EXPECT_EQ(
      summary(R"({"recentTables":["a","b"],"pendingDocuments":[1,2,3],)"
              R"("columnSets":{"B":{"knownColumns":["x","y","z"],"indexes":{"i":{"knownColumns":["1","2","3","4","5"]}}},)"
              R"("a":{"visibleColumns":["q"],"other":[1,2]},"A":{"knownColumns":["k"]}},)"
              R"("recentDocuments":{"T":{"1":{},"2":{}},"U":[1,2]},)"
              R"("mappingFunctions":{"T":{"tableFunctions":[{},{}],"queryFunctions":{"q1":[{}],"q2":"x"}},)"
              R"("U":{"tableFunctions":"x","queryFunctions":[[1]]}},)"
              R"("mappingColumnSets":{"T":{"f":1,"g":2},"U":"x"},)"
              R"("savedQueries":{"a":[1],"B":[1,2],"A":{"x":1}}})"),
      R"({"recentTables":2,"pendingDocuments":3,)"
      R"("columnSets":[{"tableName":"A","count":1},{"tableName":"B","count":3}],)"
      R"("recentDocuments":[{"tableName":"T","count":2}],)"
      R"("mappingFunctions":[{"tableName":"T","count":3}],)"
      R"("mappingColumnSets":[{"tableName":"T","count":2}],)"
      R"("savedQueries":[{"tableName":"B","count":2},{"tableName":"a","count":1}]})");
}

TEST(ProfileDataClear, EachDataTypeByTableAndForAll) {
  // `mappingFunctions` is left out and `mappingColumnSets` is a list, so the cases cover a missing
  // and a malformed container too.
  const Json state = Json::parse(
      R"({"recentTables":["a"],"pendingDocuments":[1],"columnSets":{"T":1,"U":2},)"
      R"("recentDocuments":{"T":{}},"savedQueries":{"T":[1],"U":[2]},"mappingColumnSets":[1]})");
  struct Case {
    const char* type;
    std::optional<std::string> table;
    const char* member;
    const char* after;  // the member afterwards, "<absent>" when not there
  };
  // Clearing one table never creates or repairs a container, hence `<absent>` and `[1]`, whereas
  // clearing a whole kind writes `{}` in both situations. For `recentTables` the table name makes
  // no difference.
  const Case cases[] = {
      {"columnSets", "T", "columnSets", R"({"U":2})"},
      {"columnSets", std::nullopt, "columnSets", "{}"},
      {"columnSets", "X", "columnSets", R"({"T":1,"U":2})"},
      {"recentDocuments", "T", "recentDocuments", "{}"},
      {"mappingFunctions", "T", "mappingFunctions", "<absent>"},
      {"mappingFunctions", std::nullopt, "mappingFunctions", "{}"},
      {"mappingColumnSets", "T", "mappingColumnSets", "[1]"},
      {"mappingColumnSets", std::nullopt, "mappingColumnSets", "{}"},
      {"savedQueries", "U", "savedQueries", R"({"T":[1]})"},
      {"savedQueries", std::nullopt, "savedQueries", "{}"},
      {"recentTables", "T", "recentTables", "[]"},
      {"pendingDocuments", std::nullopt, "pendingDocuments", "[]"},
  };
  for (const auto& c : cases) {
    // The state is passed as a copy, so each case starts from the same content.
    auto r = clear_profile_data_from_state(state, c.type, c.table);
    ASSERT_TRUE(r.ok()) << c.type;
    EXPECT_EQ(r->contains(c.member) ? common::json::to_string((*r)[c.member]) : "<absent>", c.after)
        << c.type << " " << c.table.value_or("<all>");
    // With the cleared member taken out of both sides, the remainder must match: a clear may touch
    // no other kind.
    Json rest = *r;
    Json before = state;
    rest.erase(c.member);
    before.erase(c.member);
    EXPECT_EQ(rest, before) << c.type;
  }
  EXPECT_EQ(clear_profile_data_from_state(state, "SavedQueries", std::nullopt).error(),
            "Unknown data type: SavedQueries");
  EXPECT_EQ(clear_profile_data_from_state(state, "", std::nullopt).error(), "Unknown data type: ");
  // Both the state and the type are bad here, and the state's error wins.
  EXPECT_EQ(clear_profile_data_from_state(Json(5), "nonsense", std::nullopt).error(),
            kInvalidProfileState);
}

class ProfileDataCommands : public testing::StoreTest {
 protected:
  // Returns the payloads of the events so far, in order, and fails the test if any other event or
  // a window-specific one turns up. The list keeps growing through a test, so later checks look at
  // its end or its size.
  std::vector<std::string> changed_events() {
    std::vector<std::string> out;
    for (const auto& e : launch_->shell().events()) {
      EXPECT_EQ(e.name, saved_queries::kSavedQueriesChangedEvent);
      EXPECT_EQ(e.label, "");  // to every window
      out.push_back(e.payload_json);
    }
    return out;
  }
};

TEST_F(ProfileDataCommands, FreshProfileSummary) {
  EXPECT_EQ(ok("get_profile_data_summary", R"({"profile":"p"})"), kEmptySummary);
  // Asking for a summary must not create the store file.
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(ProfileDataCommands, ClearingSavedQueriesAnnouncesItAfterTheSave) {
  // A fresh profile has no saved queries, yet the clear still writes `{}` and announces the
  // change.
  EXPECT_EQ(ok("clear_profile_data", R"({"profile":"p","dataType":"savedQueries"})"), "null");
  EXPECT_EQ(common::json::to_string(file_json()["profiles"]["p"]["savedQueries"]), "{}");
  EXPECT_EQ(changed_events(), std::vector<std::string>{R"({"profile":"p","tableName":null})"});

  ok("clear_profile_data", R"({"profile":"p","dataType":"savedQueries","tableName":"T"})");
  EXPECT_EQ(changed_events().back(), R"({"profile":"p","tableName":"T"})");

  // Other kinds, unknown kinds and failed saves announce nothing.
  ok("clear_profile_data", R"({"profile":"p","dataType":"recentTables","tableName":"T"})");
  EXPECT_EQ(err("clear_profile_data", R"({"profile":"p","dataType":"SavedQueries"})"),
            "Unknown data type: SavedQueries");
  // A directory in the place of the store's temporary file makes the next save fail.
  fs::create_directories(data_dir_ / "store.json.tmp");
  EXPECT_EQ(err("clear_profile_data", R"({"profile":"p","dataType":"savedQueries"})").rfind("Failed to save: ", 0), 0u);
  // Still the two events from the successful clears above; the other kind, the unknown kind and
  // the failed save added none.
  EXPECT_EQ(changed_events().size(), 2u);
}

TEST_F(ProfileDataCommands, SummaryAndClearKeepTheOtherKinds) {
  ok("set_recent_tables", R"({"profile":"p","tables":["a","b"]})");
  ok("add_recent_document", R"({"profile":"p","tableName":"T","documentKey":1,"item":null})");
  // Puts saved queries straight into the state, without going through a command of their own.
  auto r = update_profile_state(launch_->app(), "p", [](Json& s) -> common::Result<Json> {
    s["savedQueries"]["T"] = Json::array({1, 2});
    return Json();
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ok("get_profile_data_summary", R"({"profile":"p"})"),
            R"({"recentTables":2,"pendingDocuments":0,"columnSets":[],)"
            R"("recentDocuments":[{"tableName":"T","count":1}],"mappingFunctions":[],)"
            R"("mappingColumnSets":[],"savedQueries":[{"tableName":"T","count":2}]})");
  // The table name is ignored for this kind, so both recent tables go while the saved queries
  // remain.
  ok("clear_profile_data", R"({"profile":"p","dataType":"recentTables","tableName":"T"})");
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"p"})"), "[]");
  EXPECT_EQ(common::json::to_string(file_json()["profiles"]["p"]["savedQueries"]), R"({"T":[1,2]})");
}

}  // namespace
}  // namespace quorvane::commands::storage
