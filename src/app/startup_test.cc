/*
 * Runs `setup` against real files in a scratch directory, with a fake shell and a recording
 * observer. It judges the outcome by the reported step numbers, the diagnostic lines, the services
 * left in the App and the replies of commands sent through its dispatcher. The fixture's options
 * keep each start-up off the network, and a test changes them before it calls `run`. State files
 * are planted before the start, because setup reads them while it runs. Tests that complete
 * several start-ups clear the directory in between and give each later one a Runtime of its own.
 */
#include "src/app/startup.h"

#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
#include "src/commands/sso/session_store.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "src/app/test_support.h"
#include "src/aws/test_support.h"
#include "src/lib/testing/test_path.h"
#include "src/commands/settings/settings.h"
#include "src/commands/telemetry/telemetry.h"
#include "src/commands/updater/test_support.h"
#include "src/commands/updater/update_commands.h"
#include "src/commands/watch/records.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"
#include "src/lib/testing/test_regex.h"
#include "src/local_connections/detector.h"
#include "src/mcp/server.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;

// Keeps everything setup reports, in order of arrival. A test that starts up again assigns a fresh
// `Recorder{}`, so that lines of the earlier run do not count in the later comparison.
class Recorder : public StartupObserver {
 public:
  void on_step(const StartupStep& step) override { steps.push_back(step); }
  // The view is copied into a string of its own, because the text behind it need not outlive the
  // call.
  void diagnostic(std::string_view line) override { lines.emplace_back(line); }
  // Filters without sorting, so comparing the result with a literal list checks the order of the
  // steps as well as which ones ran. With steps 3, 9 and 11 skipped, `numbers(true)` is {3, 9, 11}
  // and `numbers(false)` holds the other ten.
  std::vector<int> numbers(bool skipped) const {
    std::vector<int> out;
    for (const auto& s : steps) {
      if (s.skipped == skipped) out.push_back(s.number);
    }
    return out;
  }
  std::vector<StartupStep> steps;
  std::vector<std::string> lines;
};

// Stands in for store.json in memory. Its fields are public so that a test holding the shared
// pointer can seed values before setup and read back what setup wrote.
class MemoryStore : public lib::KeyValueStore {
 public:
  std::optional<nlohmann::json> get(const std::string& key) override {
    auto it = data.find(key);
    // Only an absent key gives nullopt; a key that holds JSON null is found and returned as a
    // value.
    if (it == data.end()) return std::nullopt;
    return *it;
  }
  void set(const std::string& key, nlohmann::json value) override { data[key] = std::move(value); }
  common::Status save() override {
    // Counted before the error is looked at, so a failed save counts too.
    ++saves;
    if (save_error) return common::Err{*save_error};
    return {};
  }
  nlohmann::json data = nlohmann::json::object();
  int saves = 0;
  // While this is set, each `save` fails with its text; values already put in by `set` stay in
  // `data`.
  std::optional<std::string> save_error;
};

// The shell, runtime and recorder are passed to setup by reference and live in the fixture, while
// the App is held by the test body. The App is therefore gone before `TearDown` deletes its files
// and before the runtime is destroyed.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = lib::testing::fresh_test_path("startup_test");
    // Only the path is chosen here; creating the folders is left to setup. The path lies two
    // levels below the root, which lets a test block it with a plain file named `data`.
    data_dir_ = root_ / "data" / "com.quorvane.desktop";
    // Reads `data_dir_` through `this` when setup asks, and so needs the fixture to be alive.
    options_.data_dir = [this] { return common::Result<fs::path>(data_dir_); };
    // The store opener and the migration keep their defaults, so a test that replaces neither
    // works on a real store.json.
    testing::stay_offline(options_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Setup takes its options by value, so `options_` keeps its contents and can be used for another
  // start.
  common::Result<std::unique_ptr<App>> run() { return setup(shell_, runtime_, recorder_, options_); }

  fs::path root_;
  fs::path data_dir_;
  lib::Runtime runtime_{lib::Runtime::Options{1, 1}};
  lib::testing::FakeShellHost shell_;
  Recorder recorder_;
  StartupOptions options_;
};

TEST_F(StartupTest, StepsRunInOrderAndEachServiceExistsOnce) {
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  std::vector<int> expected(13);
  // Fills in 1 to 13, the step numbers in their fixed order.
  for (int i = 0; i < 13; ++i) expected[i] = i + 1;
  EXPECT_EQ(recorder_.numbers(false), expected);
  EXPECT_TRUE(recorder_.numbers(true).empty());
  EXPECT_TRUE(recorder_.lines.empty());
  EXPECT_TRUE(fs::is_directory(data_dir_));
  EXPECT_TRUE(fs::exists(data_dir_ / "history.db"));

  lib::Services& s = (*app)->services();
  EXPECT_TRUE(s.has<lib::AppHandle>());
  EXPECT_TRUE(s.has<commands::history::HistoryDb>());
  EXPECT_TRUE(s.has<commands::history::SessionMetrics>());
  EXPECT_TRUE(s.has<commands::sso::SsoSessionStore>());
  EXPECT_TRUE(s.has<commands::updater::PendingUpdate>());
  EXPECT_TRUE(s.has<lib::VendorConfig>());
  EXPECT_TRUE(s.has<commands::watch::WatchManager>());
  EXPECT_TRUE(s.has<dynamo::DbManager>());
  EXPECT_TRUE(s.has<McpServer>());
  EXPECT_TRUE(s.has<dynamo::http_expose::LocalHttpServers>());
  EXPECT_TRUE(s.has<commands::updater::UpdateChecker>());
  ASSERT_TRUE(s.has<LocalConnectionDetector>());
  EXPECT_TRUE(s.find<LocalConnectionDetector>()->started());
  ASSERT_TRUE(s.has<commands::telemetry::TelemetryManager>());
  // Consent 2 is the undecided state: no settings file exists in this fresh directory.
  EXPECT_EQ(s.find<commands::telemetry::TelemetryManager>()->consent(), 2);
  EXPECT_EQ((*app)->handle().app_data_dir().value(), data_dir_);

  // The dispatcher is ready and hands the settings commands the application handle.
  lib::testing::TestDriver driver((*app)->dispatcher());
  auto r = driver.call("get_settings");
  EXPECT_TRUE(r.ok);
  // Without a settings file the command answers with an empty object, not an error.
  EXPECT_EQ(r.payload, "{}");
  // The payload is JSON text, so the error message carries its own quotation marks.
  EXPECT_EQ(driver.call("nope").payload, R"("command nope not found")");
}

TEST_F(StartupTest, TelemetryConsentComesFromTheSettingsFile) {
  struct Case {
    std::string file;  // empty: no file
    int consent;
  };
  // An explicit true gives 0 and an explicit false gives 1. An absent file, a null, a value of the
  // wrong type and broken JSON all give 2, so a damaged file never counts as a yes or a no.
  const std::vector<Case> cases = {
      {"", 2},
      {R"({"telemetryConsent":true})", 0},
      {R"({"telemetryConsent":false,"theme":"dark"})", 1},
      {R"({"telemetryConsent":null})", 2},
      {R"({"telemetryConsent":"yes"})", 2},  // unreadable: the defaults
      {"{", 2},
  };
  for (const auto& c : cases) {
    // Without this the settings file of the previous case would still be there for the first field
    // of the next one to contend with.
    fs::remove_all(root_);
    if (!c.file.empty()) {
      // The file has to be in place before setup, which reads the consent while it creates the
      // telemetry service.
      fs::create_directories(data_dir_);
      std::ofstream(data_dir_ / "settings.json") << c.file;
    }
    lib::Runtime rt{lib::Runtime::Options{1, 1}};
    Recorder rec;
    auto app = setup(shell_, rt, rec, options_);
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ((*app)->services().find<commands::telemetry::TelemetryManager>()->consent(), c.consent)
        << c.file;
  }
}

TEST_F(StartupTest, AStoreThatCannotBeOpenedSkipsOnlyTheStepsThatNeedIt) {
  bool migrated = false;
  options_.open_store = [](const fs::path&) -> common::Result<std::shared_ptr<lib::KeyValueStore>> {
    return common::Err{std::string("store.json: expected value at line 1 column 1")};
  };
  // Returns counts on purpose: had the migration run, both the flag and a report line would show
  // it.
  options_.migrate = [&](const MigrationInputs&) -> std::optional<MigrationCounts> {
    migrated = true;
    return MigrationCounts{1, 0};
  };
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  // Step 9 counts as skipped although the DbManager is created; only the reopening of saved
  // databases needs the store, as the last check of this test shows.
  EXPECT_EQ(recorder_.numbers(true), (std::vector<int>{3, 9, 11}));
  EXPECT_EQ(recorder_.numbers(false), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 10, 12, 13}));
  EXPECT_FALSE(migrated);
  EXPECT_TRUE(recorder_.lines.empty());
  EXPECT_EQ((*app)->store(), nullptr);
  EXPECT_TRUE((*app)->services().has<dynamo::DbManager>());
}

TEST_F(StartupTest, TheMigrationGetsTheStoreAndItsReportIsWritten) {
  // The test keeps a share of the store, so its contents outlast each App and can be checked after
  // the start-up.
  auto store = std::make_shared<MemoryStore>();
  store->data["connectionContexts"] = {{"p", {{"accessPatterns", nlohmann::json::array()}}}};
  options_.open_store = [store](const fs::path& p) -> common::Result<std::shared_ptr<lib::KeyValueStore>> {
    EXPECT_EQ(p.filename(), "store.json");
    return std::shared_ptr<lib::KeyValueStore>(store);
  };
  MigrationInputs seen;
  // The migration below captures this by reference, so a later reset changes what the same
  // function returns in the next start.
  std::optional<MigrationCounts> report = MigrationCounts{3, 1};
  options_.migrate = [&](const MigrationInputs& in) {
    // Copied out so that the time and the id source can be checked after setup has returned.
    seen = in;
    // Proves that the inputs read the opened store: the seeded key is found, and a key nobody set
    // gives no value.
    EXPECT_TRUE(in.read("connectionContexts").has_value());
    EXPECT_FALSE(in.read("nothingHere").has_value());
    in.write("savedQueries", nlohmann::json{{"x", 1}});
    return report;
  };

  ASSERT_TRUE(run().ok());
  EXPECT_EQ(store->data["savedQueries"], (nlohmann::json{{"x", 1}}));
  // The migration's writes are saved once, together, not one save for each value.
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(recorder_.lines,
            (std::vector<std::string>{"[saved-queries] migrated 3 access pattern(s); kept 1 as legacy"}));
  // The time has to be UTC with exactly three digits of milliseconds and a final Z, for instance
  // 2024-01-02T03:04:05.678Z.
  EXPECT_TRUE(lib::testing::regex_match(seen.now_rfc3339, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))
      << seen.now_rfc3339;
  // The third group must begin with 4 and the fourth with 8, 9, a or b, which are the version and
  // variant marks of a random UUID; hexadecimal letters are lower case.
  const std::string uuid = R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})";
  // Called when the App of that start is already destroyed, so the id source must work without it.
  const std::string a = seen.new_id(), b = seen.new_id();
  EXPECT_TRUE(lib::testing::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);

  // A failed save is reported, and the counts still are.
  store->save_error = "disk full";
  recorder_ = Recorder{};
  fs::remove_all(root_);
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  ASSERT_TRUE(setup(shell_, rt, recorder_, options_).ok());
  // The order is part of the check: the failed save is written first, then the counts.
  EXPECT_EQ(recorder_.lines,
            (std::vector<std::string>{
                "[saved-queries] failed to save migrated access patterns: disk full",
                "[saved-queries] migrated 3 access pattern(s); kept 1 as legacy"}));

  // Nothing to report: nothing saved, nothing written.
  report.reset();
  recorder_ = Recorder{};
  // The count stands at 2 here, since the failed save was counted too. `save_error` is still set,
  // so a stray save in the next start would show up as a diagnostic line as well.
  store->saves = 0;
  fs::remove_all(root_);
  lib::Runtime rt2{lib::Runtime::Options{1, 1}};
  ASSERT_TRUE(setup(shell_, rt2, recorder_, options_).ok());
  EXPECT_EQ(store->saves, 0);
  EXPECT_TRUE(recorder_.lines.empty());
}

TEST_F(StartupTest, AHistoryDatabaseThatCannotBeOpenedStopsStartUp) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder in its place", [](const fs::path& p) { fs::create_directories(p); },
       "Failed to initialize history database: Failed to open history database: unable to open database file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(data_dir_);
    // SQLite cannot open a directory as a database file. Unlike a file with foreign contents,
    // which is moved aside, this ends the start-up.
    c.prepare(data_dir_ / "history.db");
    Recorder rec;
    lib::Runtime rt{lib::Runtime::Options{1, 1}};
    auto app = setup(shell_, rt, rec, options_);
    ASSERT_FALSE(app.ok()) << c.what;
    EXPECT_EQ(app.error(), c.error) << c.what;
    // Steps 1 to 3 are reported as done and step 4 is not among them, which shows that setup
    // stopped at the history database.
    EXPECT_EQ(rec.numbers(false), (std::vector<int>{1, 2, 3})) << c.what;
  }
}

// A file that is missing gives an empty string, so comparing with text that is not empty also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asking takes the notices away: a second call straight after the first gives an empty list. A
// test that needs them more than once has to keep the returned value.
nlohmann::json notices_of(App& app) {
  lib::testing::TestDriver driver(app.dispatcher());
  auto r = driver.call("get_startup_notices");
  EXPECT_TRUE(r.ok) << r.payload;
  return nlohmann::json::parse(r.payload)["notices"];
}

// A history file that is not SQLite no longer stops the program: it is kept under a name
// beside it, a new history begins, and the main window is told once.
TEST_F(StartupTest, AHistoryFileThatIsNotSqliteIsMovedAsideAndTold) {
  fs::create_directories(data_dir_);
  // 4096 bytes without the SQLite file header, so the engine opens the file but then reports that
  // it is not a database.
  const std::string junk(4096, 'x');
  std::ofstream(data_dir_ / "history.db") << junk;
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data_dir_)) {
    // `rfind` with position 0 tests for a prefix. The rest of the name is chosen at run time, so
    // the test looks for the file instead of building its name.
    if (e.path().filename().string().rfind("history.db.unreadable-", 0) == 0) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The old file is moved with its bytes unchanged, so nothing of it is lost to the user.
  EXPECT_EQ(slurp(aside[0]), junk);
  auto notices = notices_of(**app);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "history.db is not a readable SQLite database (file is not a database). It was moved aside to " +
                            aside[0].string() + " and a new operation history begins.");
  EXPECT_EQ(notices_of(**app), nlohmann::json::array());  // told once
  lib::testing::TestDriver driver((*app)->dispatcher());
  // An empty list, not an error, shows that the replacement database has its tables and can be
  // queried.
  EXPECT_EQ(driver.call("get_operation_history").payload, "[]");
}

// store.json and settings.json that cannot be read: the program starts, says which file it
// is, and leaves the file as it was; the first save of settings keeps the old one beside it.
TEST_F(StartupTest, UnreadableStateFilesAreToldAndKept) {
  fs::create_directories(data_dir_);
  // Both texts are JSON that breaks off early, so parsing fails for each file on its own and two
  // notices result.
  const std::string bad_store = "{\"global\": [unfinished";
  const std::string bad_settings = "{\"theme\": 5";
  std::ofstream(data_dir_ / "store.json") << bad_store;
  std::ofstream(data_dir_ / "settings.json") << bad_settings;
  options_.open_store = &lib::open_json_file_store;
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  auto notices = notices_of(**app);
  ASSERT_EQ(notices.size(), 2u) << notices.dump();
  // Only the beginning and one later phrase are compared, which leaves the parser's own wording in
  // the parentheses free to change.
  EXPECT_EQ(notices[0].get<std::string>().rfind("store.json cannot be read (", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].get<std::string>().find("It is kept as it is"), std::string::npos);
  EXPECT_EQ(notices[1].get<std::string>().rfind("settings.json cannot be read (Failed to parse settings: ", 0), 0u)
      << notices[1];

  lib::testing::TestDriver driver((*app)->dispatcher());
  // A command that needs the store fails and writes nothing.
  auto set = driver.call("set_store_value", R"({"key":"k","value":1})");
  EXPECT_FALSE(set.ok);
  // The failed command must leave the damaged file byte for byte as it was, so that the user can
  // still repair it by hand.
  EXPECT_EQ(slurp(data_dir_ / "store.json"), bad_store);
  EXPECT_EQ(slurp(data_dir_ / "settings.json"), bad_settings);

  auto saved = driver.call("save_settings", R"({"settings":{"theme":"dark"}})");
  ASSERT_TRUE(saved.ok) << saved.payload;
  // The new settings replace the old ones outright; nothing of the damaged text is merged in.
  EXPECT_EQ(driver.call("get_settings").payload, R"({"theme":"dark"})");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(data_dir_)) {
    // Saving is the moment the damaged settings file would be overwritten, so that is when it is
    // set aside under this prefix.
    if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), bad_settings);
}

// Under the usual umask 022 every file and folder the program keeps for the user is the
// user's alone, a leftover temporary file of a wider mode included.
TEST_F(StartupTest, EveryStateFileIsOwnerOnly) {
  // With mask 022 a file created without a mode of its own gets 0666 & ~022 = 0644 and a folder
  // 0755. The 0600 and 0700 expected below can therefore not come from the mask.
  mode_t old_mask = ::umask(022);
  fs::create_directories(data_dir_);
  // The folder exists beforehand with 0755, so setup has to narrow it and not merely create new
  // folders correctly.
  fs::permissions(data_dir_, fs::perms(0755));
  {
    std::ofstream(data_dir_ / "store.json.tmp") << "left over";
    // Set explicitly, because the mask would have cut the mode of the new file to 0644. If saving
    // reused this file as it is, store.json would inherit 0666.
    fs::permissions(data_dir_ / "store.json.tmp", fs::perms(0666));
  }
  options_.open_store = &lib::open_json_file_store;
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  lib::testing::TestDriver driver((*app)->dispatcher());
  // These three commands bring settings.json, store.json and the local database into being, so
  // they have to come before the modes are read.
  ASSERT_TRUE(driver.call("save_settings", R"({"settings":{"theme":"dark"}})").ok);
  ASSERT_TRUE(driver.call("set_store_value", R"({"key":"k","value":1})").ok);
  auto created = driver.call("create_local_db", R"({"name":"mine","init":{"kind":"empty"}})");
  ASSERT_TRUE(created.ok) << created.payload;
  const std::string db = nlohmann::json::parse(created.payload)["path"];

  struct Case {
    fs::path path;
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {data_dir_, 0700},
      {data_dir_ / "localdbs", 0700},
      {data_dir_ / "store.json", 0600},
      {data_dir_ / "settings.json", 0600},
      {data_dir_ / "history.db", 0600},
      {data_dir_ / "telemetry_install_id", 0600},
      {db, 0600},
      {db + "-wal", 0600},
      {db + "-shm", 0600},
  };
  // The App must still be alive here: the `-wal` and `-shm` files of a SQLite database in WAL mode
  // normally vanish when its last connection closes.
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
    // The mask 0777 drops the file type bits, so folders and files can be compared with plain
    // permission values.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
  ::umask(old_mask);
}

// A saved local database whose file is gone is not made anew at start: the reopening fails
// naming the file, the window is told, and the record stays.
TEST_F(StartupTest, ASavedDatabaseWithoutItsFileIsToldAndKept) {
  fs::create_directories(data_dir_ / "localdbs");
  const std::string id(32, 'a');
  // The file is looked for under the record's id. The record's own `path` is only "x", and the
  // expected message still names this file.
  const fs::path file = data_dir_ / "localdbs" / (id + ".sqlite");
  const std::string store = R"({"localDatabases":[{"id":")" + id +
                            R"(","name":"orders","path":"x","mode":"native","httpPort":null,"startOnBoot":true}]})";
  std::ofstream(data_dir_ / "store.json") << store;
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  const std::string missing = "Database file " + file.string() + " is missing";
  // Searched for rather than compared with the whole list, so other diagnostic lines do not
  // disturb the test.
  EXPECT_NE(std::find(recorder_.lines.begin(), recorder_.lines.end(),
                      "[local-db] failed to reopen 'orders' (" + id + "): " + missing),
            recorder_.lines.end());
  auto notices = notices_of(**app);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0], "The local database 'orders' could not be opened: " + missing);
  // SQLite by default creates a missing file on opening, which would put an empty database in
  // place of the lost one.
  EXPECT_FALSE(fs::exists(file));
  // Compared as parsed JSON, so a rewrite that only changes spacing or key order would pass, while
  // a lost or altered record would not.
  EXPECT_EQ(nlohmann::json::parse(slurp(data_dir_ / "store.json")), nlohmann::json::parse(store));
}

TEST_F(StartupTest, NoDataDirectoryStopsStartUp) {
  options_.data_dir = [] {
    return common::Result<fs::path>(common::Err{std::string("unknown path")});
  };
  auto app = run();
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "Failed to get app data dir: unknown path");

  fs::create_directories(root_);
  // With a regular file named `data` in the path, creating the folder below it fails with ENOTDIR,
  // which is error 20 on Linux.
  std::ofstream(root_ / "data") << "a file where the folder goes";
  options_.data_dir = [this] { return common::Result<fs::path>(data_dir_); };
  recorder_ = Recorder{};
  app = run();
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "Failed to create app data dir: Not a directory (os error 20)");
  // Step 1 does not need the directory and is done before it; step 2 failed and is not reported.
  EXPECT_EQ(recorder_.numbers(false), (std::vector<int>{1}));
}

TEST_F(StartupTest, MainWindowCloseAndExitStopTheirServices) {
  auto app = run();
  ASSERT_TRUE(app.ok());
  shell_.set_windows({"main", "editor", "table_orders"});
  close_with_main_window(**app);
  EXPECT_FALSE((*app)->services().find<commands::telemetry::TelemetryManager>()->active());
  // `main` is missing from the list because it is the window already closing; the hook closes only
  // the others.
  EXPECT_EQ(shell_.closed_windows(), (std::vector<std::string>{"editor", "table_orders"}));

  on_exit(**app);
  EXPECT_TRUE((*app)->services().find<dynamo::http_expose::LocalHttpServers>()->active_ports().empty());
  EXPECT_FALSE((*app)->services().find<McpServer>()->running());
}

// The update loop's first check comes at once; crash records of an earlier run reach the
// collector once the main window closes, and their folder is emptied.
TEST_F(StartupTest, FirstUpdateCheckAndPendingCrashesAtStartUp) {
  auto env = aws::testing::clean_aws_env();
  // A TELEMETRY_ENDPOINT set outside the test must not lead the records away from the stub server.
  env.set("TELEMETRY_ENDPOINT", std::nullopt);
  // One stub answers both the update check and the telemetry; 204 with an empty body serves for
  // either.
  aws::testing::StubServer vendor([](const aws::testing::RecordedRequest&) {
    return aws::testing::StubReply{204, ""};
  });
  aws::testing::ScratchDir keys;
  commands::testing::MinisignKey key(keys.path());
  // These three settings undo what `stay_offline` did in `SetUp`, so the updater and telemetry
  // really send requests.
  options_.vendor.base_address = vendor.url();
  options_.vendor.update_pubkey = key.setting();
  options_.vendor.telemetry_key = "bG9vcGJhY2stdGVzdC1pbmdlc3Rpb24ta2V5LTAwMA==";

  fs::create_directories(data_dir_ / lib::kCrashFolder);
  lib::write_crash_record(data_dir_, "panic", "src/app/startup.cc:7");
  // Neither of these two files holds a usable record. They must be cleared from the folder like
  // the good one, yet produce nothing at the collector, hence the count of 1 below.
  std::ofstream(data_dir_ / lib::kCrashFolder / "junk.json") << "{not json";
  std::ofstream(data_dir_ / lib::kCrashFolder / "empty.json") << "";
  // Without this consent the crash record would not be sent.
  std::ofstream(data_dir_ / "settings.json") << R"({"telemetryConsent":true})";

  ::testing::internal::CaptureStderr();
  auto app = run();
  ASSERT_TRUE(app.ok()) << app.error();
  // The folder is already empty when setup returns, before anything is known to have been
  // delivered.
  EXPECT_TRUE(fs::is_empty(data_dir_ / lib::kCrashFolder));
  // The check runs beside the test, so its request may arrive after setup has returned; the test
  // waits for it instead of looking once.
  bool asked = commands::testing::eventually([&] {
    for (const auto& r : vendor.requests()) {
      if (r.target == "/update/linux-x86_64/1.3.0") return true;
    }
    return false;
  });
  EXPECT_TRUE(asked);
  shell_.set_windows({"main"});
  // Closing shuts telemetry down, which sends what is still queued. The requests are therefore
  // searched for crash records only after this call.
  close_with_main_window(**app);
  ::testing::internal::GetCapturedStderr();

  std::vector<nlohmann::json> crashes;
  for (const auto& r : vendor.requests()) {
    if (r.target != "/v1/logs") continue;
    auto body = nlohmann::json::parse(r.body);
    for (const auto& rec : body["resourceLogs"][0]["scopeLogs"][0]["logRecords"]) crashes.push_back(rec);
  }
  ASSERT_EQ(crashes.size(), 1u);
  nlohmann::json attrs = nlohmann::json::object();
  // Turns the list of key and value pairs into one object, so the comparison ignores their order
  // but fails on an extra or missing attribute.
  for (const auto& a : crashes[0]["attributes"]) attrs[a["key"].get<std::string>()] = a["value"]["stringValue"];
  EXPECT_EQ(attrs, (nlohmann::json{{"category", "crash"},
                                    {"action", "native_crash"},
                                    {"error_category", "panic"},
                                    {"location", "src/app/startup.cc:7"}}));
}

// Locations in crash records never name the folder the program was built in.
TEST(CrashLocationTest, SourcePathsAreRelativeToTheSourceTree) {
  // `__FILE__` holds the path as the compiler was given it, so this checks the build settings: an
  // absolute path would put the build folder into crash records.
  EXPECT_EQ(std::string(__FILE__), "src/app/startup_test.cc");
}

}  // namespace
}  // namespace quorvane::app
