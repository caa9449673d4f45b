/*
 * Exercises the export writers and the `export_results` command, against files in a folder made
 * fresh for each fixture test. Items start as JSON text or built values, go through the command
 * harness or straight to a writer, and the file is then compared byte for byte or read back by
 * Python. A command reply is JSON text, so success reads `null` and an error is a quoted string,
 * while a writer called directly gives the bare error text. The last two tests run over one table
 * of writers and check what happens to files already in place.
 */
#include "src/commands/export/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ids/uuid.h"
#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/commands/storage/storage_test_fixture.h"
#include "src/commands/test_folder.h"
#include "src/lib/testing/command_harness.h"

namespace quorvane::commands::export_ {
namespace {

namespace fs = std::filesystem;
using common::json::Value;

// Compared bare when a writer is called directly, and inside JSON quotes when the reply comes from
// the command.
const std::string kExcelLimits = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
const std::string kExcelString = "String exceeds Excel's limit of 32,767 characters.";

// The parse result is used unchecked, so `json` must be a valid JSON array; its elements may be
// anything, since non-object items are tested too.
Items items_of(const std::string& json) { return common::json::parse(json)->get<Items>(); }

using storage::testing::slurp;

// What Python's csv / json modules or openpyxl read from the file (tests/peers/export_read.py).
Value python_reads(const std::string& format, const fs::path& file) {
  // Without the variable the script is looked up from the working directory, so the test must then
  // run from the source root.
  const char* src = std::getenv("QUORVANE_SOURCE_DIR");
  std::string cmd = "/usr/bin/python3 " + std::string(src ? src : ".") + "/tests/peers/export_read.py " + format +
                    " '" + file.string() + "'";
  // A reader that cannot start gives a null value, which matches none of the expected contents, so
  // the comparison fails instead of passing unnoticed.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return nullptr;
  std::string out;
  char buf[4096];
  // Output is gathered until end of file, in pieces of at most 4096 bytes, so a long answer is
  // complete before it is parsed.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  // Text that is not JSON comes back as a string holding that text, so the failed comparison shows
  // what the reader printed.
  auto v = common::json::parse(out);
  return v ? *v : Value("unreadable: " + out);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AFullDiskKeepsTheOldFile lists this folder and expects a single name in it, so nothing may
    // be left here from an earlier run.
    dir_ = commands::testing::fresh_test_folder("export_test");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  lib::testing::CallReply call(const Items& items, const Columns& columns, const std::string& format,
                               const std::string& path) {
    // Arguments travel as JSON text, so this path also covers how the command reads them, which
    // direct calls to the writers skip.
    Value args = {{"items", items}, {"columns", columns}, {"format", format}, {"filePath", path}};
    return harness_.call("export_results", common::json::to_string(args));
  }

  fs::path dir_;
  lib::testing::CommandHarness harness_{&register_commands,
                                        [] { return common::Result<fs::path>(::testing::TempDir()); }};
};

TEST_F(ExportTest, CsvBytesAndWhatPythonReads) {
  // Each case gives the items as JSON, the columns and the exact file bytes. A cell with a comma,
  // quote or line break is quoted and its quotes doubled: x,"y" becomes "x,""y""". An item that is
  // not an object gives only empty cells, so with four columns its line is three commas. A record
  // that would otherwise be a blank line is written as two quotes.
  struct Case {
    const char* name;
    std::string items;
    Columns columns;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"quoting and column order", R"([{"a":1,"b":"x,\"y\"\nz"}])", {"b", "a"}, "b,a\n\"x,\"\"y\"\"\nz\",1\n"},
      {"nested object in sorted compact form", R"([{"n":{"b":1,"a":[2,null]}}])", {"n"},
       "n\n\"{\"\"a\"\":[2,null],\"\"b\"\":1}\"\n"},
      {"numbers as the JSON writer writes them", R"([{"f":3.0,"e":1e21,"big":1152921504606846977,"neg":-7,"t":true,"x":false}])",
       {"f", "e", "big", "neg", "t", "x"}, "f,e,big,neg,t,x\n3.0,1e21,1152921504606846977,-7,true,false\n"},
      {"null, missing, a repeated column and a non-object item", R"([{"a":null,"b":"q"},5,"s"])", {"a", "b", "b", "zz"},
       "a,b,b,zz\n,q,q,\n,,,\n,,,\n"},
      {"no columns: empty records are two quotes", R"([{"a":1},{}])", {}, "\"\"\n\"\"\n\"\"\n"},
      {"one empty cell is two quotes", R"([{"a":""},{"a":null}])", {"a"}, "a\n\"\"\n\"\"\n"},
      {"a carriage return is quoted", R"([{"a":"l1\r\nl2"}])", {"a"}, "a\n\"l1\r\nl2\"\n"},
      {"no items: the header alone", "[]", {"a", "b"}, "a,b\n"},
  };
  for (const auto& c : cases) {
    // All cases share one path, so each export must also replace the file of the case before it.
    auto file = dir_ / "out.csv";
    auto items = items_of(c.items);
    auto r = call(items, c.columns, "csv", file.string());
    ASSERT_TRUE(r.ok) << c.name << ": " << r.payload;
    EXPECT_EQ(r.payload, "null");
    EXPECT_EQ(slurp(file), c.bytes) << c.name;
  }
  // Python's csv module reads the fields back as written.
  auto file = dir_ / "peer.csv";
  // CSV has no types, so the number 1 is read back as the text "1", and the item 7 becomes two
  // empty fields.
  ASSERT_TRUE(export_csv(items_of(R"([{"a":1,"b":"x,\"y\"\nz"},{"a":{"b":1,"a":2}},7])"), {"b", "a"}, file.string()).ok());
  EXPECT_EQ(python_reads("csv", file),
            common::json::parse(R"([["b","a"],["x,\"y\"\nz","1"],["","{\"a\":2,\"b\":1}"],["",""]])").value());
}

TEST_F(ExportTest, JsonIsPrettySelectedAndExact) {
  auto file = dir_ / "out.json";
  auto items = items_of(R"([{"b":2,"a":3.0,"c":"drop"},5,{"a":null},{"a":1152921504606846977,"b":{"y":[],"x":{}}}])");
  // Column `b` is named twice and `missing` is in no item: an object holds a key once, and an
  // absent member is left out, unlike a null one, which is written.
  auto r = call(items, {"b", "a", "b", "missing"}, "json", file.string());
  ASSERT_TRUE(r.ok) << r.payload;
  // Keys come out sorted, `a` before `b`, although the columns name `b` first. 3.0 keeps its
  // decimal, the item 5 becomes null, and no newline ends the file.
  EXPECT_EQ(slurp(file),
            "[\n  {\n    \"a\": 3.0,\n    \"b\": 2\n  },\n  null,\n  {\n    \"a\": null\n  },\n  {\n    \"a\": "
            "1152921504606846977,\n    \"b\": {\n      \"x\": {},\n      \"y\": []\n    }\n  }\n]");
  EXPECT_EQ(python_reads("json", file),
            common::json::parse(R"([{"a":3.0,"b":2},null,{"a":null},{"a":1152921504606846977,"b":{"x":{},"y":[]}}])").value());

  // No items gives an empty array, while no columns still gives one empty object per item.
  ASSERT_TRUE(call({}, {"a"}, "json", file.string()).ok);
  EXPECT_EQ(slurp(file), "[]");
  ASSERT_TRUE(call(items_of(R"([{"a":1}])"), {}, "json", file.string()).ok);
  EXPECT_EQ(slurp(file), "[\n  {}\n]");
  EXPECT_EQ(filter_item(Value("x"), {"a"}), Value(nullptr));
  // Nested values are written compactly with sorted keys, and the é stays as it is instead of
  // becoming an escape.
  EXPECT_EQ(value_to_cell_string(Value::parse("[1,{\"b\":1,\"a\":\"é\"}]")), "[1,{\"a\":\"é\",\"b\":1}]");
}

TEST_F(ExportTest, XlsxKeepsEveryValue) {
  // Each value in its own column: what openpyxl reads from the cell.
  struct Case {
    // `json` is the value as written in the input, and `cell` is the pair of type name and value
    // that the reader reports.
    const char* json;
    const char* cell;
  };
  // A number whose digits a double would change is stored as text. 2^60 + 1 needs 61 significant
  // bits and a double has 53, so it must arrive as a string, whereas 2^53 and -2^63 are powers of
  // two and stay numbers.
  const std::vector<Case> cases = {
      {"12345678901234567890123", R"(["str","12345678901234567890123"])"},
      {"-3.14159265358979323846", R"(["str","-3.14159265358979323846"])"},
      {"1152921504606846977", R"(["str","1152921504606846977"])"},     // 2^60 + 1
      {"-9223372036854775807", R"(["str","-9223372036854775807"])"},   // no double is it
      {"18446744073709551615", R"(["str","18446744073709551615"])"},
      {"9007199254740992", R"(["int",9007199254740992])"},             // 2^53: a double holds it
      {"-9223372036854775808", R"(["float",-9223372036854775808.0])"},  // -2^63 too
      {"0.1", R"(["float",0.1])"},
      {"1e300", R"(["float",1e300])"},
      {"42", R"(["int",42])"},
      {"\"\"", R"(["str",""])"},
      {"\"text\"", R"(["str","text"])"},
  };
  // Builds one object {"c0":...,"c1":...} from the raw JSON texts, so the digits reach the parser
  // exactly as the table spells them.
  std::string row = "{";
  Columns columns;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) row += ",";
    row += "\"c" + std::to_string(i) + "\":" + cases[i].json;
    columns.push_back("c" + std::to_string(i));
  }
  // A numeric key value of a second row, and an empty string beside a non-empty one.
  auto items = items_of("[" + row + "},{\"c0\":7,\"c10\":\"\",\"c11\":\"\"}]");
  auto file = dir_ / "values.xlsx";
  auto r = call(items, columns, "xlsx", file.string());
  ASSERT_TRUE(r.ok) << r.payload;
  auto rows = python_reads("xlsx", file)["rows"];
  // The header row and two items.
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Row 0 is the header, so the first item is row 1.
    EXPECT_EQ(rows[1][i], Value::parse(cases[i].cell)) << cases[i].json;
  }
  // The type is chosen for each cell: 7 stays a number under a value of the same column that had
  // to become text.
  EXPECT_EQ(rows[2][0], Value::parse(R"(["int",7])"));
  // An empty string is a cell with empty text, not a missing cell, which would read as null.
  EXPECT_EQ(rows[2][10], Value::parse(R"(["str",""])"));
  EXPECT_EQ(rows[2][11], Value::parse(R"(["str",""])"));
  // CSV keeps the same digits as it always did.
  auto csv = dir_ / "values.csv";
  ASSERT_TRUE(call(items, columns, "csv", csv.string()).ok);
  EXPECT_NE(slurp(csv).find("12345678901234567890123,-3.14159265358979323846,"), std::string::npos);
}

TEST_F(ExportTest, XlsxReadByOpenpyxl) {
  auto file = dir_ / "out.xlsx";
  auto items = items_of(
      R"([{"b":true,"n":3.0,"f":1.5,"big":1152921504606846977,"s":"x,\"y\"\nz","o":{"b":1,"a":2},"z":null},7,{"b":false}])");
  auto r = call(items, {"b", "n", "f", "big", "s", "o", "z", "missing", "b"}, "xlsx", file.string());
  ASSERT_TRUE(r.ok) << r.payload;
  // The reader answers an object with the sheet names and the rows, each cell a pair of type and
  // value, or null when empty.
  auto seen = python_reads("xlsx", file);
  EXPECT_EQ(seen["sheets"], Value::parse(R"(["Sheet1"])"));
  auto rows = seen["rows"];
  ASSERT_EQ(rows.size(), 4u) << seen.dump();
  EXPECT_EQ(rows[0], Value::parse(
                         R"([["str","b"],["str","n"],["str","f"],["str","big"],["str","s"],["str","o"],["str","z"],["str","missing"],["str","b"]])"));
  // 3.0 reads back as the integer 3. Null and missing members both leave the cell empty, and the
  // repeated column `b` is filled twice.
  EXPECT_EQ(rows[1], Value::parse(
                         R"([["bool",true],["int",3],["float",1.5],["str","1152921504606846977"],["str","x,\"y\"\nz"],["str","{\"a\":2,\"b\":1}"],null,null,["bool",true]])"));
  // The item 7 keeps its place as an empty row, so later items do not move up.
  EXPECT_EQ(rows[2], Value::parse("[null,null,null,null,null,null,null,null,null]"));
  EXPECT_EQ(rows[3], Value::parse(R"([["bool",false],null,null,null,null,null,null,null,["bool",false]])"));

  // No columns: an empty sheet, whatever the items.
  ASSERT_TRUE(call(items, {}, "xlsx", file.string()).ok);
  // Not even a header row is written.
  EXPECT_EQ(python_reads("xlsx", file)["rows"].size(), 0u) << python_reads("xlsx", file).dump();
}

TEST_F(ExportTest, ExcelLimitsLeaveNoFile) {
  auto file = dir_ / "limits.xlsx";
  Columns wide;
  // One column more than the 16,384 that a sheet can hold.
  for (int i = 0; i < 16385; ++i) wide.push_back("c" + std::to_string(i));
  // é takes two bytes in UTF-8, so 32,767 of them are 65,534 bytes: the passing case proves that
  // the limit counts characters, not bytes.
  std::string e_acute;
  for (int i = 0; i < 32767; ++i) e_acute += "é";
  struct Case {
    const char* name;
    Items items;
    Columns columns;
    std::string error;  // empty: succeeds
  };
  // The first and last cases have no items, so the header alone must trigger the refusal.
  const std::vector<Case> cases = {
      {"16,385 columns", items_of("[]"), wide, kExcelLimits},
      {"32,767 characters pass (65,534 bytes)", Items{Value{{"a", e_acute}}}, {"a"}, ""},
      {"32,768 characters", Items{Value{{"a", e_acute + "é"}}}, {"a"}, kExcelString},
      {"a column name of 32,768 characters", items_of("[]"), {e_acute + "x"}, kExcelString},
  };
  for (const auto& c : cases) {
    // Removed before each case, so that a file found afterwards can only come from this call.
    fs::remove(file);
    auto r = export_xlsx(c.items, c.columns, file.string());
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_TRUE(fs::exists(file)) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
  }
  // Through the command too, and an old file at the path is left as it was.
  {
    std::ofstream(file) << "old";
  }
  auto r = call(Items{Value{{"a", e_acute + "é"}}}, {"a"}, "xlsx", file.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "\"" + kExcelString + "\"");
  // The refusal comes before the target is opened for writing, or the old bytes would be gone.
  EXPECT_EQ(slurp(file), "old");
}

TEST_F(ExportTest, FailuresAreFailures) {
  auto items = items_of(R"([{"a":1}])");
  // The format is compared exactly; nothing is written.
  auto csv_upper = dir_ / "upper.csv";
  auto r = call(items, {"a"}, "CSV", csv_upper.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "\"Unsupported export format: CSV\"");
  EXPECT_FALSE(fs::exists(csv_upper));
  // The format is not trimmed: the second space in the message is the one from the argument.
  EXPECT_EQ(call(items, {"a"}, " csv", csv_upper.string()).payload, "\"Unsupported export format:  csv\"");

  for (const char* format : {"csv", "json", "xlsx"}) {
    auto missing = dir_ / "no-such-dir" / "out";
    r = call(items, {"a"}, format, missing.string());
    EXPECT_FALSE(r.ok) << format;
    EXPECT_EQ(r.payload, "\"No such file or directory (os error 2)\"") << format;

    // This Linux device opens normally but fails writes with "no space". The few bytes of CSV and
    // JSON fit in the write buffer, so the error can surface only when that buffer is flushed.
    r = call(items, {"a"}, format, "/dev/full");
    EXPECT_FALSE(r.ok) << format << ": a full disk never answers null";
    // For the spreadsheet only the failure is required, not its wording.
    if (std::string(format) != "xlsx") {
      EXPECT_EQ(r.payload, "\"No space left on device (os error 28)\"") << format;
    }
  }
  // Arguments are read before anything runs.
  r = harness_.call("export_results", R"({"items":[],"columns":[],"format":"csv"})");
  EXPECT_EQ(r.payload,
            "\"invalid args `filePath` for command `export_results`: command export_results missing required key filePath\"");
}

TEST_F(ExportTest, AnOldLongerFileIsWhollyReplaced) {
  // Far longer than the new contents: overwriting without truncating would leave a tail of z's
  // behind them.
  std::string long_text(100000, 'z');
  for (const char* format : {"csv", "json", "xlsx"}) {
    auto file = dir_ / (std::string("old.") + format);
    {
      std::ofstream(file, std::ios::binary) << long_text;
    }
    auto r = call(items_of(R"([{"a":1}])"), {"a"}, format, file.string());
    ASSERT_TRUE(r.ok) << format << ": " << r.payload;
    if (std::string(format) == "csv") EXPECT_EQ(slurp(file), "a\n1\n");
    if (std::string(format) == "json") EXPECT_EQ(slurp(file), "[\n  {\n    \"a\": 1\n  }\n]");
    if (std::string(format) == "xlsx") {
      EXPECT_EQ(python_reads("xlsx", file)["rows"], Value::parse(R"([[["str","a"]],[["int",1]]])"));
    }
  }
}

using Writer = common::Status (*)(const Items&, const Columns&, const std::string&);
// `format` is both the command's format argument and the file's extension in the tests below.
struct FormatCase {
  const char* format;
  Writer writer;
};
// A format added here gets both the full-disk and the permission test.
const std::vector<FormatCase> kWriters = {{"csv", &export_csv}, {"json", &export_json}, {"xlsx", &export_xlsx}};

// Sorted, because a directory iterator gives names in no particular order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The file system fills up halfway through (a file-size limit, its signal ignored, in a
// child process so the limit binds nothing else): the export fails, the old file keeps its
// bytes and no temporary file is left beside it. (The spreadsheet writer reports none of
// this itself: under this limit it saves a whole archive of short parts.)
TEST_F(ExportTest, AFullDiskKeepsTheOldFile) {
  Items items;
  // Random text compresses badly, so the zipped spreadsheet outgrows the limit as well.
  for (int i = 0; i < 20000; ++i) items.push_back(Value{{"a", common::ids::new_v4_text() + common::ids::new_v4_text()}});
  for (const auto& c : kWriters) {
    auto file = dir_ / (std::string("kept.") + c.format);
    std::ofstream(file, std::ios::binary) << "old";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limit are both 16,384 bytes. With the signal ignored, a write past that
      // returns an error instead of killing the child.
      struct rlimit limit = {16 * 1024, 16 * 1024};  // the spreadsheet alone is 45 KB
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // Calls the writer directly: a fork copies only the calling thread, so the command's pool
      // threads would not exist in the child. The exit status is inverted, with 0 meaning that the
      // export failed as it should.
      auto r = c.writer(items, {"a"}, file.string());
      ::_exit(r.ok() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Requires a normal exit too, so a crashed child does not count as a refused export.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.format << ": the export must fail";
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole file.
    EXPECT_TRUE(slurp(file) == "old") << c.format << ": " << slurp(file).size() << " bytes";
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{file.filename().string()}) << c.format;
    // The next format expects to find only its own file in the folder.
    fs::remove(file);
  }
}

// Under the usual umask 022 every export is the owner's alone: a new file, one that replaces
// a wider old file, and the file a link names (the link itself stays a link).
TEST_F(ExportTest, ExportsAreOwnerOnly) {
  // Under this mask a file created with mode 0666 would get 0644, so 0600 has to come from the
  // export itself.
  mode_t old_mask = ::umask(022);
  auto items = items_of(R"([{"a":1}])");
  for (const auto& c : kWriters) {
    auto fresh = dir_ / (std::string("fresh.") + c.format);
    auto wide = dir_ / (std::string("wide.") + c.format);
    auto real = dir_ / (std::string("real.") + c.format);
    auto link = dir_ / (std::string("link.") + c.format);
    std::ofstream(wide) << "old";
    fs::permissions(wide, fs::perms(0644));
    std::ofstream(real) << "old";
    fs::create_symlink(real, link);
    for (const auto& target : {fresh, wide, link}) {
      auto r = call(items, {"a"}, c.format, target.string());
      ASSERT_TRUE(r.ok) << c.format << " " << target << ": " << r.payload;
    }
    // The export went to `link`, so the mode is checked on `real`, the file behind it.
    for (const auto& target : {fresh, wide, real}) {
      struct stat st;
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << target;
    }
    EXPECT_TRUE(fs::is_symlink(link)) << c.format;
    // The new contents must have gone through the link: renaming a file onto the link's own path
    // would have replaced the link and left `real` old.
    EXPECT_NE(slurp(real), "old") << c.format;
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace quorvane::commands::export_
