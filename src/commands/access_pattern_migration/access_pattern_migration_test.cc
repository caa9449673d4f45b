/*
 * Checks how stored access patterns become saved queries, at three levels. Single entries go
 * through convert, which yields a table name with a query or refuses the entry. Whole context and
 * profile trees go through migrate_access_patterns, which moves converted entries into the
 * profiles and refused ones into legacyAccessPatterns. Last, complete program starts run over a
 * prepared store.json and are judged by the file left on disk and the lines written. The lower
 * levels use a fixed time and counted ids so results compare exactly, while the start-up tests can
 * only match the shape of both.
 */
#include "src/commands/access_pattern_migration/access_pattern_migration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "src/app/startup.h"
#include "src/app/test_support.h"
#include "src/aws/test_support.h"
#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"
#include "src/commands/test_folder.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::access_pattern_migration {
namespace {

namespace fs = std::filesystem;
using storage::testing::slurp, storage::testing::spit;

// Passed in as the current time, so updatedAt in a converted query can be compared as exact text.
const std::string kNow = "2025-01-01T00:00:00.000Z";

// Ids "id-1", "id-2", ... and how many were asked for.
struct Ids {
  // Counts up before each id is built, so the first id is "id-1" and the final value tells how
  // many ids were drawn.
  int calls = 0;
  // The returned function keeps a pointer to this object, so the Ids must outlive each use of the
  // generator. Generators taken from the same Ids continue one sequence.
  std::function<std::string()> gen() {
    return [this] { return "id-" + std::to_string(++calls); };
  }
};

// Builds an entry that is valid apart from the expression under test. The default parameters cover
// :a, :b, :c, :p, :s, :pk and :sk. An expression naming another placeholder, such as :missing,
// therefore fails for want of a template and not because of its grammar.
Value entry(const std::string& expression, const std::string& params = R"([{"placeholder":":a","valueTemplate":"A#${a}"},
    {"placeholder":":b","valueTemplate":"B#${b}"},{"placeholder":":c","valueTemplate":"C"},
    {"placeholder":":p","valueTemplate":"P"},{"placeholder":":s","valueTemplate":"S"},
    {"placeholder":":pk","valueTemplate":"PK"},{"placeholder":":sk","valueTemplate":"SK"}])") {
  Value e = Value::parse(R"({"name":"n","table":"T"})");
  e["keyConditionExpression"] = expression;
  e["parameters"] = Value::parse(params);
  return e;
}

// "pk-template op sk-template sk2-template", or "legacy".
std::string converted(const Value& e) {
  // Each conversion starts with its own counter, so the checks below prove that a refused entry
  // draws no id and a converted one draws exactly one.
  Ids ids;
  auto r = convert(e, kNow, ids.gen());
  if (!r) {
    EXPECT_EQ(ids.calls, 0);
    return "legacy";
  }
  EXPECT_EQ(ids.calls, 1);
  const SavedQuery& q = r->second;
  // Empty parts still leave their separators. A query without a sort key gives "PK begins_with"
  // followed by two spaces, and one with a single sort value ends in one space, which is why the
  // expected texts carry trailing blanks.
  return q.partition_key_value + " " + q.sort_key_operator + " " + q.sort_key_value + " " + q.sort_key_value2;
}

TEST(AccessPatternConvert, TheTwoClauseGrammar) {
  struct Case {
    const char* expression;
    const char* expected;
  };
  // The equality clause supplies the partition key wherever it stands, so "sk >= :s AND pk = :p"
  // gives "P >= S ". With two equalities the first clause wins, whatever the names: "sk = :b AND
  // pk = :a" puts B#${b} in the partition key. Keywords match in either case, and begins_with can
  // still be a plain attribute name when no parenthesis follows. Repeating one attribute in both
  // clauses, or having no equality at all, makes the entry legacy.
  const Case cases[] = {
      {"#pk = :pk", "PK begins_with  "},
      {"pk = :pk AND begins_with(sk, :sk)", "PK begins_with SK "},
      {"PK = :p and SK BETWEEN :a AND :b", "P between A#${a} B#${b}"},
      {"sk >= :s AND pk = :p", "P >= S "},
      {"pk = :a AND sk = :b", "A#${a} = B#${b} "},
      {"sk = :b AND pk = :a", "B#${b} = A#${a} "},
      {"begins_with = :p", "P begins_with  "},
      {"BEGINS_WITH(sk, :s) AND pk = :p", "P begins_with S "},
      {"#pk=:p\tAND\n#sk<:s\r", "P < S "},
      {"pk = :p AnD sk > :s", "P > S "},
      {"pk = :p AND sk <= :s", "P <= S "},
      {"pk = :a AND pk = :b", "legacy"},
      {"pk < :a", "legacy"},
      {"pk = :a AND sk <> :b", "legacy"},
      {"pk = :a OR sk = :b", "legacy"},
      {"(pk = :a)", "legacy"},
      {"pk = \"x\"", "legacy"},
      {"pk = :a AND sk = :b AND x = :c", "legacy"},
      {"pk = :", "legacy"},
      {"pk = #", "legacy"},
      {"", "legacy"},
      {"   ", "legacy"},
      {"pk = :a AND", "legacy"},
      {"and = :a", "legacy"},
      {"pk = :a AND begins_with(between, :b)", "legacy"},
      {"pk = :a AND begins_with(sk :b)", "legacy"},
      {"pk = :a AND sk BETWEEN :a :b", "legacy"},
      {"pk = $a", "legacy"},
      {"p\xc3\xa9 = :a", "legacy"},
      {"pk = :missing", "legacy"},
      {"pk > :a AND sk < :b", "legacy"},
  };
  // The expression is streamed into the failure text, since the compared strings alone would not
  // tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(converted(entry(c.expression)), c.expected) << c.expression;
  // Tokens split without blanks between them, "<>" stays one operator, and names and values lose
  // their leading # or :. The operator is recognised here even though the grammar refuses it, as
  // the "sk <> :b" row shows.
  EXPECT_EQ(tokenize("#a<>:b"), (std::vector<Token>{{Token::Kind::Name, "a"}, {Token::Kind::Op, "<>"},
                                                     {Token::Kind::Value, "b"}}));
}

TEST(AccessPatternConvert, EntryMembersAndTemplates) {
  // Mixes values that must survive as they are with ones that must be normalised. The blanks
  // around the name and the empty index stay, the unknown member "other" disappears, and the
  // description 5, not being text, becomes "". The placeholder "::pk" still serves :pk, and the
  // parameter "unused" is listed although the expression never refers to it.
  Value e = Value::parse(R"({"name":" By user ","description":"d","table":"Users","index":"",
      "keyConditionExpression":"#pk = :pk","other":1,
      "parameters":[{"name":"userId","description":"User id","placeholder":"::pk","valueTemplate":"USER#${userId}"},
                    {"name":"unused","description":"x","placeholder":"zz","valueTemplate":"Z"},
                    {"name":"nodesc","description":5}]})");
  Ids ids;
  auto r = convert(e, kNow, ids.gen());
  ASSERT_TRUE(r);
  // The table name is returned beside the query, not inside it, because saved queries are grouped
  // by table in the profile.
  EXPECT_EQ(r->first, "Users");
  EXPECT_EQ(common::json::to_string(r->second),
            R"({"id":"id-1","name":" By user ","indexName":"","partitionKeyValue":"USER#${userId}","sortKeyValue":"",)"
            R"("sortKeyValue2":"","sortKeyOperator":"begins_with","queryLimit":100,"updatedAt":"2025-01-01T00:00:00.000Z",)"
            R"("description":"d","params":[{"name":"userId","description":"User id"},{"name":"unused","description":"x"},)"
            R"({"name":"nodesc","description":""}]})");

  // True when the entry is refused. It goes through converted, so the id count is checked for
  // these entries as well.
  auto legacy = [](const char* json) { return converted(Value::parse(json)) == "legacy"; };
  const char* kpk = R"("keyConditionExpression":"pk = :pk")";
  // "pk" and ":pk" name the same placeholder. Two parameters for it are accepted as long as their
  // templates agree, here both "x".
  EXPECT_FALSE(legacy((std::string(R"({"name":"n","table":"T",)") + kpk +
                       R"(,"parameters":[{"placeholder":"pk","valueTemplate":"x"},{"placeholder":":pk","valueTemplate":"x"}]})")
                          .c_str()));
  // The same pair with the templates "x" and "y" is ambiguous, so the entry is refused instead of
  // one being picked.
  EXPECT_TRUE(legacy((std::string(R"({"name":"n","table":"T",)") + kpk +
                      R"(,"parameters":[{"placeholder":":pk","valueTemplate":"x"},{"placeholder":"pk","valueTemplate":"y"}]})")
                         .c_str()));
  // An empty template counts as no template, since it would leave the partition key without a
  // value.
  EXPECT_TRUE(legacy((std::string(R"({"name":"n","table":"T",)") + kpk +
                      R"(,"parameters":[{"placeholder":":pk","valueTemplate":""}]})").c_str()));
  // A template must be text; the number 5 is not turned into "5".
  EXPECT_TRUE(legacy((std::string(R"({"name":"n","table":"T",)") + kpk +
                      R"(,"parameters":[{"placeholder":":pk","valueTemplate":5}]})").c_str()));
  // A lone parameter object is not treated as a list of one.
  EXPECT_TRUE(legacy((std::string(R"({"name":"n","table":"T",)") + kpk + R"(,"parameters":{"placeholder":":pk"}})").c_str()));
  // A name made of blanks only is refused, although the blanks around a real name are kept, as "
  // By user " shows above.
  EXPECT_TRUE(legacy(R"({"name":" ","table":"T","keyConditionExpression":"pk = :pk","parameters":[{"placeholder":":pk","valueTemplate":"x"}]})"));
  // An empty table and, in the next check, an absent one are both refused, because the query would
  // have no table to be filed under.
  EXPECT_TRUE(legacy(R"({"name":"n","table":"","keyConditionExpression":"pk = :pk","parameters":[{"placeholder":":pk","valueTemplate":"x"}]})"));
  EXPECT_TRUE(legacy(R"({"name":"n","keyConditionExpression":"pk = :pk","parameters":[{"placeholder":":pk","valueTemplate":"x"}]})"));
  EXPECT_TRUE(legacy(R"({"name":"n","table":"T","keyConditionExpression":5,"parameters":[{"placeholder":":pk","valueTemplate":"x"}]})"));
  // A list element that is not an object must be refused without failing on the member look-ups.
  EXPECT_TRUE(legacy(R"("not an entry")"));
  // A first considered entry without a text template fails the look-up even when a later one has one.
  EXPECT_FALSE(template_for(Value::parse(R"([{"placeholder":":pk"},{"placeholder":":pk","valueTemplate":"x"}])"), "pk"));
  // Elements that are not objects, or whose placeholder is not text, are passed over and do not
  // end the search. Leading colons are dropped on both sides, so ":::pk" answers a request for
  // ":pk".
  EXPECT_EQ(template_for(Value::parse(R"([5,{"placeholder":1},{"placeholder":":::pk","valueTemplate":"x"}])"), ":pk"),
            std::optional<std::string>("x"));
}

TEST(AccessPatternMigration, ConnectionsProfilesAndLegacyLists) {
  // Each connection stands for one situation. b-dev mixes a convertible entry with a repeated
  // name, a name already saved and an unsupported OR. a-nulls, c-empty and d-object hold nothing
  // to convert, e-badstate has a profile that cannot take a query, and the empty id is refused as
  // a profile.
  const Value contexts = Value::parse(R"({
    "b-dev": {"instructions": "keep me", "legacyAccessPatterns": [{"old": 1}], "accessPatterns": [
      {"name":"By user","table":"Users","keyConditionExpression":"#pk = :pk",
       "parameters":[{"placeholder":":pk","valueTemplate":"USER#${userId}","name":"userId","description":"User id"}]},
      {"name":"By user","table":"Users","keyConditionExpression":"#pk = :pk",
       "parameters":[{"placeholder":":pk","valueTemplate":"OTHER"}]},
      {"name":"Taken","table":"Users","keyConditionExpression":"#pk = :pk",
       "parameters":[{"placeholder":":pk","valueTemplate":"T"}]},
      {"name":"Or","table":"Users","keyConditionExpression":"a = :a OR b = :b"}]},
    "a-nulls": {"accessPatterns": null},
    "c-empty": {"accessPatterns": []},
    "d-object": {"accessPatterns": {"x": 1}, "legacyAccessPatterns": "text"},
    "e-badstate": {"accessPatterns": [{"name":"N","table":"T","keyConditionExpression":"pk = :p",
       "parameters":[{"placeholder":":p","valueTemplate":"v"}]}], "legacyAccessPatterns": "replace me"},
    "f-none": {"instructions": "no patterns"},
    "g-notobject": 5,
    "": {"accessPatterns": [{"name":"N","table":"T","keyConditionExpression":"pk = :p",
       "parameters":[{"placeholder":":p","valueTemplate":"v"}]}]}
  })");
  // b-dev already owns a query called "Taken" in the same table, and its recentTables must come
  // through untouched. The state of e-badstate is text, so there is nowhere to add a query.
  const Value profiles = Value::parse(R"({"b-dev":{"savedQueries":{"Users":[{"name":"Taken"}]},"recentTables":["x"]},
                                           "e-badstate":"not an object"})");
  Ids ids;
  ::testing::internal::CaptureStderr();
  auto r = migrate_access_patterns(contexts, profiles, kNow, ids.gen());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[saved-queries] access-pattern migration skipped connection '': A profile is required\n");
  EXPECT_TRUE(r.changed);
  // Only the first "By user" entry counts. Conversion alone is not enough: the query must also be
  // stored in the profile.
  EXPECT_EQ(r.converted, 1u);
  EXPECT_EQ(r.legacy, 4u);  // b-dev: the duplicate, the taken name and the OR; e-badstate: one
  // One id per entry that converts (also when its name is taken or its state refuses it);
  // none for the OR entry and none for the skipped connection.
  EXPECT_EQ(ids.calls, 4);

  const Value& b = r.contexts["b-dev"];
  EXPECT_FALSE(b.contains("accessPatterns"));
  EXPECT_EQ(b["instructions"], "keep me");
  // One earlier legacy entry plus three new ones. New entries are appended in their original
  // order, so index 1 holds the second "By user" and index 3 the OR entry.
  ASSERT_EQ(b["legacyAccessPatterns"].size(), 4u);
  EXPECT_EQ(b["legacyAccessPatterns"][0], Value::parse(R"({"old":1})"));
  EXPECT_EQ(b["legacyAccessPatterns"][1], contexts["b-dev"]["accessPatterns"][1]);
  EXPECT_EQ(b["legacyAccessPatterns"][3], contexts["b-dev"]["accessPatterns"][3]);
  const Value& users = r.profiles["b-dev"]["savedQueries"]["Users"];
  ASSERT_EQ(users.size(), 2u);
  // The new query follows the one already there. Without an index member indexName is null, unlike
  // the empty text kept in the convert test, and no description member appears because the entry
  // had none.
  EXPECT_EQ(users[1], Value::parse(R"({"id":"id-1","name":"By user","indexName":null,"partitionKeyValue":"USER#${userId}",
      "sortKeyValue":"","sortKeyValue2":"","sortKeyOperator":"begins_with","queryLimit":100,
      "updatedAt":"2025-01-01T00:00:00.000Z","params":[{"name":"userId","description":"User id"}]})"));
  EXPECT_EQ(r.profiles["b-dev"]["recentTables"], Value::parse(R"(["x"])"));

  // An accessPatterns member that is null, empty or not a list is removed, and no empty legacy
  // list is created in its place.
  EXPECT_EQ(r.contexts["a-nulls"], Value::object());
  EXPECT_EQ(r.contexts["c-empty"], Value::object());
  // The odd legacy value stays because there is nothing to append to it; in e-badstate below the
  // same kind of value is replaced by a list, since an entry has to be kept.
  EXPECT_EQ(r.contexts["d-object"], Value::parse(R"({"legacyAccessPatterns":"text"})"));
  EXPECT_EQ(r.contexts["e-badstate"]["legacyAccessPatterns"],
            Value::array({contexts["e-badstate"]["accessPatterns"][0]}));
  // A state that is not an object is left alone, and the entry goes to the legacy list so that it
  // is not lost.
  EXPECT_EQ(r.profiles["e-badstate"], "not an object");
  EXPECT_EQ(r.contexts["f-none"], contexts["f-none"]);
  EXPECT_EQ(r.contexts["g-notobject"], 5);
  EXPECT_EQ(r.contexts[""], contexts[""]);  // kept for the next start
  // No profile is created for a skipped connection, nor for one that had nothing to convert.
  EXPECT_FALSE(r.profiles.contains(""));
  EXPECT_FALSE(r.profiles.contains("a-nulls"));

  // Nothing to convert, or no contexts at all: nothing changed.
  EXPECT_FALSE(migrate_access_patterns(Value::parse(R"({"x":{}})"), std::nullopt, kNow, ids.gen()).changed);
  EXPECT_FALSE(migrate_access_patterns(std::nullopt, std::nullopt, kNow, ids.gen()).changed);
  EXPECT_FALSE(migrate_access_patterns(Value("x"), std::nullopt, kNow, ids.gen()).changed);

  // Absent profiles: the connection's state starts from the default one.
  auto fresh = migrate_access_patterns(Value::parse(R"({"p":{"accessPatterns":[{"name":"N","table":"T",
      "keyConditionExpression":"pk = :p","parameters":[{"placeholder":":p","valueTemplate":"v"}]}]}})"),
                                       std::nullopt, kNow, ids.gen());
  // Each member of the default state must be found unchanged in the new profile, beside the added
  // savedQueries.
  Value expected_state = storage::default_profile_state();
  ASSERT_TRUE(fresh.profiles["p"].contains("savedQueries"));
  for (auto it = expected_state.begin(); it != expected_state.end(); ++it) {
    EXPECT_EQ(fresh.profiles["p"][it.key()], it.value());
  }
}

// ---- at start-up, on a prepared store.json ----

class Recorder : public app::StartupObserver {
 public:
  // Copies the text, because a string_view does not own the characters it refers to.
  void diagnostic(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Gives each test its own data folder, which lasts across several calls of start, so a second
// start sees what the first one saved.
class MigrationAtStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = commands::testing::fresh_test_folder("migration");
    data_dir_ = root_ / "com.quorvane.desktop";
    // Reads data_dir_ through the fixture when it is called, so the options must not be used after
    // the fixture is gone.
    options_.data_dir = [this] { return common::Result<fs::path>(data_dir_); };
    app::testing::stay_offline(options_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // One start of the program over the data folder: the diagnostic lines it wrote.
  std::vector<std::string> start() {
    Recorder recorder;
    lib::testing::FakeShellHost shell;
    lib::Runtime runtime{lib::Runtime::Options{1, 1}};
    // The recorder, shell and runtime are declared before the app because it is set up on them;
    // locals are destroyed in reverse order, so the app goes first. The runtime is stopped before
    // the recorded lines are copied out.
    auto app = app::setup(shell, runtime, recorder, options_);
    EXPECT_TRUE(app.ok()) << (app ? "" : app.error());
    runtime.stop();
    return recorder.lines;
  }
  // Parses the file anew on each call, so the checks see what was really saved and not a value
  // held in memory.
  Value file() const { return Value::parse(slurp(data_dir_ / "store.json")); }

  fs::path root_;
  fs::path data_dir_;
  app::StartupOptions options_;
};

TEST_F(MigrationAtStartup, ConvertsSavesAndReportsOnceThenStaysSilent) {
  // The instructions and the "global" member have no part in the migration and must still be there
  // after the save.
  spit(data_dir_ / "store.json", R"({"connectionContexts":{"dev":{"instructions":"x","accessPatterns":[
      {"name":"By user","table":"Users","keyConditionExpression":"#pk = :pk",
       "parameters":[{"placeholder":":pk","valueTemplate":"USER#${userId}"}]}]}},"global":{"scanLimit":7}})");
  EXPECT_EQ(start(), (std::vector<std::string>{"[saved-queries] migrated 1 access pattern(s); kept 0 as legacy"}));
  Value stored = file();
  // The pattern list is gone, and since nothing was refused no legacyAccessPatterns member
  // appears.
  EXPECT_EQ(stored["connectionContexts"], Value::parse(R"({"dev":{"instructions":"x"}})"));
  EXPECT_EQ(stored["global"], Value::parse(R"({"scanLimit":7})"));
  const Value& q = stored["profiles"]["dev"]["savedQueries"]["Users"][0];
  // Ids are random here, so only the form of a version 4 UUID is checked: the third group starts
  // with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(lib::testing::regex_match(q["id"].get<std::string>(), "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << q;
  EXPECT_TRUE(lib::testing::regex_match(q["updatedAt"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))
      << q;
  // The parameter has no name of its own, so userId is taken from the ${userId} inside the
  // template, with an empty description.
  EXPECT_EQ(q["params"], Value::parse(R"([{"name":"userId","description":""}])"));
  EXPECT_EQ(q["partitionKeyValue"], "USER#${userId}");

  // With accessPatterns removed, a second start finds nothing to do: it reports nothing and leaves
  // the content equal.
  EXPECT_TRUE(start().empty());
  EXPECT_EQ(file(), stored);
}

TEST_F(MigrationAtStartup, LegacyEntriesDuplicatesAndTheEmptyId) {
  // The first "Range" converts, the second is refused because its name is then taken in Orders,
  // and "Or" fails the grammar. That makes one migrated and two legacy; the entry under the empty
  // id is in neither count.
  spit(data_dir_ / "store.json", R"({"connectionContexts":{
      "dev":{"accessPatterns":[
        {"name":"Range","table":"Orders","keyConditionExpression":"pk = :p AND sk BETWEEN :a AND :b",
         "parameters":[{"placeholder":":p","valueTemplate":"U#${u}"},{"placeholder":":a","valueTemplate":"${from}"},
                       {"placeholder":":b","valueTemplate":"${to}","name":"to","description":"End"}]},
        {"name":"Range","table":"Orders","keyConditionExpression":"pk = :p",
         "parameters":[{"placeholder":":p","valueTemplate":"U"}]},
        {"name":"Or","table":"Orders","keyConditionExpression":"pk = :p OR sk = :s"}]},
      "":{"accessPatterns":[{"name":"N","table":"T","keyConditionExpression":"pk = :p",
          "parameters":[{"placeholder":":p","valueTemplate":"v"}]}]}}})");
  ::testing::internal::CaptureStderr();
  auto lines = start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, (std::vector<std::string>{"[saved-queries] migrated 1 access pattern(s); kept 2 as legacy"}));
  EXPECT_NE(err.find("[saved-queries] access-pattern migration skipped connection '': A profile is required\n"),
            std::string::npos)
      << err;
  Value stored = file();
  const Value& orders = stored["profiles"]["dev"]["savedQueries"]["Orders"];
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["sortKeyOperator"], "between");
  // Names are collected from the templates in the order partition key, lower bound, upper bound.
  // Only "to" is described by a named parameter, so the other two get empty descriptions.
  EXPECT_EQ(orders[0]["params"], Value::parse(R"([{"name":"u","description":""},{"name":"from","description":""},
                                                   {"name":"to","description":"End"}])"));
  EXPECT_EQ(stored["connectionContexts"]["dev"]["legacyAccessPatterns"].size(), 2u);
  EXPECT_EQ(stored["connectionContexts"]["dev"]["legacyAccessPatterns"][1]["name"], "Or");
  // The skipped connection keeps its patterns in the file, which is why the next start tries them
  // again.
  EXPECT_TRUE(stored["connectionContexts"][""].contains("accessPatterns"));

  // The empty id is tried, and reported, again at every start.
  ::testing::internal::CaptureStderr();
  // Unlike the silent second start in the test above, a pending connection still produces the
  // summary line, with both counts at zero.
  EXPECT_EQ(start(), (std::vector<std::string>{"[saved-queries] migrated 0 access pattern(s); kept 0 as legacy"}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("skipped connection ''"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::commands::access_pattern_migration
