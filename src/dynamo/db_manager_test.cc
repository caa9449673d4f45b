/*
 * Runs DbManager against real SQLite files in a temporary directory and against in-memory
 * databases, checking both the returned error text and what is left on disk. Each test builds its
 * own managers, so ids never clash between tests; the file itself is the only state passed from
 * one manager to the next. Where a refusal is expected, the exact message is compared, so
 * rewording an error in the manager breaks these tests. File modes and size limits are process
 * settings, so they are set around the calls that need them.
 */
#include "src/dynamo/db_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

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
  // A fatal ASSERT only compiles in functions returning void, so this helper has to use EXPECT.
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(DbManagerTest, OneIdOnceAndOneFileOnce) {
  commands::history::testing::TempDir dir;
  DbManager dbs;
  auto file = dir.path() / "a.sqlite";
  ASSERT_TRUE(dbs.create("a", file));
  // other.sqlite was never created, yet the error is about the id: the id is checked before the
  // file is looked for.
  EXPECT_EQ(dbs.open("a", dir.path() / "other.sqlite").error(), "A local database with id 'a' is already open");
  EXPECT_EQ(dbs.open("a", std::nullopt).error(), "A local database with id 'a' is already open");
  // The same file under another spelling is still the same file.
  std::string doubled = dir.path().string() + "//./a.sqlite";
  // The message quotes the path as the caller spelled it, not the normalised key that found the
  // clash.
  EXPECT_EQ(dbs.open("b", doubled).error(), "Database file " + doubled + " is already open under id 'a'");
  // The byte 0xff cannot occur in UTF-8, and this refusal comes ahead of the one for a missing
  // file.
  EXPECT_EQ(dbs.open("b", std::filesystem::path("/tmp/\xff.sqlite")).error(), "Non-UTF8 database path");

  auto m1 = dbs.open("m1", std::nullopt);
  auto m2 = dbs.open("m2", std::nullopt);
  ASSERT_TRUE(m1 && m2);
  EXPECT_NE(m1->get(), m2->get());

  // Taken before the close, so this reference keeps the database alive once the manager has
  // dropped its own.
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
  // The name is shortened only after deserialising, so the request parses and the refusal has to
  // come from creating the table.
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
  // "a/./b//" splits into a, ".", b and an empty part, leaving "a/b". A leading "." stays, so
  // "./a/b" and "a/b" are different keys; ".." stays because dropping it could name another file
  // when a is a symlink.
  for (const Case& c : std::vector<Case>{{"/a//b/./c/", "/a/b/c"},
                                         {"./a/b", "./a/b"},
                                         {"a/./b//", "a/b"},
                                         {"/", "/"},
                                         {"a/../b", "a/../b"}}) {
    EXPECT_EQ(normalized_path_key(c.in), c.out) << c.in;
  }
}

// A saved database's file that is gone, foreign or read-only is named with what is wrong,
// never made anew and never called encrypted.
TEST(DbManagerTest, FilesThatCannotBeUsedAreNamedAndLeftAsTheyAre) {
  commands::history::testing::TempDir dir;
  // The label also names the file, so each case gets its own path in the shared directory.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string text;  // with {} for the path
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::filesystem::path&) {}, "Database file {} is missing"},
      {"not SQLite", [](const std::filesystem::path& p) { std::ofstream(p) << std::string(4096, 'x'); },
       "Database file {} is not an SQLite database"},
      {"short junk", [](const std::filesystem::path& p) { std::ofstream(p) << "abc"; },
       "Database file {} is not an SQLite database"},
      {"read-only",
       [](const std::filesystem::path& p) {
         // The file must be a valid database, closed again before its mode changes, so that only
         // the missing write permission can cause the refusal.
         DbManager maker;
         ASSERT_TRUE(maker.create("m", p));
         ASSERT_TRUE(maker.close("m"));
         std::filesystem::permissions(p, std::filesystem::perms(0400));
       },
       "Database file {} is read-only"},
  };
  for (const auto& c : cases) {
    auto file = dir.path() / (std::string(c.what) + ".sqlite");
    c.prepare(file);
    const bool existed = std::filesystem::exists(file);
    const auto size = existed ? std::filesystem::file_size(file) : 0;
    DbManager dbs;
    auto r = dbs.open("x", file);
    ASSERT_FALSE(r) << c.what;
    std::string want = c.text;
    want.replace(want.find("{}"), 2, file.string());
    EXPECT_EQ(r.error(), want) << c.what;
    EXPECT_EQ(r.error().find("encrypt"), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(file), existed) << c.what;
    if (existed) EXPECT_EQ(std::filesystem::file_size(file), size) << c.what;
    EXPECT_EQ(dbs.get("x"), nullptr);
  }
}

// New files are owner-only whatever the umask, and so are the journal files SQLite adds; an
// older file of a wider mode is narrowed when it is opened again.
TEST(DbManagerTest, DatabaseFilesAreOwnerOnly) {
  commands::history::testing::TempDir dir;
  // With this mask an ordinary 0666 creation would give 0644, so finding 0600 shows that the mode
  // was set on purpose.
  mode_t old_mask = ::umask(022);
  auto file = dir.path() / "new.sqlite";
  {
    DbManager dbs;
    auto db = dbs.create("n", file);
    ASSERT_TRUE(db) << db.error();
    // Writing a table brings the journal files into being; db must stay open through the loop, as
    // SQLite removes them when the last connection closes.
    ASSERT_TRUE((*db)->create_table(table("Things")));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st;
      ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  // A fresh manager has no record of this file, so the refusal comes from the disk and not from
  // the map.
  EXPECT_EQ(DbManager().create("again", file).error(), "Database file " + file.string() + " already exists");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  DbManager dbs;
  ASSERT_TRUE(dbs.open("n", file));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

// A creation that the file system cannot take (a file-size limit, in a child process so it
// binds nothing else) leaves no file behind.
TEST(DbManagerTest, AFailedCreationLeavesNoFile) {
  commands::history::testing::TempDir dir;
  auto file = dir.path() / "full.sqlite";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 512 bytes is less than one SQLite page at the default 4096. With SIGXFSZ ignored, a write
    // past the limit returns an error instead of killing the child, so create gets to clean up.
    struct rlimit limit = {512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    DbManager dbs;
    // The exit code is inverted: 0 means the creation failed as wanted. _exit skips the exit
    // handlers and buffers inherited from the parent.
    auto r = dbs.create("full", file);
    ::_exit(r ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED comes first so that a child killed by a signal does not count as a pass.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the creation must fail";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(file.string() + suffix)) << suffix;
  }
}

}  // namespace
}  // namespace quorvane::dynamo
