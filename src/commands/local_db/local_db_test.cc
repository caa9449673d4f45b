/*
 * Checks the registry at two levels. The record reader, the list edits and CreateInit::read are
 * given JSON built in place, while the command tests go through LocalDbFixture, whose call sends a
 * command by the dispatcher and whose saved_registry reads store.json back from disk. A command
 * test thus sees the reply, the database file and the saved list separately, and can tell a change
 * that was only answered from one that was stored. Each command test builds its own fixture, so no
 * test depends on the order of another.
 */
#include "src/commands/local_db/local_db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "src/commands/local_db/create_init.h"
#include "src/commands/local_db/test_fixture.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::local_db {
namespace {

using nlohmann::json;
using testing::LocalDbFixture;

// Parentheses matter here: with braces, std::string{32, 'a'} would be a two-character string and
// fail the id rule, so the cases built on it would be refused for the wrong reason.
const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');

// Array members are read by position: id, name, path, mode, port, start on boot. The first three
// are required, so two members are too few and seven too many, whereas an unknown member of an
// object is ignored.
TEST(LocalDbRecordTest, ReadsObjectsAndArraysAndRefusesWhatItCannotRead) {
  struct Case {
    json in;
    std::optional<LocalDbRecord> out;
  };
  LocalDbRecord defaults{kA, "n", "/p", SandboxMode::Native, std::nullopt, true};
  // Differs from the defaults in each optional member, so a reader that dropped one of them would
  // not match.
  LocalDbRecord full{kA, "n", "/p", SandboxMode::Http, 48001, false};
  std::vector<Case> cases = {
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}}, defaults},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"httpPort", nullptr}, {"extra", 1}}, defaults},
      {{{"startOnBoot", false}, {"mode", "http"}, {"path", "/p"}, {"name", "n"}, {"httpPort", 48001}, {"id", kA}},
       full},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"mode", {{"http", nullptr}}}, {"httpPort", 48001},
        {"startOnBoot", false}},
       full},
      {json::array({kA, "n", "/p"}), defaults},
      {json::array({kA, "n", "/p", "http", 48001, false}), full},
      {json::array({kA, "n"}), std::nullopt},
      {json::array({kA, "n", "/p", "http", 48001, false, 1}), std::nullopt},
      {{{"id", 5}, {"name", "n"}, {"path", "/p"}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"startOnBoot", "yes"}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"httpPort", -1}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"httpPort", 65536}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"httpPort", 1.5}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"mode", "sleeping"}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"mode", {{"http", nullptr}, {"off", nullptr}}}}, std::nullopt},
      {{{"id", kA}, {"name", "n"}, {"path", "/p"}, {"mode", {{"http", 1}}}}, std::nullopt},
      // Ids name files: only 32 lower-case hex digits are readable.
      {{{"id", "../../etc/passwd"}, {"name", "n"}, {"path", "/p"}}, std::nullopt},
      {{{"id", std::string(32, 'A')}, {"name", "n"}, {"path", "/p"}}, std::nullopt},
      {"text", std::nullopt},
  };
  // EXPECT lets the later cases run after a mismatch; the dumped input tells which case it was.
  for (const auto& c : cases) {
    EXPECT_EQ(LocalDbRecord::from_json(c.in), c.out) << c.in.dump();
  }
}

// The texts are compared, not the parsed values, because equality of two Json objects would not
// notice a different member order.
TEST(LocalDbRecordTest, RepliesInMemberOrderAndStoresInNameOrder) {
  LocalDbRecord r{kA, "n", "/p", SandboxMode::Native, std::nullopt, true};
  EXPECT_EQ(r.to_reply().dump(),
            R"({"id":")" + kA + R"(","name":"n","path":"/p","mode":"native","httpPort":null,"startOnBoot":true})");
  EXPECT_EQ(r.to_store().dump(),
            R"({"httpPort":null,"id":")" + kA + R"(","mode":"native","name":"n","path":"/p","startOnBoot":true})");
  // The record has no port of its own, so the 48000 in the reply can only come from the live port
  // passed in.
  auto view = LocalDbView::from_record(r, true, 48000);
  EXPECT_EQ(view.to_reply().dump(), R"({"id":")" + kA +
                                        R"(","name":"n","path":"/p","mode":"native","httpPort":null,)"
                                        R"("startOnBoot":true,"running":true,"livePort":48000})");
}

// The list mixes a readable object, an object with a valid id but an unreadable mode, a bare
// string and a record in array form. Reading yields two records, yet each edit must work on the
// positions of all four elements.
TEST(LocalDbRegistryTest, ReadersSkipBadElementsAndWritersKeepThemInPlace) {
  json bad_mode = {{"id", kB}, {"name", "b"}, {"path", "/b"}, {"mode", "sleeping"}};
  json list = json::array({{{"id", kA}, {"name", "a"}, {"path", "/a"}}, bad_mode, "junk",
                           json::array({kC, "c", "/c"})});
  auto records = records_from_store(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, kA);
  EXPECT_EQ(records[1].id, kC);

  // Replacing the second readable record keeps the unreadable ones verbatim, in place.
  LocalDbRecord c2{kC, "c2", "/c", SandboxMode::Http, 48000, true};
  // The result has two layers: the outer test tells whether the edit was accepted, the inner bool
  // whether an element of that id was already there.
  auto replaced = upsert_record(list, c2);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(*replaced);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1], bad_mode);
  EXPECT_EQ(list[2], "junk");
  // The element was the array [kC, "c", "/c"]; a replacement is written in the stored object form
  // whatever form it had before.
  EXPECT_EQ(list[3], c2.to_store());

  // A record of an unreadable element's id replaces that element, not another.
  LocalDbRecord b2{kB, "b2", "/b", SandboxMode::Off, std::nullopt, true};
  // The id is matched even though from_json refuses the element. Matching readable records only
  // would append a second element for kB.
  ASSERT_TRUE(upsert_record(list, b2));
  EXPECT_EQ(list[1], b2.to_store());

  LocalDbRecord d{std::string(32, 'd'), "d", "/d", SandboxMode::Native, std::nullopt, true};
  // No element has this id, so the list grows from four to five and the inner bool is false.
  auto appended = upsert_record(list, d);
  ASSERT_TRUE(appended);
  EXPECT_FALSE(*appended);
  EXPECT_EQ(list.back(), d.to_store());
  json unchanged = list;
  // With append false an unknown id changes nothing and still counts as success, so an update
  // cannot bring back a record that is gone.
  EXPECT_FALSE(*upsert_record(unchanged, LocalDbRecord{std::string(32, 'e'), "e", "/e"}, false));
  EXPECT_EQ(unchanged, list);

  // Five elements less one leaves four, and "junk" moves up from index 2 to 1.
  ASSERT_TRUE(remove_record(list, kA));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1], "junk");

  // A default json is null, which stands for an absent list: the edit turns it into a new one
  // instead of refusing it.
  json none;
  ASSERT_TRUE(upsert_record(none, d));
  EXPECT_EQ(none, json::array({d.to_store()}));
}

TEST(LocalDbRegistryTest, AValueThatIsNotAListIsNeverOverwritten) {
  LocalDbFixture f;
  // The doubled braces build the object {"not": "a list"}, a stored value of the wrong type.
  f.write_registry({{"not", "a list"}});
  auto r = f.call("create_local_db", {{"name", "x"}, {"init", {{"kind", "empty"}}}});
  EXPECT_FALSE(r.ok);
  // kSaveRegistryFailed with kRegistryNotAList put in its placeholder.
  EXPECT_EQ(r.error(), "save registry: \"localDatabases\" is not a list");
  EXPECT_EQ(f.saved_registry(), (json{{"not", "a list"}}));
  // The database that could not be recorded is gone again.
  EXPECT_TRUE(std::filesystem::is_empty(f.localdbs()));
  // Reading is more lenient than writing: the same value lists as no databases instead of an
  // error.
  auto listed = f.call("list_local_dbs");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value, json::array());
}

TEST(CreateInitTest, ReadsEveryFormWithTheReadersTexts) {
  struct Case {
    json in;
    std::string error;  // empty: readable
  };
  // In the array form the first element is the kind and the lengths in the messages count only
  // what follows it: ["clone", "p", "t"] has length 2 where 3 are wanted. The sample limit must
  // therefore be present there, if only as null.
  std::vector<Case> cases = {
      {{{"kind", "empty"}, {"sourceTable", "ignored"}}, ""},
      {{{"kind", "clone"}, {"sourceProfile", "p"}, {"sourceTable", "t"}, {"sampleLimit", nullptr}}, ""},
      {json::array({"clone", "p", "t", nullptr}), ""},
      {json::array({"import", "d", "s"}), ""},
      {{{"kind", "Empty"}}, "unknown variant `Empty`, expected one of `empty`, `clone`, `import`"},
      {{{"kind", "clone"}, {"sourceProfile", "p"}}, "missing field `sourceTable`"},
      {{{"sourceProfile", "p"}}, "missing field `kind`"},
      {{{"kind", "import"}, {"sourceDir", "d"}}, "missing field `schemaPath`"},
      {json::array({"clone", "p", "t"}), "invalid length 2, expected struct variant CreateInit::Clone with 3 elements"},
      {json::array({"import", "d"}), "invalid length 1, expected struct variant CreateInit::Import with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = CreateInit::read(c.in);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.in.dump() << ": " << (r ? "" : r.error());
    } else {
      // ASSERT leaves the test before error() is asked of a successful result.
      ASSERT_FALSE(r) << c.in.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A sample limit must be a whole number within range: 1.5 is refused, and so is 1LL << 40, which
  // is 1,099,511,627,776 and beyond 32 bits. The LL is needed because shifting a 32-bit int that
  // far is undefined.
  auto limit = CreateInit::read({{"kind", "clone"}, {"sourceProfile", "p"}, {"sourceTable", "t"}, {"sampleLimit", 1.5}});
  EXPECT_FALSE(limit);
  auto big = CreateInit::read({{"kind", "clone"}, {"sourceProfile", "p"}, {"sourceTable", "t"}, {"sampleLimit", 1LL << 40}});
  EXPECT_FALSE(big);
}

TEST(CreateLocalDbTest, AnEmptyDatabaseIsAFileARecordAndAnOpenDatabase) {
  LocalDbFixture f;
  auto reply = f.create_empty_reply("first");
  json rec = reply.value;
  const std::string id = rec["id"];
  EXPECT_TRUE(lib::testing::regex_match(id, "[0-9a-f]{32}"));
  std::string expected_path = (f.localdbs() / (id + ".sqlite")).string();
  // Uses the raw text because the parsed value has its members sorted by name and no longer shows
  // the order sent.
  EXPECT_EQ(reply.raw, R"({"id":")" + id + R"(","name":"first","path":")" + expected_path +
                            R"(","mode":"native","httpPort":null,"startOnBoot":true})");
  EXPECT_TRUE(std::filesystem::exists(expected_path));
  // Creating leaves the database open under its id, without a separate open command.
  EXPECT_NE(f.dbs->get(id), nullptr);
  // A real SQLite file: the sqlite3 CLI reads it.
  auto [status, out] = testing::sh("sqlite3 '" + expected_path + "' 'PRAGMA integrity_check;'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "ok\n");

  // Names need not be unique; only the id tells two databases apart, and the new record goes to
  // the end of the list.
  json second = f.create_empty("first");
  EXPECT_NE(second["id"], rec["id"]);
  json saved = f.saved_registry();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1]["id"], second["id"]);
  // The store keeps members in name order.
  EXPECT_EQ(saved[0].begin().key(), "httpPort");

  auto bad = f.call("create_local_db", {{"name", "x"}, {"init", {{"kind", "Empty"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(),
            "invalid args `init` for command `create_local_db`: unknown variant `Empty`, expected one of `empty`, "
            "`clone`, `import`");
}

// Guards the read-change-write of the list: if two creates read the same list, the later save
// would drop the other's record and fewer than 32 would remain.
TEST(CreateLocalDbTest, ParallelCreatesAllLand) {
  LocalDbFixture f;
  constexpr int kCreates = 32;
  std::vector<std::future<testing::Reply>> replies;
  for (int i = 0; i < kCreates; ++i) {
    // launch::async forces real threads; a deferred task would run only at get(), one after
    // another. The index is copied because the loop goes on changing it. The futures are declared
    // after the fixture, so on an early return they are destroyed first and wait for their tasks
    // while it still exists.
    replies.push_back(std::async(std::launch::async, [&f, i] {
      return f.call("create_local_db", {{"name", "db" + std::to_string(i)}, {"init", {{"kind", "empty"}}}});
    }));
  }
  std::set<std::string> ids;
  for (auto& r : replies) {
    auto reply = r.get();
    ASSERT_TRUE(reply.ok) << reply.error();
    ids.insert(reply.value["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCreates));
  json saved = f.saved_registry();
  ASSERT_EQ(saved.size(), static_cast<std::size_t>(kCreates));
  for (const auto& e : saved) EXPECT_TRUE(ids.count(e["id"].get<std::string>()));
}

// A record whose file has gone is never given a new empty file: opening it in either mode
// fails with a text naming the missing file, and the record stays until the user deletes it.
TEST(MissingDatabaseFileTest, OpeningOrServingNamesTheFileAndKeepsTheRecord) {
  LocalDbFixture f;
  json rec = f.create_empty("vanished");
  const std::string id = rec["id"];
  const std::string file = rec["path"];
  // Creating left the database open, so it is closed before its file is taken away; the mode
  // change then has to open it anew.
  ASSERT_TRUE(f.dbs->close(id));
  dynamo::remove_database_files(file);
  for (const char* mode : {"native", "http"}) {
    json args = {{"id", id}, {"mode", mode}};
    if (std::string(mode) == "http") args["port"] = 0;
    auto r = f.call("set_sandbox_run_mode", args);
    ASSERT_FALSE(r.ok) << mode;
    EXPECT_EQ(r.error(), "Database file " + file + " is missing") << mode;
    // Checked in each pass because SQLite by default creates a file that is absent: an empty one
    // left by the native pass would hide the loss from the http pass.
    EXPECT_FALSE(std::filesystem::exists(file)) << mode;
  }
  json saved = f.saved_registry();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["id"], id);
  auto listed = f.call("list_local_dbs");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["running"], false);
  // Deleting it is the user's way out, and it works.
  ASSERT_TRUE(f.call("delete_local_db", {{"id", id}}).ok);
  EXPECT_EQ(f.saved_registry(), json::array());
}

TEST(DeleteLocalDbTest, RemovesOnlyTheIdsOwnFiles) {
  LocalDbFixture f;
  json rec = f.create_empty("doomed");
  const std::string id = rec["id"];
  auto file = f.localdbs() / (id + ".sqlite");
  // SQLite keeps its write-ahead log and shared memory under these suffixes. Each temporary stream
  // closes at the end of its statement, so the files are complete before the delete.
  std::ofstream(file.string() + "-wal") << "w";
  std::ofstream(file.string() + "-shm") << "s";
  // The stored path names a file outside the folder: it is never touched.
  auto outside = f.dir.path() / "precious.txt";
  std::ofstream(outside) << "keep me";
  json saved = f.saved_registry();
  saved[0]["path"] = outside.string();
  f.write_registry(saved);
  // Lies in the same folder but belongs to no record, so a delete that swept the folder would be
  // caught.
  std::ofstream(f.localdbs() / "neighbour.sqlite") << "n";

  auto r = f.call("delete_local_db", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(f.localdbs() / "neighbour.sqlite"));
  EXPECT_EQ(f.dbs->get(id), nullptr);
  EXPECT_EQ(f.saved_registry(), json::array());

  // Nothing to delete still succeeds.
  auto again = f.call("delete_local_db", {{"id", id}});
  EXPECT_TRUE(again.ok) << again.error();
}

TEST(ListLocalDbsTest, ShowsTheServerStateOfEachRecord) {
  LocalDbFixture f;
  json a = f.create_empty("a");
  json b = f.create_empty("b");
  // Port 0 leaves the choice to the system, so the expected number is taken from this reply and
  // not fixed in the test.
  auto served = f.call("set_sandbox_run_mode", {{"id", a["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served.ok) << served.error();
  auto listed = f.call("list_local_dbs");
  ASSERT_TRUE(listed.ok) << listed.error();
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["running"], true);
  EXPECT_EQ(listed.value[0]["livePort"], served.value["livePort"]);
  // The record stores the port actually bound, not the 0 that was asked for.
  EXPECT_EQ(listed.value[0]["httpPort"], served.value["livePort"]);
  // The second database is open too, but has no loopback server; "running" speaks of the server,
  // not of the open file.
  EXPECT_EQ(listed.value[1]["running"], false);
  EXPECT_EQ(listed.value[1]["livePort"], nullptr);
}

}  // namespace
}  // namespace quorvane::commands::local_db
