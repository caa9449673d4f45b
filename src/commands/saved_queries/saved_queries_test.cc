// The saved-query commands through the dispatcher on a real store.json, and the state
// operations they run.
#include "src/commands/saved_queries/saved_queries.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json/writer.h"
#include "src/commands/storage/state_store.h"
#include "src/commands/saved_queries/store_commands_fixture.h"

namespace quorvane::commands::saved_queries {
namespace {

namespace fs = std::filesystem;
using storage::testing::slurp, storage::testing::spit;

// Counts the lines that name an unreadable element, from standard error.
class StderrLines {
 public:
  // Capturing starts with construction and ends in take(), so one object serves one stretch of
  // output. GoogleTest allows a single stderr capture at a time, so take() has to run before the
  // next StderrLines is made.
  StderrLines() { ::testing::internal::CaptureStderr(); }
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, not after the whole needle, so overlapping
    // hits count too: "aa" is found twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

// Binds the saved-query commands to the store fixture, so each test starts with its own empty data
// folder and an empty list of events.
class SavedQueryCommands : public commands::testing::StoreCommandsTest {
 protected:
  SavedQueryCommands() : StoreCommandsTest(&register_commands) {}
};

TEST_F(SavedQueryCommands, UpsertNormalisesStoresAndAnnouncesTheTable) {
  // The query leaves out indexName, sortKeyValue2 and queryLimit, and its params do not match its
  // templates: "userId" is used but not listed, and "stale" is listed but not used.
  const std::string reply = ok("upsert_saved_query", R"({"profile":"dev","tableName":"Orders","query":{
      "id":"q1","name":"By order","partitionKeyValue":"USER#${userId}","sortKeyValue":"ORDER#${orderId}",
      "sortKeyOperator":"begins_with","updatedAt":"2025-01-01T00:00:00.000Z","pinned":true,
      "params":[{"name":"orderId","description":"Order number"},{"name":"stale"}]}})");
  // Expected as raw text because field order is part of the reply. The left-out fields come back
  // as null, "" and 100. The params follow the templates, partition key first, so userId is added
  // with an empty description, orderId keeps its own and stale is gone. The extra field "pinned"
  // survives at the end.
  const std::string record =
      R"({"id":"q1","name":"By order","indexName":null,"partitionKeyValue":"USER#${userId}",)"
      R"("sortKeyValue":"ORDER#${orderId}","sortKeyValue2":"","sortKeyOperator":"begins_with","queryLimit":100,)"
      R"("updatedAt":"2025-01-01T00:00:00.000Z","params":[{"name":"userId","description":""},)"
      R"({"name":"orderId","description":"Order number"}],"pinned":true})";
  EXPECT_EQ(reply, "[" + record + "]");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(saved-queries-changed {"profile":"dev","tableName":"Orders"})"}));
  // Value sorts object keys, so the params read back from the file print "description" before
  // "name", unlike the reply text above.
  Value stored = file()["profiles"]["dev"];
  EXPECT_EQ(common::json::to_string(stored["savedQueries"]["Orders"][0]["params"]),
            R"([{"description":"","name":"userId"},{"description":"Order number","name":"orderId"}])");
  EXPECT_EQ(stored["recentTables"], Value::array());  // the state began as the default one

  // Same id, other name: replaced in place; a listing reads the same records.
  ok("upsert_saved_query", R"({"profile":"dev","tableName":"Orders","query":{"id":"q0","name":"first"}})");
  // q1 sits at index 0 and q0 at index 1 by now. If a replacement were appended instead, the
  // renamed record would show up at index 1 and the checks below would fail.
  const std::string again =
      ok("upsert_saved_query", R"({"profile":"dev","tableName":"Orders","query":{"id":"q1","name":"renamed"}})");
  auto list = Value::parse(ok("list_saved_queries", R"({"profile":"dev","tableName":"Orders"})"));
  EXPECT_EQ(list, Value::parse(again));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "renamed");
  // The new query has no templates and the old params were not merged into it: an upsert swaps the
  // whole record.
  EXPECT_FALSE(list[0].contains("params"));
  EXPECT_EQ(list[1]["id"], "q0");

  // Several at once; an empty list changes nothing but still saves and announces.
  ok("upsert_saved_queries", R"({"profile":"dev","tableName":"B","queries":[{"id":"b","name":"b"}]})");
  // Table "a" has no records yet, so this call shows that the event does not depend on anything
  // having changed.
  ok("upsert_saved_queries", R"({"profile":"dev","tableName":"a","queries":[]})");
  EXPECT_EQ(events().back(), R"(saved-queries-changed {"profile":"dev","tableName":"a"})");
  const auto all = Value::parse(ok("list_connection_saved_queries", R"({"profile":"dev"})"));
  std::vector<std::string> tables;
  for (auto it = all.begin(); it != all.end(); ++it) tables.push_back(it.key());
  EXPECT_EQ(tables, (std::vector<std::string>{"B", "Orders"}));
  // The parsed Value sorts its keys by itself and would hide the order of the reply, so the order
  // of the tables is checked on the raw text.
  const std::string ordered = ok("list_connection_saved_queries", R"({"profile":"dev"})");
  EXPECT_LT(ordered.find("\"B\""), ordered.find("\"Orders\""));
  EXPECT_FALSE(file()["profiles"]["dev"]["savedQueries"].contains("a"));  // no record, no array

  // Delete by id; an id nobody has is no failure.
  EXPECT_EQ(Value::parse(ok("delete_saved_query", R"({"profile":"dev","tableName":"Orders","id":"q1"})")).size(), 1u);
  // The profile "new" is not in the file yet. Deleting from it still writes a default state for it
  // and sends the event, which the next two checks rely on.
  EXPECT_EQ(ok("delete_saved_query", R"({"profile":"new","tableName":"T","id":"none"})"), "[]");
  EXPECT_EQ(file()["profiles"]["new"], storage::default_profile_state());
  EXPECT_EQ(events().back(), R"(saved-queries-changed {"profile":"new","tableName":"T"})");
}

// Each refused call has to leave the file and the list of events as they were. One record is
// stored first, so that there is something a wrong write could damage.
TEST_F(SavedQueryCommands, RefusalsChangeNothingAndSendNothing) {
  ok("upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"keep","name":"k"}})");
  // The file is compared as text, so even a rewrite with the same content in another layout would
  // be noticed.
  const std::string before = slurp(store_file());
  const std::size_t events_before = events().size();
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // The first case holds a good query before a bad one: the batch is refused as a whole, so "a"
  // must not be stored. In the second, id and name are both blank and the id is reported, so it is
  // checked first; blanks and tabs count as empty. Operators are case-sensitive, and an empty one
  // is refused although leaving the field out is accepted. The "invalid args" cases fail while the
  // arguments are being read and name the argument and the command.
  const Case cases[] = {
      {"upsert_saved_queries",
       R"({"profile":"dev","tableName":"T","queries":[{"id":"a","name":"a"},{"id":"b","name":"  "}]})",
       "A saved query needs a name"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":" \t","name":""}})",
       "A saved query needs an id"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"a","name":"a","sortKeyOperator":"BETWEEN"}})",
       "unknown sort key operator 'BETWEEN'"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"a","name":"a","sortKeyOperator":""}})",
       "unknown sort key operator ''"},
      {"upsert_saved_query", R"({"profile":"","tableName":"T","query":{"id":"a","name":"a"}})",
       "A profile is required"},
      {"delete_saved_query", R"({"profile":"","tableName":"T","id":"keep"})", "A profile is required"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"a"}})",
       "invalid args `query` for command `upsert_saved_query`: missing field `name`"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":[1]})",
       "invalid args `query` for command `upsert_saved_query`: invalid type: sequence, expected struct SavedQuery"},
      {"upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"a","name":"a","queryLimit":-1}})",
       "invalid args `query` for command `upsert_saved_query`: invalid value: integer `-1`, expected u32"},
      {"upsert_saved_queries", R"({"profile":"dev","tableName":"T","queries":{"id":"a"}})",
       "invalid args `queries` for command `upsert_saved_queries`: invalid type: map, expected a sequence"},
      {"upsert_saved_queries", R"({"profile":"dev","tableName":"T","queries":["x"]})",
       "invalid args `queries` for command `upsert_saved_queries`: invalid type: string \"x\", expected struct SavedQuery"},
      {"delete_saved_query", R"({"profile":"dev","tableName":"T"})",
       "invalid args `id` for command `delete_saved_query`: command delete_saved_query missing required key id"},
      {"list_saved_queries", R"({"profile":"dev"})",
       "invalid args `tableName` for command `list_saved_queries`: command list_saved_queries missing required key tableName"},
      {"list_connection_saved_queries", R"({})",
       "invalid args `profile` for command `list_connection_saved_queries`: command list_connection_saved_queries missing required key profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.message) << c.args;
  EXPECT_EQ(slurp(store_file()), before);
  EXPECT_EQ(events().size(), events_before);
  // The empty profile is refused for changes only.
  EXPECT_EQ(ok("list_saved_queries", R"({"profile":"","tableName":"T"})"), "[]");
}

TEST_F(SavedQueryCommands, OddStoredStatesAndUnreadableElements) {
  // Written while the harness is already running: the calls below must pick up the new content
  // without a restart. The profiles hold, in turn, a null state, a savedQueries of the wrong type,
  // and lists that mix readable and unreadable elements.
  spit(store_file(), R"({"profiles":{
      "nul": null,
      "str": {"savedQueries": "x"},
      "dev": {"savedQueries": {"T": [{"id": "bad"}, {"id": "q1", "name": "one"}, 5, {"id": "q1", "name": "dup"}],
                               "Only": [{"name": "no id"}], "Empty": [], "NotList": {"a": 1}}}}})");
  // A state that is not an object cannot take a record, so the upsert is refused. The delete has
  // nothing to remove there, so it succeeds and leaves the null in place.
  EXPECT_EQ(err("upsert_saved_query", R"({"profile":"nul","tableName":"T","query":{"id":"a","name":"a"}})"),
            "Invalid profile state structure");
  EXPECT_EQ(ok("delete_saved_query", R"({"profile":"nul","tableName":"T","id":"a"})"), "[]");
  EXPECT_TRUE(file()["profiles"]["nul"].is_null());
  // Here the state is an object and only savedQueries has the wrong type, so the upsert replaces
  // the string "x" with a fresh object holding just table T.
  ok("upsert_saved_query", R"({"profile":"str","tableName":"T","query":{"id":"a","name":"a"}})");
  EXPECT_EQ(file()["profiles"]["str"]["savedQueries"].size(), 1u);
  EXPECT_EQ(file()["profiles"]["str"]["savedQueries"]["T"].size(), 1u);

  {
    StderrLines lines;
    auto listed = Value::parse(ok("list_saved_queries", R"({"profile":"dev","tableName":"T"})"));
    const std::string text = lines.take();
    // Of the four elements, {"id":"bad"} and 5 are skipped with one line each. The two with id q1
    // are both listed, since a listing does not merge duplicates.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["name"], "dup");
    EXPECT_NE(text.find("[saved-queries] skipping unreadable saved query in table 'T': missing field `name`\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[saved-queries] skipping unreadable saved query in table 'T': invalid type: integer `5`, "
                        "expected struct SavedQuery\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(StderrLines::count(text, "skipping unreadable"), 2u);
  }
  {
    // The only element of table "Only" is unreadable, so the table is left out of the reply
    // altogether instead of appearing with an empty list.
    StderrLines lines;
    EXPECT_EQ(common::json::to_string(Value::parse(ok("list_connection_saved_queries", R"({"profile":"dev"})"))).find("Only"),
              std::string::npos);
    // Two lines come from T and one from "Only". The empty list and the table that holds an object
    // add none.
    EXPECT_EQ(StderrLines::count(lines.take(), "skipping unreadable"), 3u);
  }
  {
    // Upserting q1 replaces only the first of the two; the reply reads the table again.
    StderrLines lines;
    auto after = Value::parse(
        ok("upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":"q1","name":"new"}})"));
    // Two lines mean that the unreadable elements are reported once per call, by the reading that
    // makes the reply, and not a second time by the change itself.
    EXPECT_EQ(StderrLines::count(lines.take(), "skipping unreadable"), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["name"], "new");
    EXPECT_EQ(after[1]["name"], "dup");
  }
  // The file still holds four elements in their old places: bad, the new q1, 5 and dup. Losing the
  // unreadable ones in a rewrite would destroy user data.
  Value t = file()["profiles"]["dev"]["savedQueries"]["T"];
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], Value::parse(R"({"id":"bad"})"));  // unreadable elements stay untouched
  EXPECT_EQ(t[2], Value(5));

  // Deleting removes every element with the id, the unreadable one included.
  ::testing::internal::CaptureStderr();
  // The reply is empty although the file still holds {"id":"bad"} and 5, because neither can be
  // read as a saved query.
  EXPECT_EQ(ok("delete_saved_query", R"({"profile":"dev","tableName":"T","id":"q1"})"), "[]");
  ok("delete_saved_query", R"({"profile":"dev","tableName":"T","id":"bad"})");
  ::testing::internal::GetCapturedStderr();
  // The number 5 has no id to match, so no delete by id can remove it.
  EXPECT_EQ(file()["profiles"]["dev"]["savedQueries"]["T"], Value::parse("[5]"));
}

// Every upsert reads the file, changes it and writes it back. If two of them overlapped, the later
// write would drop the record of the earlier one, and the file would end with fewer than 50.
TEST_F(SavedQueryCommands, ParallelUpsertsOfDistinctIdsAllStay) {
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  // Each thread writes its own int. A vector<bool> packs its flags into shared words, which would
  // make these writes a data race.
  std::vector<int> ok_count(kCalls, 0);
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the loop changes i while the threads run; ok_count is
    // shared by reference and outlives them.
    threads.emplace_back([this, i, &ok_count] {
      const std::string id = "q" + std::to_string(i);
      // The raw strings break off around the id: for i = 7 the query becomes
      // {"id":"q7","name":"q7"}.
      auto r = harness_->call("upsert_saved_query", R"({"profile":"dev","tableName":"T","query":{"id":")" + id +
                                                         R"(","name":")" + id + R"("}})");
      ok_count[i] = r.ok ? 1 : 0;
    });
  }
  // Joining comes before any check, since ok_count, the file and the events are complete only when
  // every thread has ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(ok_count.begin(), ok_count.end(), 1), kCalls);
  EXPECT_EQ(file()["profiles"]["dev"]["savedQueries"]["T"].size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(Value::parse(ok("list_saved_queries", R"({"profile":"dev","tableName":"T"})")).size(),
            static_cast<std::size_t>(kCalls));
  EXPECT_EQ(events().size(), static_cast<std::size_t>(kCalls));
}

// ---- the state operations ----

SavedQuery query(std::string pk, std::string op, std::string sk, std::string sk2,
                 std::vector<dynamo::saved_query::SavedQueryParam> params = {}) {
  // Id and name are filled in, so validation gets past them to the operator. The index name and
  // the limit keep their defaults.
  return {.id = "q", .name = "n", .partition_key_value = std::move(pk), .sort_key_value = std::move(sk),
          .sort_key_value2 = std::move(sk2), .sort_key_operator = std::move(op), .params = std::move(params)};
}

TEST(SavedQueryState, ParamsFollowTheTemplates) {
  struct Case {
    SavedQuery q;
    const char* params;
  };
  // In the first case "a" occurs twice in the templates but is listed once, at its first place,
  // and the first of its two descriptions, A1, wins. In the second the operator is ">", so the
  // second sort value is not read and c is dropped. In the last, "$${a}" yields no parameter, and
  // "BETWEEN" in capitals is not the operator "between", so ${c} is ignored and only b remains.
  const Case cases[] = {
      {query("${a}", "between", "${b}${a}", "${c}", {{"c", "C"}, {"a", "A1"}, {"a", "A2"}}),
       R"([{"name":"a","description":"A1"},{"name":"b","description":""},{"name":"c","description":"C"}])"},
      {query("${a}", ">", "", "${c}", {{"c", "C"}}), R"([{"name":"a","description":""}])"},
      {query("plain", "=", "text", "", {{"x", "X"}}), "[]"},
      {query("$${a}", "BETWEEN", "${b}", "${c}"), R"([{"name":"b","description":""}])"},
  };
  for (const auto& c : cases) {
    // normalize_params changes its argument in place, so it works on a copy and the case stays as
    // written for the failure message.
    SavedQuery q = c.q;
    normalize_params(q);
    EXPECT_EQ(common::json::to_string(q.params), c.params) << c.q.partition_key_value;
  }
  SavedQuery spaced = query("", "=", "", "");
  spaced.name = " x ";
  // The state starts without savedQueries, so the upsert has to create both the object and the
  // list for T. The name is stored with its blanks: they matter for the emptiness check, not for
  // what is kept.
  auto state = upsert_saved_query_in_state(Value::object(), "T", spaced);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["savedQueries"]["T"][0]["name"], " x ");
  EXPECT_EQ(validate_saved_query(query("", "~", "", "")).error(), "unknown sort key operator '~'");
}

TEST(SavedQueryState, UpsertAndDeleteOnOddStates) {
  SavedQuery q = query("", "=", "", "");
  q.id = "q1";
  // Each case gives one starting state with the state expected after an upsert and after a delete
  // of q1 in table T.
  struct Case {
    const char* state;
    const char* after_upsert;  // or "error: ..."
    const char* after_delete;
  };
  // "@" stands for the stored record. An upsert replaces a container of the wrong type, while a
  // delete leaves it alone. In the last case the upsert swaps only the first q1, and its field x
  // is lost with it, while the delete takes both. The element whose id is the number 1 stays, and
  // so does table U.
  const Case cases[] = {
      {"null", "error: Invalid profile state structure", "null"},
      {"[1]", "error: Invalid profile state structure", "[1]"},
      {R"({"savedQueries":"x"})", R"({"savedQueries":{"T":[@]}})", R"({"savedQueries":"x"})"},
      {R"({"savedQueries":{"T":{"a":1},"U":[1]}})", R"({"savedQueries":{"T":[@],"U":[1]}})",
       R"({"savedQueries":{"T":{"a":1},"U":[1]}})"},
      {R"({"savedQueries":{"T":[{"id":"q1","x":1},{"id":1},{"id":"q1"}]}})",
       R"({"savedQueries":{"T":[@,{"id":1},{"id":"q1"}]}})", R"({"savedQueries":{"T":[{"id":1}]}})"},
  };
  const std::string record = common::json::to_string(common::json::to_value(q));
  auto with_record = [&](std::string s) {
    // The search starts from the beginning after each replacement, so this ends only because the
    // record itself contains no "@".
    for (auto at = s.find('@'); at != std::string::npos; at = s.find('@')) s.replace(at, 1, record);
    return s;
  };
  for (const auto& c : cases) {
    // The state is parsed anew for each operation, so the delete starts from the original and not
    // from the result of the upsert.
    auto up = upsert_saved_query_in_state(Value::parse(c.state), "T", q);
    EXPECT_EQ(up ? common::json::to_string(*up) : "error: " + up.error(), with_record(c.after_upsert)) << c.state;
    EXPECT_EQ(common::json::to_string(delete_saved_query_in_state(Value::parse(c.state), "T", "q1")), c.after_delete)
        << c.state;
  }
}

}  // namespace
}  // namespace quorvane::commands::saved_queries
