/*
 * Runs discovery and file reading on small trees written to a temporary directory. The file tests
 * go through read, which gathers the items next to the report, so a test can see what was handed
 * over even when the file failed. Many checks compare whole messages, since the path, line number
 * and nested context are part of the result.
 */
#include "engine/import/parser.h"

#include <gtest/gtest.h>

#include "engine/import/test_files.h"

namespace tessaloy::import::parser {
namespace {

using testing::TempTree;

std::vector<std::string> names(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.filename().string());
  return out;
}

struct Read {
  std::vector<Item> items;
  common::Result<FileReport> report = FileReport{};
};

// The callback refers to the local r, which works because the parser calls it before returning.
Read read(const std::filesystem::path& path, std::uint64_t cap = kMaxDecompressedBytes) {
  Read r;
  r.report = parse_export_file_streaming(path, [&](Item&& item) { r.items.push_back(std::move(item)); }, cap);
  return r;
}

// The files are empty and written out of order; discovery sorts them without opening them.
// manifest.json lies beside data and flat.json beside the tables, so neither may appear.
TEST(Discovery, ExportLayoutSortsTablesAndFilesAndHonoursTheSelection) {
  TempTree t;
  for (const char* file : {"Users/data/b.json", "Users/data/a.json.gz", "Users/manifest.json", "Items/data/c.json",
                           "flat.json"})
    t.write(file, "");
  auto found = discover_export_files(t.root(), std::nullopt);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].first, "Items");
  EXPECT_EQ(names((*found)[0].second), (std::vector<std::string>{"c.json"}));
  EXPECT_EQ((*found)[1].first, "Users");
  EXPECT_EQ(names((*found)[1].second), (std::vector<std::string>{"a.json.gz", "b.json"}));

  auto only = discover_export_files(t.root(), std::vector<std::string>{"Users"});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].first, "Users");
}

// notes.txt is no export file, so Users has nothing to import, yet its data directory marks the
// export layout and x.json is left alone.
TEST(Discovery, DataDirectoryWithoutExportFilesHidesTheFlatFiles) {
  TempTree t;
  t.write("Users/data/notes.txt", "x");
  t.write("x.json", "");
  auto found = discover_export_files(t.root(), std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

// y.JSON is left out because suffixes match by case. Selecting Other does not filter out the one
// flat table.
TEST(Discovery, FlatLayoutIsNamedAfterTheDirectoryAndIgnoresTheSelection) {
  TempTree t;
  t.write("Orders/x.json", "");
  t.write("Orders/y.JSON", "");
  auto found = discover_export_files(t.root() / "Orders", std::vector<std::string>{"Other"});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].first, "Orders");
  EXPECT_EQ(names((*found)[0].second), (std::vector<std::string>{"x.json"}));

  auto missing = discover_export_files(t.root() / "nope", std::nullopt);
  EXPECT_EQ(missing.error(), (t.root() / "nope").string() + " is not a directory");
}

TEST(ExportFile, LineLengthLimitCountsTheLineFeedAndBlankLinesCount) {
  TempTree t;
  // A line of exactly kMaxLineBytes with its line feed: padded inside the JSON with blanks.
  std::string item = R"({"Item":{"k":{"S":"v"}}})";
  // With its line feed this makes exactly 4194304 bytes, the limit; too_long has one blank more
  // and comes to 4194305.
  std::string fits = item + std::string(kMaxLineBytes - 1 - item.size(), ' ') + "\n";
  std::string too_long = item + std::string(kMaxLineBytes - item.size(), ' ') + "\n";
  auto path = t.write("f.json", fits + too_long + "   \n" + "not json\n" + item);
  auto r = read(path);
  ASSERT_TRUE(r.report) << r.report.error();
  // Of the five lines, the first and the unterminated fifth give items; the second is too long and
  // the fourth is not JSON.
  EXPECT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.report->skipped, 2u);
  ASSERT_EQ(r.report->warnings.size(), 2u);
  EXPECT_EQ(r.report->warnings[0],
            path.string() + ":2: line exceeds maximum length of 4194304 bytes (4194305 bytes)");
  // The blank third line still counts.
  EXPECT_EQ(r.report->warnings[1].rfind(path.string() + ":4: invalid JSON: ", 0), 0u) << r.report->warnings[1];
}

TEST(ExportFile, LineProblemsBecomeWarnings) {
  struct Case {
    std::string line;
    std::string problem;
  } cases[] = {
      {R"({"Item":{"x":{"S":"a","N":"1"}}})", "attribute 'x': expected exactly one type descriptor, got 2"},
      {R"([1])", "expected JSON object"},
      {R"({"Other":{}})", "missing 'Item' field in export line"},
      {R"({"Item":[]})", "'Item' field is not an object"},
      {R"({"Item":{"x":"plain"}})", R"(attribute 'x': expected DynamoDB-typed object (e.g., {"S": "value"}))"},
      {R"({"Item":{"x":{"Q":"1"}}})", "attribute 'x': unknown type descriptor: 'Q'"},
      {R"({"Item":{"x":{"B":"AA"}}})", "attribute 'x': invalid base64 in B value: Invalid padding"},
      {R"({"Item":{"x":{"SS":["a",1]}}})", "attribute 'x': SS elements must be strings"},
      {R"({"Item":{"x":{"M":{"y":{"L":[{"N":5}]}}}}})", "attribute 'x': attribute 'y': N value must be a string"},
  };
  for (const auto& c : cases) {
    TempTree t;
    auto path = t.write("f.json", c.line + "\n");
    auto r = read(path);
    ASSERT_TRUE(r.report) << r.report.error();
    EXPECT_TRUE(r.items.empty()) << c.line;
    ASSERT_EQ(r.report->warnings.size(), 1u) << c.line;
    EXPECT_EQ(r.report->warnings[0], path.string() + ":1: " + c.problem);
  }
}

// A false NULL still reads as null, N keeps text that is no number, and Extra beside Item is
// ignored.
TEST(ExportFile, ValuesAreReadAsTheExportWritesThem) {
  TempTree t;
  auto path = t.write("f.json",
                      R"({"Item":{"n":{"NULL":false},"a":{"N":"abc"},"b":{"B":"AAE="}},"Extra":1})" "\n");
  auto r = read(path);
  ASSERT_EQ(r.items.size(), 1u);
  const Item& item = r.items[0];
  EXPECT_EQ(item.at("n"), AttributeValue::null(true));
  EXPECT_EQ(item.at("a"), AttributeValue::n("abc"));
  // The length is given because the first byte is zero, which would otherwise end the string.
  EXPECT_EQ(item.at("b"), AttributeValue::b(std::string("\0\1", 2)));
}

TEST(ExportFile, MapsNestThirtyTwoLevelsBelowTheItem) {
  auto nested = [](int levels) {
    std::string v = R"({"S":"leaf"})";
    // Each round wraps the value in one more map, so nested(32) has its innermost map at depth 32,
    // the deepest allowed.
    for (int i = 0; i < levels; ++i) v = R"({"M":{"m":)" + v + "}}";
    return R"({"Item":{"m":)" + v + "}}";
  };
  TempTree t;
  auto ok = read(t.write("ok.json", nested(32) + "\n"));
  EXPECT_EQ(ok.items.size(), 1u);
  auto deep = read(t.write("deep.json", nested(33) + "\n"));
  ASSERT_TRUE(deep.report);
  ASSERT_EQ(deep.report->warnings.size(), 1u);
  std::string expected;
  // The attribute m is met at depths 0 to 32, which is 33 times, and each adds its prefix to the
  // refusal of the next map.
  for (int i = 0; i < 33; ++i) expected += "attribute 'm': ";
  EXPECT_EQ(deep.report->warnings[0], (t.root() / "deep.json").string() + ":1: " + expected +
                                          "nesting depth exceeds maximum of 32 levels");
}

// The third line holds the byte ff, which cannot occur in UTF-8. Two items have been handed over
// by then, and the good fourth line is not reached.
TEST(ExportFile, InvalidUtf8EndsTheFileAfterEarlierItems) {
  TempTree t;
  std::string good = testing::line(R"({"k":{"S":"v"}})");
  auto path = t.write("f.json", good + good + "{\"Item\":{\"k\":{\"S\":\"\xff\"}}}\n" + good);
  auto r = read(path);
  EXPECT_EQ(r.items.size(), 2u);
  ASSERT_FALSE(r.report);
  EXPECT_EQ(r.report.error(), path.string() + ":3: failed to read line: stream did not contain valid UTF-8");
}

TEST(ExportFile, GzipIsReadAndItsFaultsAreReadErrors) {
  TempTree t;
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += testing::line(R"({"k":{"S":"v)" + std::to_string(i) + R"("}})");
  auto whole = t.write_gz("a.json.gz", lines);
  auto r = read(whole);
  ASSERT_TRUE(r.report) << r.report.error();
  EXPECT_EQ(r.items.size(), 500u);

  // Cut off: a read failure, not a short file.
  std::ifstream in(whole, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto cut = t.write("cut.json.gz", bytes.substr(0, bytes.size() / 2));
  auto truncated = read(cut);
  ASSERT_FALSE(truncated.report);
  EXPECT_NE(truncated.report.error().find(": failed to read line: "), std::string::npos) << truncated.report.error();

  // Reaching the decompression cap is an error too; input exactly at the cap is whole.
  auto capped = read(whole, lines.size() - 1);
  // The cap is one byte below the real size, so the one byte requested beyond it does arrive and
  // gives the error.
  ASSERT_FALSE(capped.report);
  EXPECT_NE(capped.report.error().find("failed to read line: decompressed data exceeds the limit of"),
            std::string::npos);
  // Here the stream ends before that extra byte, so the size equals the cap and passes.
  EXPECT_TRUE(read(whole, lines.size()).report);

  auto missing = read(t.root() / "none.json");
  // The file is not opened at all, so the message has no line number.
  EXPECT_EQ(missing.report.error().rfind("Failed to open " + (t.root() / "none.json").string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace tessaloy::import::parser
