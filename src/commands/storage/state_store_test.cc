/*
 * Exercises the state store from two sides: directly, through functions such as get_profile_state,
 * update_profile_state and apply_to_profile, and through named commands sent to a launch of the
 * program. Results are compared as exact JSON text, and store.json is read back beside them, so a
 * test can tell what is held in memory from what was saved. Each test starts from a fresh data
 * directory, while restart() keeps that directory and drops what was in memory. The tests at the
 * end run writers side by side and check that no change gets lost.
 */
#include "src/commands/storage/state_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;
using Json = common::json::Value;

class StateStoreTest : public StoreTest {
 protected:
  // Opens the store through the same application handle the commands get. A failed open is
  // recorded as a test failure and answered with null, so tests that expect a load failure go
  // through update_profile_state or a command instead.
  std::shared_ptr<lib::KvStore> store() {
    auto s = get_store(launch_->app());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? *s : nullptr;
  }
  // Builds a change that appends `v` to the list at savedQueries.t and answers the whole list, not
  // just the new entry. Indexing creates the missing object and array, so it also works on a
  // default state, where push("q1") answers ["q1"]. The value is captured by copy and can be
  // pushed from another thread.
  static ProfileChange push(Json v) {
    return [v](Json& state) -> common::Result<Json> {
      state["savedQueries"]["t"].push_back(v);
      return state["savedQueries"]["t"];
    };
  }
};

TEST_F(StateStoreTest, FreshStoreReadsTheDefaultsAndWritesNothing) {
  auto s = store();
  EXPECT_EQ(common::json::to_string(get_global_state(*s)), R"({"awsProfile":null,"scanLimit":500})");
  EXPECT_EQ(common::json::to_string(get_profile_state(*s, "any")),
            R"({"columnPreferences":{},"columnSets":{},"pendingDocuments":[],)"
            R"("recentDocuments":{},"recentTables":[]})");
  // Reading must leave no trace on disk, neither the file nor the directory that would hold it.
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(StateStoreTest, StoredValuesComeBackAsStoredWithMembersInByteOrder) {
  // The members are written out of order on purpose: byte order puts "B" (0x42) before "b" (0x62)
  // and "z", in nested objects too.
  spit(store_file(), R"({"global":{"theme":"t"},"profiles":{"p":{"z":1,"b":{"y":1,"a":2},"B":0},)"
                     R"("n":5}})");
  auto s = store();
  // A stored global object is answered as it is; the default scanLimit and awsProfile are not
  // merged into it.
  EXPECT_EQ(common::json::to_string(get_global_state(*s)), R"({"theme":"t"})");
  EXPECT_EQ(common::json::to_string(get_profile_state(*s, "p")), R"({"B":0,"b":{"a":2,"y":1},"z":1})");
  // A stored state need not be an object: the number 5 comes back as 5 and is not replaced by the
  // defaults.
  EXPECT_EQ(common::json::to_string(get_profile_state(*s, "n")), "5");
  EXPECT_EQ(get_profile_state(*s, "P"), default_profile_state());  // case-sensitive
}

TEST_F(StateStoreTest, UpdateProfileStateSavesTheChangeAndAnswersItsResult) {
  // A second profile is stored first, so the check of the file also shows that updating "p" leaves
  // "other" alone.
  ok("set_store_value", R"({"key":"profiles","value":{"other":{"x":1}}})");
  auto r = update_profile_state(launch_->app(), "p", push("q1"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(common::json::to_string(*r), R"(["q1"])");
  // "p" had no stored state, so the change ran on the defaults and the whole default object is
  // saved along with savedQueries.
  EXPECT_EQ(file_member("profiles"),
            R"({"other":{"x":1},"p":{"columnPreferences":{},"columnSets":{},)"
            R"("pendingDocuments":[],"recentDocuments":{},"recentTables":[],)"
            R"("savedQueries":{"t":["q1"]}}})");
}

TEST_F(StateStoreTest, UpdateProfileStateRefusesWithoutWriting) {
  // An empty profile name.
  auto empty = update_profile_state(launch_->app(), "", push("q"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kProfileRequired);
  EXPECT_FALSE(fs::exists(store_file()));
  // The change's own error.
  auto refused = update_profile_state(launch_->app(), "p", [](Json& state) -> common::Result<Json> {
    // The state is edited before the error is returned, to show that a half-made change is
    // dropped: the profile still reads as the defaults below.
    state["savedQueries"] = 1;
    return common::Err{std::string("Saved query 'x' not found")};
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Saved query 'x' not found");
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(get_profile_state(*store(), "p"), default_profile_state());
}

TEST_F(StateStoreTest, AnUnopenableStoreIsReportedBeforeTheEmptyProfile) {
  // Both things are wrong here, the file and the profile name. The load message must win, which
  // fixes the order of the two checks.
  spit(store_file(), "[1,2]");
  auto r = update_profile_state(launch_->app(), "", push("q"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to load store: ", 0), 0u) << r.error();
}

// apply_to_profile works on a profiles value passed in by the caller and answers the changed
// value, so this test needs no store and ends by checking that no file appeared.
TEST_F(StateStoreTest, ApplyToProfileChangesTheGivenProfilesValueOnly) {
  auto r = apply_to_profile(Json::parse(R"({"a":{"x":1}})"), "b", push("q"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(common::json::to_string(*r),
            R"({"a":{"x":1},"b":{"columnPreferences":{},"columnSets":{},"pendingDocuments":[],)"
            R"("recentDocuments":{},"recentTables":[],"savedQueries":{"t":["q"]}}})");
  // A profiles value that is not an object is replaced: [1] becomes an object whose single member
  // is "a", hence the size of 1.
  auto over_array = apply_to_profile(Json::parse("[1]"), "a", push("q"));
  ASSERT_TRUE(over_array.ok());
  EXPECT_EQ(common::json::to_string((*over_array)["a"]["savedQueries"]), R"({"t":["q"]})");
  EXPECT_EQ(over_array->size(), 1u);
  // A stored state is extended in place without gaining the default members: ["p"] becomes
  // ["p","q"] and nothing else is added.
  auto existing = apply_to_profile(Json::parse(R"({"a":{"savedQueries":{"t":["p"]}}})"), "a", push("q"));
  EXPECT_EQ(common::json::to_string(*existing), R"({"a":{"savedQueries":{"t":["p","q"]}}})");

  auto empty = apply_to_profile(Json::object(), "", push("q"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kProfileRequired);
  auto failed = apply_to_profile(Json::object(), "a", [](Json&) -> common::Result<Json> {
    return common::Err{std::string("bad")};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad");
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(StateStoreTest, AFileThatIsNotAnObjectFailsEveryCommandAndStaysByteIdentical) {
  // The texts cover an unfinished object, two valid JSON values that are not objects, and a valid
  // object followed by extra text.
  for (const std::string text : {"{", "[]", "\"x\"", "{\"a\":1} trailing"}) {
    // A new launch has not opened the store yet, so the text written next is what its first
    // command loads.
    restart();
    spit(store_file(), text);
    const std::string before = sha256_of(store_file());
    const std::pair<const char*, const char*> calls[] = {
        {"get_theme", "{}"},
        {"get_scan_limit", "{}"},
        {"get_recent_tables", R"({"profile":"p"})"},
        {"get_store_value", R"({"key":"global"})"},
        {"get_profile_data_summary", R"({"profile":"p"})"},
        {"set_theme", R"({"theme":"dark"})"},
        {"set_recent_tables", R"({"profile":"p","tables":[]})"},
        {"set_store_value", R"({"key":"k","value":1})"},
        {"add_recent_document", R"({"profile":"p","tableName":"t","documentKey":1,"item":1})"},
        {"clear_profile_data", R"({"profile":"p","dataType":"savedQueries"})"},
    };
    // Getters and setters are mixed so that neither kind falls back to defaults or overwrites the
    // unreadable file.
    for (const auto& [name, args] : calls) {
      std::string e = err(name, args);
      EXPECT_EQ(e.rfind("Failed to load store: ", 0), 0u) << name << ": " << e;
    }
    EXPECT_EQ(sha256_of(store_file()), before) << text;
    EXPECT_TRUE(launch_->shell().events().empty());
  }
}

TEST_F(StateStoreTest, AFailedSaveKeepsTheValueInMemoryUntilTheNextSave) {
  ok("set_theme", R"({"theme":"light"})");
  // A directory under the name store.json.tmp makes saves fail while store.json itself stays
  // readable.
  fs::create_directories(data_dir_ / "store.json.tmp");
  std::string e = err("set_theme", R"({"theme":"dark"})");
  EXPECT_EQ(e.rfind("Failed to save: ", 0), 0u) << e;
  // Memory and file now differ: the getter answers "dark" while the file still holds "light".
  EXPECT_EQ(ok("get_theme"), R"("dark")");
  EXPECT_EQ(file_member("global"), R"({"awsProfile":null,"scanLimit":500,"theme":"light"})");
  e = err("set_store_value", R"({"key":"k","value":1})");
  EXPECT_EQ(e.rfind("Failed to save: ", 0), 0u) << e;
  EXPECT_EQ(err("set_recent_tables", R"({"profile":"p","tables":["t"]})").rfind("Failed to save: ", 0), 0u);

  // With the obstacle gone, one successful save of an unrelated value also writes what the three
  // failed calls left in memory: the theme, "k" and the recent tables.
  fs::remove(data_dir_ / "store.json.tmp");
  ok("set_scan_limit", R"({"limit":7})");
  EXPECT_EQ(file_member("global"), R"({"awsProfile":null,"scanLimit":7,"theme":"dark"})");
  EXPECT_EQ(file_member("k"), "1");
  EXPECT_EQ(ok("get_recent_tables", R"({"profile":"p"})"), R"(["t"])");
}

TEST_F(StateStoreTest, ValuesSurviveARestart) {
  ok("set_theme", R"({"theme":"dark"})");
  ok("set_aws_profile", R"({"profile":"dev"})");
  ok("set_open_tabs", R"({"profile":"dev","tabs":[{"table":"Users"}]})");
  ok("set_store_value", R"({"key":"sidebarWidth","value":300})");
  // Dropping the launch drops the values in memory, so the answers below can come only from the
  // file.
  restart();
  EXPECT_EQ(ok("get_theme"), R"("dark")");
  EXPECT_EQ(ok("get_open_tabs", R"({"profile":"dev"})"), R"([{"table":"Users"}])");
  EXPECT_EQ(ok("get_store_value", R"({"key":"sidebarWidth"})"), "300");
  // The profile is found through the stored awsProfile, "dev", so this also shows that the
  // selection survived.
  EXPECT_EQ(ok("get_current_profile_state"),
            R"({"columnPreferences":{},"columnSets":{},"openTabs":[{"table":"Users"}],)"
            R"("pendingDocuments":[],"recentDocuments":{},"recentTables":[]})");
}

// Another program reads the file as plain JSON with the values the commands stored.
TEST_F(StateStoreTest, PythonReadsTheStoreFileBack) {
  // The values mix accented letters, quotes, a newline and a character outside the 16-bit range,
  // which needs a surrogate pair when escaped.
  ok("set_theme", R"({"theme":"d\u00e9j\u00e0 \"vu\"\n"})");
  ok("set_recent_tables", R"({"profile":"p\u00fc","tables":["\ud83d\ude00","b"]})");
  // json.dumps escapes non-ASCII characters by default, so the output can be compared as plain
  // ASCII. Listing the keys also shows the order in which the file holds them.
  const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                          "print(json.dumps([d[\"global\"][\"theme\"], d[\"profiles\"][\"p\\u00fc\"][\"recentTables\"], "
                          "list(d[\"profiles\"][\"p\\u00fc\"].keys())]))' " +
                          store_file().string();
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose waits for the child and gives its status; anything but 0 means Python failed to run or
  // to parse the file.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out,
            "[\"d\\u00e9j\\u00e0 \\\"vu\\\"\\n\", [\"\\ud83d\\ude00\", \"b\"], "
            "[\"columnPreferences\", \"columnSets\", \"pendingDocuments\", \"recentDocuments\", "
            "\"recentTables\"]]\n");
}

// Setters wait for the lock without holding up the runtime: getters still answer while a
// holder keeps it, and the setter lands once it is released.
TEST_F(StateStoreTest, SettersWaitForTheLockOnThePoolAndGettersDoNot) {
  ok("set_theme", R"({"theme":"light"})");
  // Locals are destroyed in reverse order and a future from std::async waits in its destructor.
  // Leaving the test early while `held` is locked would therefore hang, so use EXPECT rather than
  // ASSERT until the unlock.
  std::unique_lock held(PROFILE_STATE_LOCK);
  auto setter = std::async(std::launch::async, [this] { return launch_->call("set_theme", R"({"theme":"dark"})"); });
  // A timeout is the wanted result here: the setter is still waiting for the lock after 300 ms.
  EXPECT_EQ(setter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(ok("get_theme"), R"("light")");
  // The unlock has to come before setter.get(), which would otherwise wait for a setter that waits
  // for this thread.
  held.unlock();
  auto r = setter.get();
  EXPECT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(ok("get_theme"), R"("dark")");
}

// Each thread reads the list, appends its own number and saves. If two of these updates
// overlapped, one would overwrite the other and the final list would be shorter than 50.
TEST_F(StateStoreTest, ConcurrentLockedUpdatesAllLand) {
  constexpr int kCount = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([this, i, &failures] {
      if (!update_profile_state(launch_->app(), "p", push(i)).ok()) ++failures;
    });
  }
  // Joining before the checks makes sure that every update has finished and that `failures`,
  // captured by reference, is no longer in use.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(file_json()["profiles"]["p"]["savedQueries"]["t"].size(), static_cast<size_t>(kCount));
}

// Fires five commands per round, 250 calls in all, and mixes profile writes with top-level writes
// because they end up in the same file.
TEST_F(StateStoreTest, ConcurrentCommandsOnOneProfileAllLand) {
  constexpr int kEach = 50;
  std::vector<std::future<lib::testing::CallReply>> calls;
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    // The name and arguments are copied into the task, since the strings built in the loop are
    // gone before the task may run.
    auto fire = [this](std::string name, std::string args) {
      return std::async(std::launch::async, [this, name, args] { return launch_->call(name, args); });
    };
    calls.push_back(fire("set_open_tabs", R"({"profile":"p","tabs":[)" + n + "]}"));
    calls.push_back(fire("set_recent_tables", R"({"profile":"p","tables":["t)" + n + R"("]})"));
    calls.push_back(fire("add_recent_document",
                         R"({"profile":"p","tableName":"docs","documentKey":)" + n + R"(,"item":null})"));
    calls.push_back(fire("save_column_sets",
                         R"({"profile":"p","tableName":"t)" + n + R"(","columnSets":)" + n + "}"));
    calls.push_back(fire("set_store_value", R"({"key":"free)" + n + R"(","value":)" + n + "}"));
  }
  // Waiting for each reply first means the file is read only after the last save.
  for (auto& c : calls) {
    auto r = c.get();
    EXPECT_TRUE(r.ok) << r.payload;
  }
  Json file = file_json();
  Json p = file["profiles"]["p"];
  // openTabs and recentTables are replaced as a whole, so whichever call came last leaves one
  // entry. The recent documents and column sets use a different key in each round and must add up
  // to 50.
  EXPECT_EQ(p["openTabs"].size(), 1u);
  EXPECT_EQ(p["recentTables"].size(), 1u);
  EXPECT_EQ(p["recentDocuments"]["docs"].size(), static_cast<size_t>(kEach));
  EXPECT_EQ(p["columnSets"].size(), static_cast<size_t>(kEach));
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(file["free" + std::to_string(i)], i);
}

}  // namespace
}  // namespace quorvane::commands::storage
