// New local databases filled from an exported table tree by the bulk importer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "src/commands/local_db/test_fixture.h"

namespace quorvane::commands::local_db {
namespace {

using nlohmann::json;
using testing::aws_cli, testing::LocalDbFixture;

// An array of table descriptions, each under a Table member. Only Things is described, which
// AFailedImportLeavesNoRecordAndNoFile relies on when it adds a second table.
constexpr const char* kSchema = R"([{"Table":{"TableName":"Things",
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"B"}],
  "BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"}}}])";

// Items whose types plain JSON would lose: a binary sort key, sets, a 25-digit number.
std::vector<json> export_items() {
  std::vector<json> items;
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    // Each item has a partition of its own, p0 to p3, so none replaces another. The last digit of
    // n is beyond what a double can hold, so a number read as floating point would not compare
    // equal.
    items.push_back({{"pk", {{"S", "p" + n}}},
                     {"sk", {{"B", std::vector<std::string>{"AA==", "AQ==", "/w==", "Ag=="}[i]}}},
                     {"n", {{"N", "123456789012345678901234" + n}}},
                     {"ss", {{"SS", {"x" + n, "y"}}}},
                     {"bs", {{"BS", {"AQ==", "Ag=="}}}},
                     {"m", {{"M", {{"l", {{"L", {{{"N", n}}, {{"NULL", true}}}}}}}}}}});
  }
  return items;
}

struct ExportTree {
  explicit ExportTree(const std::filesystem::path& root, const std::string& data) : root(root) {
    std::filesystem::create_directories(root / "export/Things/data");
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before an import reads it. The schema lies beside the export folder and not in it, so
    // it is not taken for exported data.
    std::ofstream(root / "schema.json") << kSchema;
    std::ofstream(root / "export/Things/data/part-0.json") << data;
  }
  json init() const {
    // Depends on the files the constructor wrote under root, so the fixture's directory has to
    // live as long as the import runs.
    return {{"kind", "import"}, {"sourceDir", (root / "export").string()}, {"schemaPath", (root / "schema.json").string()}};
  }
  std::filesystem::path root;
};

std::string export_lines(const std::vector<json>& items) {
  std::string out;
  // One object per line, each with its item under Item. dump() without an indent writes no line
  // breaks, so one item is exactly one line, which the line numbers in the warnings test build on.
  for (const auto& item : items) out += json{{"Item", item}}.dump() + "\n";
  return out;
}

// The export and the scan need not agree on order, so both sides are sorted by their text. Members
// of sets and lists are not reordered.
json sorted(json items) {
  std::vector<json> v(items.begin(), items.end());
  std::sort(v.begin(), v.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return json(v);
}

TEST(ImportInitTest, TheExportedItemsArriveWithTheirTypes) {
  LocalDbFixture f;
  ExportTree tree(f.dir.path() / "source", export_lines(export_items()));
  auto r = f.call("create_local_db", {{"name", "imported"}, {"init", tree.init()}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(f.saved_registry().size(), 1u);
  // A complete import still answers both members, with 0 and an empty list, so a caller need not
  // test whether they are there.
  EXPECT_EQ(r.value["skippedLines"], 0);
  EXPECT_EQ(r.value["warnings"], json::array());

  auto served = f.call("set_sandbox_run_mode", {{"id", r.value["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served.ok) << served.error();
  auto [status, out] = aws_cli(served.value["livePort"], "scan --table-name Things");
  ASSERT_EQ(status, 0) << out;
  // Compared with the items that were written to the export and not with another scan, so a change
  // made on the way in cannot hide on both sides.
  EXPECT_EQ(sorted(json::parse(out)["Items"]), sorted(json(export_items())));
}

TEST(ImportInitTest, AFailedImportLeavesNoRecordAndNoFile) {
  LocalDbFixture f;
  // A second exported table that the schema file does not describe: the import fails.
  ExportTree tree(f.dir.path() / "source", export_lines(export_items()));
  std::filesystem::create_directories(tree.root / "export/Orders/data");
  // Things is still complete and described, so the failure comes from Orders alone, and whatever
  // had been made for the new database has to be gone afterwards.
  std::ofstream(tree.root / "export/Orders/data/part-0.json") << export_lines({export_items()[0]});
  auto r = f.call("create_local_db", {{"name", "broken"}, {"init", tree.init()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "No schema found for table 'Orders'. Available schemas: Things");
  EXPECT_TRUE(std::filesystem::is_empty(f.localdbs()));
  EXPECT_EQ(f.saved_registry(), nullptr);

  auto missing = f.call("create_local_db",
                        {{"name", "nothing"},
                         {"init", {{"kind", "import"}, {"sourceDir", (f.dir.path() / "absent").string()},
                                   {"schemaPath", (f.dir.path() / "absent.json").string()}}}});
  ASSERT_FALSE(missing.ok);
  // Neither path exists. The error has to name the schema file, so the user can tell which of the
  // two to correct.
  EXPECT_NE(missing.error().find("absent.json"), std::string::npos) << missing.error();
  EXPECT_TRUE(std::filesystem::is_empty(f.localdbs()));
}

// Lines the importer cannot read are told, as tessaloy-import tells them: the count and the
// first ten warnings, each naming the file and line.
TEST(ImportInitTest, SkippedLinesAndTheFirstWarningsAreAnswered) {
  struct Case {
    int bad_lines;
    std::size_t warnings;
  };
  // One case below the limit of ten warnings and one above it: 1 bad line gives 1 warning, 12 give
  // 10.
  for (const Case& c : std::vector<Case>{{1, 1}, {12, 10}}) {
    // A new fixture for each case, so the registry starts empty and must hold exactly one record
    // at the end.
    LocalDbFixture f;
    std::string data = export_lines({export_items()[0]});
    for (int i = 0; i < c.bad_lines; ++i) data += "not an item " + std::to_string(i) + "\n";
    data += export_lines({export_items()[1]});
    ExportTree tree(f.dir.path() / "source", data);
    auto r = f.call("create_local_db", {{"name", "partial"}, {"init", tree.init()}});
    ASSERT_TRUE(r.ok) << r.error();
    // The count is not cut off with the warnings: 12 bad lines answer 12 although only ten are
    // described.
    EXPECT_EQ(r.value["skippedLines"], c.bad_lines);
    ASSERT_EQ(r.value["warnings"].size(), c.warnings) << r.value.dump();
    const std::string first = r.value["warnings"][0].get<std::string>();
    EXPECT_NE(first.find("part-0.json:2: "), std::string::npos) << first;
    EXPECT_EQ(r.value["name"], "partial");
    // Skipped lines do not fail the import, so the database is kept and recorded like a complete
    // one.
    EXPECT_EQ(f.saved_registry().size(), 1u);
  }
}

}  // namespace
}  // namespace quorvane::commands::local_db
