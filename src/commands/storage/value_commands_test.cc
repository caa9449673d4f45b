/*
 * Checks the value commands by name and JSON arguments, the way a caller outside the program sees
 * them, comparing replies and error messages as exact text. Tables of cases cover the defaults,
 * each setter with its getter, and badly shaped stored values, which are planted with
 * set_store_value because it accepts any JSON for keys that are not managed. Where a command must
 * be refused, a hash of store.json taken before and after shows that the file did not change. The
 * cases of a table share one launch, so they run in order over the same store.
 */
#include "src/commands/storage/value_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;
using Json = common::json::Value;

class ValueCommandsTest : public StoreTest {};

// Three sources of defaults meet here: the default global state (500), the default profile state,
// and the getters' own fallbacks for members that no default holds, such as theme and openTable.
TEST_F(ValueCommandsTest, FreshStoreAnswersDefaultsAndReadingCreatesNoFile) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      {"get_scan_limit", "{}", "500"},
      {"get_aws_profile", "{}", "null"},
      {"get_theme", "{}", "null"},
      {"get_current_profile_state", "{}", "null"},
      {"get_open_table", R"({"profile":"p"})", "null"},
      {"get_table_preferences", R"({"profile":"p"})", "null"},
      {"get_open_tabs", R"({"profile":"p"})", "null"},
      {"get_recent_tables", R"({"profile":"p"})", "[]"},
      {"get_pending_documents", R"({"profile":"p"})", "[]"},
      {"get_table_groups", R"({"profile":"p"})", "[]"},
      {"get_store_value", R"({"key":"never"})", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(c.command, c.args), c.reply) << c.command;
  // Checked after all the reads, so it covers every getter in the table.
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(ValueCommandsTest, FirstWritesStoreTheDefaultsWithTheWrittenMember) {
  EXPECT_EQ(ok("set_theme", R"({"theme":"dark"})"), "null");
  // The first write saves the whole default object with the new member, not just the member. From
  // then on the stored object is used as it is.
  EXPECT_EQ(file_member("global"), R"({"awsProfile":null,"scanLimit":500,"theme":"dark"})");

  // Selecting a profile stores only its name. The state answered next is the default one, made up
  // for the reply.
  EXPECT_EQ(ok("set_aws_profile", R"({"profile":"x"})"), "null");
  EXPECT_EQ(ok("get_current_profile_state"),
            R"({"columnPreferences":{},"columnSets":{},"pendingDocuments":[],)"
            R"("recentDocuments":{},"recentTables":[]})");
  EXPECT_EQ(file_member("profiles"), "<absent>");  // the read wrote nothing

  // The list is stored as given: order and the repeated "b" are kept, and the first write for "x"
  // brings the default members with it.
  ok("set_recent_tables", R"({"profile":"x","tables":["b","a","b"]})");
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"x"})"), R"(["b","a","b"])");
  EXPECT_EQ(file_member("profiles"),
            R"({"x":{"columnPreferences":{},"columnSets":{},"pendingDocuments":[],)"
            R"("recentDocuments":{},"recentTables":["b","a","b"]}})");
}

// Setters answer null, and each getter is asked right after its setter, so a later case may
// overwrite what an earlier one stored. That is how the open table goes from "Users" to the empty
// name, which reads as null.
TEST_F(ValueCommandsTest, EachSetterRoundTripsThroughItsGetter) {
  struct Case {
    const char* setter;
    const char* set_args;
    const char* getter;
    const char* get_args;
    const char* reply;
  };
  // Points to keep when adding cases: objects come back with sorted members, so {"z":1,"a":[2]} is
  // expected as {"a":[2],"z":1}; null groups stay null rather than becoming []; limits of 0 and -1
  // are accepted; and an empty profile name works in these commands, although update_profile_state
  // refuses it.
  const Case cases[] = {
      {"save_table_preferences", R"({"profile":"p","preferences":{"z":1,"a":[2]}})",
       "get_table_preferences", R"({"profile":"p"})", R"({"a":[2],"z":1})"},
      {"save_table_preferences", R"({"profile":"p","preferences":null})", "get_table_preferences",
       R"({"profile":"p"})", "null"},
      {"set_open_table", R"({"profile":"p","table":"Users"})", "get_open_table",
       R"({"profile":"p"})", R"("Users")"},
      {"set_open_table", R"({"profile":"p","table":""})", "get_open_table", R"({"profile":"p"})",
       "null"},
      {"set_open_tabs", R"({"profile":"p","tabs":[{"t":"a"}]})", "get_open_tabs",
       R"({"profile":"p"})", R"([{"t":"a"}])"},
      {"set_table_groups", R"({"profile":"p","groups":null})", "get_table_groups",
       R"({"profile":"p"})", "null"},
      {"set_table_groups", R"({"profile":"p","groups":{"g":["a"]}})", "get_table_groups",
       R"({"profile":"p"})", R"({"g":["a"]})"},
      {"set_pending_documents", R"({"profile":"p","documents":[1,null,{"k":"v"}]})",
       "get_pending_documents", R"({"profile":"p"})", R"([1,null,{"k":"v"}])"},
      {"set_recent_tables", R"({"profile":"","tables":["e"]})", "get_recent_tables",
       R"({"profile":""})", R"(["e"])"},
      {"set_scan_limit", R"({"limit":-1})", "get_scan_limit", "{}", "-1"},
      {"set_scan_limit", R"({"limit":0})", "get_scan_limit", "{}", "0"},
      {"set_aws_profile", R"({"profile":""})", "get_aws_profile", "{}", R"("")"},
      {"set_store_value", R"({"key":"sidebarWidth","value":240})", "get_store_value",
       R"({"key":"sidebarWidth"})", "240"},
      {"set_store_value", R"({"key":"columnWidths::Users","value":{"a":1}})", "get_store_value",
       R"({"key":"columnWidths::Users"})", R"({"a":1})"},
      {"set_store_value", R"({"key":"localConnections","value":null})", "get_store_value",
       R"({"key":"localConnections"})", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(c.setter, c.set_args), "null") << c.setter << " " << c.set_args;
    EXPECT_EQ(ok(c.getter, c.get_args), c.reply) << c.setter << " " << c.set_args;
  }
  // A setter without a table keeps the member, as null.
  ok("set_open_table", R"({"profile":"p"})");
  EXPECT_EQ(common::json::to_string(file_json()["profiles"]["p"]["openTable"]), "null");
  // The empty profile string is a profile of its own.
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"q"})"), "[]");
}

// Plants values that the typed setters would refuse and checks what the getters make of them.
// set_store_value can do this because "global" and "profiles" are not managed keys.
TEST_F(ValueCommandsTest, ValuesStoredThroughSetStoreValueReadByTheGetterRules) {
  struct Case {
    const char* key;
    const char* value;
    const char* getter;
    const char* get_args;
    const char* reply;
  };
  // The scan limit is cut to its low 32 bits, so 2147483648, where only the top bit is set, reads
  // as -2147483648. Fractions, strings and integers beyond 64 signed bits read as null. A global
  // value of [1] is no object and gives way to the defaults, hence 500, whereas {"theme":"t"} is
  // used as stored and has no limit. Profile names keep their case, so state under "P" is not
  // found for "p".
  const Case cases[] = {
      {"global", R"({"scanLimit":250.5})", "get_scan_limit", "{}", "null"},
      {"global", R"({"scanLimit":"250"})", "get_scan_limit", "{}", "null"},
      {"global", R"({"scanLimit":4294967796})", "get_scan_limit", "{}", "500"},
      {"global", R"({"scanLimit":-4294967297})", "get_scan_limit", "{}", "-1"},
      {"global", R"({"scanLimit":9223372036854775808})", "get_scan_limit", "{}", "null"},
      {"global", R"({"scanLimit":2147483648})", "get_scan_limit", "{}", "-2147483648"},
      {"global", R"({"theme":"t"})", "get_scan_limit", "{}", "null"},
      {"global", R"({"theme":"t"})", "get_theme", "{}", R"("t")"},
      {"global", R"({"theme":5,"awsProfile":7})", "get_theme", "{}", "null"},
      {"global", R"({"theme":5,"awsProfile":7})", "get_aws_profile", "{}", "null"},
      {"global", R"({"theme":5,"awsProfile":7})", "get_current_profile_state", "{}", "null"},
      {"global", R"([1])", "get_scan_limit", "{}", "500"},
      {"profiles", R"({"p":{"recentTables":["a",1,null,"b"]}})", "get_recent_tables",
       R"({"profile":"p"})", R"(["a","b"])"},
      {"profiles", R"({"p":{"recentTables":"a","pendingDocuments":{"x":1},"openTable":3}})",
       "get_recent_tables", R"({"profile":"p"})", "[]"},
      {"profiles", R"({"p":{"pendingDocuments":{"x":1}}})", "get_pending_documents",
       R"({"profile":"p"})", "[]"},
      {"profiles", R"({"p":{"openTable":3}})", "get_open_table", R"({"profile":"p"})", "null"},
      {"profiles", R"({"p":"text"})", "get_recent_tables", R"({"profile":"p"})", "[]"},
      {"profiles", R"({"P":{"recentTables":["x"]}})", "get_recent_tables", R"({"profile":"p"})",
       "[]"},
  };
  for (const auto& c : cases) {
    // Each call replaces the whole top-level key, so nothing planted by an earlier case remains
    // under it. The pieces join to, for example, {"key":"global","value":[1]}.
    ok("set_store_value", std::string(R"({"key":")") + c.key + R"(","value":)" + c.value + "}");
    EXPECT_EQ(ok(c.getter, c.get_args), c.reply) << c.key << " = " << c.value << ": " << c.getter;
  }
  // The current profile's state comes back as stored, not merged with the defaults.
  ok("set_store_value", R"({"key":"profiles","value":{"p":{"z":1,"a":2}}})");
  // The selection goes through its own setter because the planted global values hold no usable
  // profile name.
  ok("set_aws_profile", R"({"profile":"p"})");
  EXPECT_EQ(ok("get_current_profile_state"), R"({"a":2,"z":1})");
}

// A state of 5 cannot take a member, and replacing it would lose what was stored, so each setter
// here must refuse it and leave the file alone. Add new profile setters to this table.
TEST_F(ValueCommandsTest, ProfileStateThatIsNotAnObjectRefusesEverySetterAndKeepsTheFile) {
  // "other" is a valid neighbour, used at the end to show that one bad state does not affect the
  // rest.
  ok("set_store_value", R"({"key":"profiles","value":{"p":5,"other":{"recentTables":["o"]}}})");
  const std::string before = sha256_of(store_file());
  // The last case names a data type that does not exist and still expects the state error, so the
  // state has to be checked before the data type.
  const std::pair<const char*, const char*> setters[] = {
      {"set_recent_tables", R"({"profile":"p","tables":["a"]})"},
      {"save_table_preferences", R"({"profile":"p","preferences":1})"},
      {"set_open_table", R"({"profile":"p","table":"t"})"},
      {"set_open_tabs", R"({"profile":"p","tabs":[]})"},
      {"set_table_groups", R"({"profile":"p","groups":[]})"},
      {"set_pending_documents", R"({"profile":"p","documents":[]})"},
      {"add_recent_document", R"({"profile":"p","tableName":"t","documentKey":1,"item":null})"},
      {"remove_recent_document", R"({"profile":"p","tableName":"t","documentKey":1})"},
      {"clear_recent_documents", R"({"profile":"p"})"},
      {"merge_known_columns", R"({"profile":"p","tableName":"t","newColumns":["a"]})"},
      {"save_column_sets", R"({"profile":"p","tableName":"t","columnSets":{}})"},
      {"save_mapping_functions", R"({"profile":"p","tableName":"t","library":{}})"},
      {"save_mapping_column_sets",
       R"({"profile":"p","tableName":"t","mappingFnId":"f","data":{}})"},
      {"clear_profile_data", R"({"profile":"p","dataType":"nonsense"})"},
  };
  for (const auto& [name, args] : setters) {
    EXPECT_EQ(err(name, args), kInvalidProfileState) << name;
  }
  EXPECT_EQ(sha256_of(store_file()), before);
  // Reading is more lenient than writing: the same state that blocks the setters is answered as an
  // empty list.
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"p"})"), "[]");
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"other"})"), R"(["o"])");
}

// One level up the rule is the opposite: a single state of the wrong type is refused, but a whole
// "profiles" value of the wrong type is replaced by a new object, and the old array is gone.
TEST_F(ValueCommandsTest, ProfilesThatIsNotAnObjectIsReplacedByTheFirstProfileWrite) {
  ok("set_store_value", R"({"key":"profiles","value":[{"p":1}]})");
  // The read treats the array as having no profiles and leaves it in place; only the write below
  // replaces it.
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"p"})"), "[]");
  ok("set_open_tabs", R"({"profile":"p","tabs":[1]})");
  EXPECT_EQ(file_member("profiles"),
            R"({"p":{"columnPreferences":{},"columnSets":{},"openTabs":[1],)"
            R"("pendingDocuments":[],"recentDocuments":{},"recentTables":[]}})");
}

// The stored state of "p" lacks the default members, and the write must not add them: defaults are
// used only when a profile has no state yet. Its savedQueries and the other profile "q" stay as
// they were.
TEST_F(ValueCommandsTest, AProfileWriteChangesOnlyItsMember) {
  ok("set_store_value",
     R"({"key":"profiles","value":{"p":{"savedQueries":{"t":[1]},"openTable":"a"},"q":{"x":1}}})");
  ok("set_open_table", R"({"profile":"p","table":"b"})");
  EXPECT_EQ(file_member("profiles"),
            R"({"p":{"openTable":"b","savedQueries":{"t":[1]}},"q":{"x":1}})");
}

TEST_F(ValueCommandsTest, SetStoreValueRefusesTheKeysOtherAreasOwn) {
  // Written before the first command, so that the store loads managed keys that set_store_value
  // could not have put there.
  spit(store_file(), R"({"connectionPolicies":{"c":{"mcpExposed":false}},"localDatabases":[]})");
  const std::string before = sha256_of(store_file());
  // Runs over the list the command itself uses, so a key added there is covered without a change
  // here.
  for (std::string_view key : kManagedStoreKeys) {
    // A string_view cannot be joined to text with +, hence the copy.
    const std::string k(key);
    EXPECT_EQ(err("set_store_value", R"({"key":")" + k + R"(","value":{"c":{"mcpExposed":true}}})"),
              "The store key '" + k + "' is managed by Quorvane and cannot be set directly");
  }
  // The refusal must come before the save; even writing back the same values could change the
  // bytes of this file.
  EXPECT_EQ(sha256_of(store_file()), before);
  // Asking the command as well checks the copy in memory, which the hash of the file says nothing
  // about.
  EXPECT_EQ(ok("get_store_value", R"({"key":"connectionPolicies"})"),
            R"({"c":{"mcpExposed":false}})");
  // This key was not in the file, so null shows that the refused value was not kept in memory
  // either.
  EXPECT_EQ(ok("get_store_value", R"({"key":"mcpServer"})"), "null");
  // Keys that merely resemble them are the page's own.
  EXPECT_EQ(ok("set_store_value", R"({"key":"ConnectionPolicies","value":1})"), "null");
}

// The order matters to the caller: a wrong call gets a message about its argument, whatever state
// the store is in.
TEST_F(ValueCommandsTest, ArgumentErrorsComeBeforeAnyStoreAccess) {
  spit(store_file(), "{");  // any store access would fail with the load message
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The cases cover a missing argument, a wrong type inside a list, an integer one above the
  // 32-bit maximum, a fraction where an integer is needed, and a wrong type for the profile
  // itself. Each message names both the argument and the command.
  const Case cases[] = {
      {"set_recent_tables", R"({"profile":"p"})",
       "invalid args `tables` for command `set_recent_tables`: command set_recent_tables "
       "missing required key tables"},
      {"set_recent_tables", R"({"profile":"p","tables":["a",1]})",
       "invalid args `tables` for command `set_recent_tables`: invalid type: integer `1`, "
       "expected a string"},
      {"save_table_preferences", R"({"profile":"p"})",
       "invalid args `preferences` for command `save_table_preferences`: command "
       "save_table_preferences missing required key preferences"},
      {"set_scan_limit", R"({"limit":2147483648})",
       "invalid args `limit` for command `set_scan_limit`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"set_scan_limit", R"({"limit":1.5})",
       "invalid args `limit` for command `set_scan_limit`: invalid type: floating point `1.5`, "
       "expected i32"},
      {"get_recent_tables", R"({"profile":3})",
       "invalid args `profile` for command `get_recent_tables`: invalid type: integer `3`, "
       "expected a string"},
      {"set_store_value", R"({"key":"k"})",
       "invalid args `value` for command `set_store_value`: command set_store_value missing "
       "required key value"},
  };
  // If a command opened the store first, its error would start with the load message and the
  // comparison would fail.
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command;
}

}  // namespace
}  // namespace quorvane::commands::storage
