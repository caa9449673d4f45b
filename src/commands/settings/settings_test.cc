/*
 * Runs the settings commands and the file functions beneath them against real files in a fresh
 * folder. Some tests send JSON text through the command harness and compare the bytes left on
 * disk; others call read_settings and write_settings directly to see which step a failure names.
 * Error texts are compared in full, so wording, column positions and system error numbers all
 * count as behaviour here.
 */
#include "src/commands/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/commands/settings/settings_commands.h"
#include "src/commands/storage/storage_test_fixture.h"
#include "src/commands/test_folder.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/startup_notices.h"
#include "src/lib/testing/command_harness.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::commands::settings {
namespace {

namespace fs = std::filesystem;
using storage::testing::slurp, storage::testing::spit;

// The data directory is named but not created, so a test that needs it beforehand makes it itself.
// The harness is declared last and so destroyed first, while the path its callback reads still
// exists.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = commands::testing::fresh_test_folder("settings_test");
    data_dir_ = root_ / "com.quorvane.desktop";
    harness_ = std::make_unique<lib::testing::CommandHarness>(
        &register_commands, [this] { return common::Result<fs::path>(data_dir_); });
    // register_commands takes a StartupNotices reference; one is supplied here, before a test
    // makes its first call.
    harness_->services().put(std::make_shared<lib::StartupNotices>());
  }
  // Write permission comes back first: a test that stops early after setting 0555 would leave a
  // folder whose entries cannot be deleted. The chmod result is ignored because the data directory
  // may not exist.
  void TearDown() override {
    ::chmod(data_dir_.c_str(), 0755);
    fs::remove_all(root_);
  }

  fs::path file() const { return data_dir_ / kSettingsFileName; }
  fs::path tmp_file() const { return data_dir_ / kSettingsTempFileName; }

  lib::testing::CallReply call(const std::string& name, const std::string& args = "{}") {
    auto r = harness_->call(name, args);
    EXPECT_TRUE(r.replied);
    return r;
  }

  fs::path root_;
  fs::path data_dir_;
  std::unique_ptr<lib::testing::CommandHarness> harness_;
};

TEST_F(SettingsTest, NoFileGivesAnEmptyRecord) {
  auto r = call("get_settings");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "{}");
  EXPECT_FALSE(fs::exists(data_dir_));  // reading creates nothing
}

TEST_F(SettingsTest, SaveWritesIndentedJsonWithExactlyTheGivenMembers) {
  auto r = call("save_settings", R"({"settings":{"theme":"dark","pageSize":75}})");
  EXPECT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "null");
  // The request sends theme first, yet pageSize is written first: to_value walks json_fields in
  // declaration order, whatever the input order.
  EXPECT_EQ(slurp(file()), "{\n  \"pageSize\": 75,\n  \"theme\": \"dark\"\n}");
  EXPECT_FALSE(fs::exists(tmp_file()));

  auto back = call("get_settings");
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.payload, R"({"pageSize":75,"theme":"dark"})");
}

TEST_F(SettingsTest, EveryMemberSurvivesTheRoundTripAndUnknownMembersAreDropped) {
  const std::string all =
      R"({"pageSize":50,"queryLimit":100,"matchQueryLimitToScan":true,)"
      R"("defaultWatchIntervalSeconds":30,"watchOnTableSwitch":"prompt",)"
      R"("maxWatchDurationMinutes":60,"maxWatchRcuBudget":200,"skipExternalLinkConfirm":false,)"
      R"("skipHighLimitConfirm":false,"rescanOnTableLoad":true,"reopenTablesOnStartup":false,)"
      R"("forceReviewChanges":true,"showEstimatedCosts":false,"tableCacheTtlMinutes":5,)"
      R"("maxRecentTables":5,"theme":"light","telemetryConsent":false,)"
      R"("telemetryConsentVersion":1,"telemetryPromptVersion":"2024-01"})";
  // Dropping the last character removes the closing brace of `all`, so two unknown members can be
  // appended before the object is closed again.
  auto saved = call("save_settings", R"({"settings":)" + all.substr(0, all.size() - 1) +
                                         R"(,"somethingNew":1,"maxWatchRcuBudget2":null}})");
  ASSERT_TRUE(saved.ok) << saved.payload;
  auto back = call("get_settings");
  EXPECT_EQ(back.payload, lib::reply_ok_payload(common::json::Value::parse(all)));
  // Null members are absent, so they are not written.
  ASSERT_TRUE(call("save_settings", R"({"settings":{"telemetryConsent":null,"theme":"dark"}})").ok);
  EXPECT_EQ(slurp(file()), "{\n  \"theme\": \"dark\"\n}");
}

TEST_F(SettingsTest, RefusedArgumentsLeaveTheFileUnchanged) {
  ASSERT_TRUE(call("save_settings", R"({"settings":{"theme":"dark"}})").ok);
  const std::string before = slurp(file());
  struct Case {
    std::string args;
    std::string error;  // after the argument's prefix
  };
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  // An absent argument and a null one give the same message, while a wrong type names what was
  // found. 1.5 is refused rather than cut to 1.
  const std::vector<Case> cases = {
      {"{}", "command save_settings missing required key settings"},
      {R"({"settings":null})", "command save_settings missing required key settings"},
      {R"({"settings":{"pageSize":"x"}})", "invalid type: string \"x\", expected i64"},
      {R"({"settings":{"pageSize":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"settings":{"forceReviewChanges":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"settings":"dark"})", "invalid type: string \"dark\", expected struct Settings"},
  };
  for (const auto& c : cases) {
    auto r = call("save_settings", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.payload, lib::reply_error_payload(prefix + c.error)) << c.args;
    // Compared after each case, since one bad request that reached write_settings would change the
    // file for the cases that follow.
    EXPECT_EQ(slurp(file()), before) << c.args;
    EXPECT_FALSE(fs::exists(tmp_file())) << c.args;
  }
}

TEST_F(SettingsTest, ACorruptFileIsAParseFailureWithTheReadersPosition) {
  fs::create_directories(data_dir_);
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the last character consumed. In the third text the value
  // "50" fills columns 14 to 17, so the error sits at 17; in the fourth the second key ends at
  // column 22, before its value is read. An empty file is a parse failure at column 0, unlike a
  // missing file, which gives an empty record.
  const std::vector<Case> cases = {
      {"{\"theme\": ", "Failed to parse settings: EOF while parsing a value at line 1 column 10"},
      {"not json", "Failed to parse settings: expected ident at line 1 column 2"},
      {"{\"pageSize\": \"50\"}",
       "Failed to parse settings: invalid type: string \"50\", expected i64 at line 1 column 17"},
      {"{\"theme\": \"a\", \"theme\": \"b\"}",
       "Failed to parse settings: duplicate field `theme` at line 1 column 22"},
      {"", "Failed to parse settings: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    spit(file(), c.text);
    auto direct = read_settings(file());
    ASSERT_FALSE(direct.ok()) << c.text;
    EXPECT_EQ(direct.error(), c.error) << c.text;
    // The command must pass the reader's text on unchanged, with no prefix of its own.
    auto r = call("get_settings");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, lib::reply_error_payload(c.error));
  }
}

TEST_F(SettingsTest, ReadAndWriteFailuresNameTheirStep) {
  // The file's place is taken by a folder: its metadata reads, its content does not.
  fs::create_directories(file());
  // stat succeeds on a folder, so this does not count as a missing file; the failure comes from
  // reading the content.
  auto r = read_settings(file());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read settings: Is a directory (os error 21)");
  // Renaming the temporary file over a folder fails; the temporary file is removed.
  auto w = write_settings(file(), Settings{});
  ASSERT_FALSE(w.ok());
  // Only a regular file is moved aside as unreadable, so the folder stays in place and the failure
  // arises at the final rename, which is reported as "finalize".
  EXPECT_EQ(w.error(), "Failed to finalize settings: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(tmp_file()));
  fs::remove_all(file());

  // The parent cannot be created: a file stands where a folder should be.
  spit(root_ / "blocker", "x");
  w = write_settings(root_ / "blocker" / "sub" / kSettingsFileName, Settings{});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Failed to create settings dir: Not a directory (os error 20)");

  // The temporary file's place is taken by a folder.
  fs::create_directories(tmp_file());
  w = write_settings(file(), Settings{});
  ASSERT_FALSE(w.ok());
  // The same system error as for the rename above, but raised before that step, so the message
  // says "write".
  EXPECT_EQ(w.error(), "Failed to write settings: Is a directory (os error 21)");
  fs::remove_all(tmp_file());
}

TEST_F(SettingsTest, AFolderThatCannotBeWrittenIsAWriteFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // The folder must exist already: create_directories then succeeds, and the refusal falls on
  // creating the temporary file. Mode 0555 still allows lookups but no new entries.
  fs::create_directories(data_dir_);
  ::chmod(data_dir_.c_str(), 0555);
  auto w = write_settings(file(), Settings{});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Failed to write settings: Permission denied (os error 13)");
  ::chmod(data_dir_.c_str(), 0755);
}

TEST_F(SettingsTest, WriteCreatesMissingParentsAndReplacesTheFile) {
  const fs::path deep = root_ / "a" / "b" / kSettingsFileName;
  Settings s;
  s.telemetry_consent = true;
  ASSERT_TRUE(write_settings(deep, s).ok());
  // false is a present value: to_value tests the optional, not the boolean inside it, so the
  // member is written.
  s.telemetry_consent = false;
  s.query_limit = 10;
  ASSERT_TRUE(write_settings(deep, s).ok());
  EXPECT_EQ(slurp(deep), "{\n  \"queryLimit\": 10,\n  \"telemetryConsent\": false\n}");
  auto back = read_settings(deep);
  ASSERT_TRUE(back.ok());
  // The defaulted comparison covers absent members too, so a member that appeared from nowhere
  // would fail here.
  EXPECT_EQ(*back, s);
  // The empty record is written as an empty object.
  ASSERT_TRUE(write_settings(deep, Settings{}).ok());
  EXPECT_EQ(slurp(deep), "{}");
}

TEST_F(SettingsTest, AnUnresolvableDataDirIsReported) {
  // Builds its own handle instead of using the fixture's, because the directory callback has to
  // fail. The table keeps references to app and notices, so both are declared before the
  // dispatcher that takes the table over.
  lib::Services services;
  lib::AppHandle app(harness_->shell(), harness_->runtime(), services, [] {
    return common::Result<fs::path>(common::Err{std::string("unknown path")});
  });
  lib::StartupNotices notices;
  lib::CommandTable table;
  register_commands(table, app, notices);
  lib::Dispatcher dispatcher(std::move(table), harness_->runtime());
  lib::testing::TestDriver driver(dispatcher);
  EXPECT_EQ(driver.call("get_settings").payload,
            lib::reply_error_payload("Failed to get app data dir: unknown path"));
  // The empty settings object decodes without error, which matters because the argument is checked
  // before the path; otherwise the argument's error would hide this one.
  EXPECT_EQ(driver.call("save_settings", R"({"settings":{}})").payload,
            lib::reply_error_payload("Failed to get app data dir: unknown path"));
}

}  // namespace
}  // namespace quorvane::commands::settings
