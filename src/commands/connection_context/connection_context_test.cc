// The connection-context and OneTable import commands through the dispatcher on a real
// store.json.
#include "src/commands/connection_context/connection_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "src/commands/saved_queries/store_commands_fixture.h"

namespace quorvane::commands::connection_context {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using storage::testing::slurp, storage::testing::spit;

// The answer for a connection without a usable record. legacyAccessPatterns is absent because an
// empty list is not written out.
constexpr const char* kDefault = R"({"annotations":{},"onetable":null,"instructions":""})";

// Runs the commands registered by this module against a store file in the fixture's folder.
class ContextCommands : public commands::testing::StoreCommandsTest {
 protected:
  ContextCommands() : StoreCommandsTest(&register_commands) {}
  // Reads from the file and not through a command, so it shows what was saved.
  Value contexts() const { return file()["connectionContexts"]; }
};

TEST_F(ContextCommands, SetReplacesOneRecordWholeAndGetReadsItBack) {
  // "broken" has a null where text is required, so the record as a whole cannot be read. "dev" has
  // an unknown member and an annotation with only a description, which shows what reading drops
  // and fills in.
  spit(store_file(), R"({"connectionContexts":{
      "broken":{"instructions":null,"kept":"as is"},
      "dev":{"instructions":"old","annotations":{"T":{"description":"t"}},"legacyAccessPatterns":[1],"uiOnly":true}},
      "profiles":{"dev":{}}})");
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"never"})"), kDefault);
  // An unreadable record answers like a missing one instead of failing the command.
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"broken"})"), kDefault);
  // Reading fills in the empty indexes and exposed as true, and leaves out uiOnly.
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"dev"})"),
            R"({"annotations":{"T":{"description":"t","indexes":{},"exposed":true}},"legacyAccessPatterns":[1],)"
            R"("onetable":null,"instructions":"old"})");

  // Only instructions: everything else takes its default and overwrites what was stored.
  EXPECT_EQ(ok("set_connection_context", R"({"connection":"dev","context":{"instructions":"new","dropped":1}})"),
            "null");
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"dev"})"),
            R"({"annotations":{},"onetable":null,"instructions":"new"})");
  // The annotations, the legacy list and uiOnly are gone from the file, since a set replaces the
  // record and does not merge into it.
  Value stored = contexts();
  EXPECT_EQ(stored["dev"], Value::parse(R"({"annotations":{},"onetable":null,"instructions":"new"})"));
  // Records of other connections are written back as they were, even one that cannot be read.
  EXPECT_EQ(stored["broken"], Value::parse(R"({"instructions":null,"kept":"as is"})"));
  EXPECT_EQ(Value::parse(slurp(store_file()))["profiles"], Value::parse(R"({"dev":{}})"));

  // A full record, given as an array of its members, with a model and mixed legacy entries.
  const std::string full =
      R"([{"Orders":{"description":"o","indexes":{"gsi1":"by date"},"exposed":false}},[{"name":"p"},"s",3.5],)"
      R"({"format":"f","indexes":[{"name":"primary","hash":"pk","sort":null}]},"hi"])";
  // The array gives the members by position: annotations, legacyAccessPatterns, onetable,
  // instructions. The connection name ends in a blank on purpose.
  ok("set_connection_context", R"({"connection":"Dev ","context":)" + full + "}");
  // The missing version and entities of the model are filled in as "" and [], while the mixed
  // legacy entries come back unchanged.
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"Dev "})"),
            R"({"annotations":{"Orders":{"description":"o","indexes":{"gsi1":"by date"},"exposed":false}},)"
            R"("legacyAccessPatterns":[{"name":"p"},"s",3.5],"onetable":{"format":"f","version":"",)"
            R"("indexes":[{"name":"primary","hash":"pk","sort":null}],"entities":[]},"instructions":"hi"})");
  // Names are compared exactly, so "Dev " with its capital and blank has not touched "dev".
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"dev"})"),
            R"({"annotations":{},"onetable":null,"instructions":"new"})");
}

TEST_F(ContextCommands, RefusedArgumentsAndStoreFailures) {
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // Absent members take defaults, but a null where text is expected is refused, and so is an
  // annotation without its description. The array form allows at most the four members of the
  // record, so five elements fail on length.
  const Case cases[] = {
      {"set_connection_context", R"({"connection":"c","context":{"annotations":{"T":{}}}})",
       "invalid args `context` for command `set_connection_context`: missing field `description`"},
      {"set_connection_context", R"({"connection":"c","context":{"instructions":null}})",
       "invalid args `context` for command `set_connection_context`: invalid type: null, expected a string"},
      {"set_connection_context", R"({"connection":"c","context":{"onetable":{"format":null}}})",
       "invalid args `context` for command `set_connection_context`: invalid type: null, expected a string"},
      {"set_connection_context", R"({"connection":"c","context":[{},[],null,"",1]})",
       "invalid args `context` for command `set_connection_context`: invalid length 5, expected fewer elements in array"},
      {"set_connection_context", R"({"connection":"c"})",
       "invalid args `context` for command `set_connection_context`: command set_connection_context missing required key context"},
      {"get_connection_context", R"({"connection":5})",
       "invalid args `connection` for command `get_connection_context`: invalid type: integer `5`, expected a string"},
      {"import_onetable_schema", R"({})",
       "invalid args `schema` for command `import_onetable_schema`: command import_onetable_schema missing required key schema"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.message) << c.args;
  // Refused arguments must fail before the store is saved, so no file has appeared.
  EXPECT_FALSE(fs::exists(store_file()));

  // A store file that is not an object cannot be opened; a folder we cannot write fails the save.
  spit(store_file(), "[1]");
  // rfind with position 0 tests for a prefix; the rest of the message depends on the cause and is
  // not compared.
  EXPECT_EQ(err("get_connection_context", R"({"connection":"c"})").rfind("Failed to load store: ", 0), 0u);
  // A directory where the save writes its temporary file makes the save fail.
  restart("{}");
  // The inner folder keeps store.json.tmp from being empty, so a plain remove cannot clear it out
  // of the way.
  fs::create_directories(data_dir_ / "store.json.tmp" / "occupied");
  EXPECT_EQ(err("set_connection_context", R"({"connection":"c","context":{"instructions":"mem"}})")
                .rfind("Failed to save store: ", 0),
            0u);
  // The value stays in memory for later reads of this run; the file keeps the old content.
  EXPECT_EQ(ok("get_connection_context", R"({"connection":"c"})"),
            R"({"annotations":{},"onetable":null,"instructions":"mem"})");
  EXPECT_EQ(slurp(store_file()), "{}");
}

// Each call rewrites the whole connectionContexts member, so without the lock around read, change
// and save some of these records would vanish.
TEST_F(ContextCommands, ParallelSavesOfDistinctConnectionsAllStay) {
  constexpr int kCalls = 20;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([this, i] {
      auto r = harness_->call("set_connection_context", R"({"connection":"c)" + std::to_string(i) +
                                                            R"(","context":{"instructions":"i)" + std::to_string(i) +
                                                            R"("}})");
      EXPECT_TRUE(r.ok) << r.payload;
    });
  }
  // Joining first makes sure that all saves have finished before the file is read.
  for (auto& t : threads) t.join();
  Value stored = contexts();
  // A lost update would leave fewer than 20 records; the loop below also checks that each one
  // holds its own text.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(stored["c" + std::to_string(i)]["instructions"], "i" + std::to_string(i));
  }
}

TEST_F(ContextCommands, ImportAnswersTheModelCompactlyAndStoresNothing) {
  // The output order does not follow the input: gs1 comes before primary, and the pk template
  // before sk. The index's project list is dropped, and the id field yields no key template
  // because it has no value.
  EXPECT_EQ(ok("import_onetable_schema", R"({"schema":{
      "indexes":{"primary":{"hash":"pk","sort":"sk"},"gs1":{"hash":"gs1pk","sort":"gs1sk","project":["a"]}},
      "models":{"User":{"sk":{"value":"user#"},"pk":{"value":"user#${id}"},"id":{"type":"string"}}}}})"),
            R"({"format":"","version":"","indexes":[{"name":"gs1","hash":"gs1pk","sort":"gs1sk"},)"
            R"({"name":"primary","hash":"pk","sort":"sk"}],"entities":[{"name":"User","keyTemplates":)"
            R"([{"field":"pk","value":"user#${id}"},{"field":"sk","value":"user#"}]}]})");
  // An array or a null is a valid argument here, so the refusal comes from the parser and carries
  // no "invalid args" prefix.
  EXPECT_EQ(err("import_onetable_schema", R"({"schema":[]})"), "OneTable schema must be a JSON object");
  EXPECT_EQ(err("import_onetable_schema", R"({"schema":null})"), "OneTable schema must be a JSON object");
  // Names differing only in case stay separate and sort with capitals first, so GSI1 precedes gs1.
  // Missing hash and sort become null.
  EXPECT_EQ(ok("import_onetable_schema", R"({"schema":{"indexes":{"gs1":{},"GSI1":{}}}})"),
            R"({"format":"","version":"","indexes":[{"name":"GSI1","hash":null,"sort":null},)"
            R"({"name":"gs1","hash":null,"sort":null}],"entities":[]})");
  // Importing only answers the caller: no store file is created and no event is sent.
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_TRUE(harness_->shell().events().empty());
}

}  // namespace
}  // namespace quorvane::commands::connection_context
