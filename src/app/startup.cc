#include "src/app/startup.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "common/ids/uuid.h"
#include "common/json/writer.h"
#include "common/time/rfc3339.h"

#include "src/app/register_all.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
#include "src/commands/local_db/local_db.h"
#include "src/commands/mcp/mcp_commands.h"
#include "src/commands/settings/settings.h"
#include "src/commands/sso/session_store.h"
#include "src/commands/telemetry/telemetry.h"
#include "src/commands/updater/update_commands.h"
#include "src/commands/watch/records.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/dynamo/service.h"
#include "src/lib/crash_hook.h"
#include "src/lib/file_io.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"
#include "src/lib/startup_notices.h"
#include "src/lib/store_file.h"
#include "src/local_connections/detector.h"
#include "src/mcp/server.h"

namespace quorvane::app {

namespace {

using dynamo::DbManager;
using dynamo::http_expose::LocalHttpServers;
namespace local_db = commands::local_db;

constexpr const char* kHistoryFileName = "history.db";

constexpr const char* kNoDataDir = "Failed to get app data dir: ";
constexpr const char* kCreateDataDirFailed = "Failed to create app data dir: ";
constexpr const char* kHistoryInitFailed = "Failed to initialize history database: ";
constexpr const char* kMigrationSaveFailed =
    "[saved-queries] failed to save migrated access patterns: ";
constexpr std::string_view kMigrated = "[saved-queries] migrated {} access pattern(s); kept {} as legacy";
constexpr std::string_view kReopenFailed = "[local-db] failed to reopen '{}' ({}): {}";
constexpr const char* kBindFailedEvent = "sandbox-http-bind-failed";
constexpr const char* kTelemetryOsType = "macos";
constexpr const char* kMainWindow = "main";
// Told once in the main window after start.
constexpr std::string_view kStoreUnreadableNotice =
    "store.json cannot be read ({}). It is kept as it is; saved connections, local databases and "
    "other saved state cannot be loaded or changed until it is mended or removed.";
constexpr std::string_view kSettingsUnreadableNotice =
    "settings.json cannot be read ({}). It is kept as it is; the next save of settings keeps it "
    "beside the new file, under a name that begins with settings.json.unreadable-.";
constexpr std::string_view kHistoryMovedNotice =
    "history.db is not a readable SQLite database ({}). It was moved aside to {} and a new "
    "operation history begins.";
constexpr std::string_view kReopenFailedNotice = "The local database '{}' could not be opened: {}";

using dynamo::fill;

template <class T>
T& put_service(lib::Services& services, std::shared_ptr<T> s) {
  T& ref = *s;
  services.put(std::move(s));
  return ref;
}

}  // namespace

void StartupObserver::diagnostic(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string history_init_failed_text(std::string_view cause) {
  return kHistoryInitFailed + std::string(cause);
}

App::App(lib::ShellHost& shell, lib::Runtime& runtime, lib::DataDirResolver data_dir)
    : handle_(std::make_shared<lib::AppHandle>(shell, runtime, services_, std::move(data_dir))) {}

common::Result<std::unique_ptr<App>> setup(lib::ShellHost& shell, lib::Runtime& runtime,
                                           StartupObserver& observer, StartupOptions options) {
  auto app = std::make_unique<App>(shell, runtime, options.data_dir);
  lib::Services& services = app->services_;
  services.put(app->handle_);
  lib::StartupNotices& notices = put_service(services, std::make_shared<lib::StartupNotices>());
  auto step = [&](int n, std::string_view name, bool skipped = false) {
    observer.on_step(StartupStep{n, std::string(name), skipped});
  };

  // (1) The overlay title bar's window buttons (inset 12 x 16 points) are the shell's own;
  // the Linux title bar has nothing to move.
  step(1, "title-bar overlay");

  // (2) The application data directory; without it nothing else can be kept.
  {
    auto dir = options.data_dir();
    if (!dir) return common::Err{kNoDataDir + dir.error()};
    // Owner-only: everything the program keeps for the user lives below it.
    if (auto made = lib::ensure_private_dir(dir->native()); !made) {
      return common::Err{kCreateDataDirFailed + lib::os_error_text(made.error())};
    }
    app->data_dir_ = *dir;
  }
  const std::filesystem::path& data_dir = app->data_dir_;
  step(2, "app data dir");

  // (3) The key-value store and the migration of older access-pattern records.
  auto opened_store = options.open_store(data_dir / lib::kStoreFileName);
  if (auto& store = opened_store) {
    app->store_ = *store;
    lib::KeyValueStore& kv = *app->store_;
    MigrationInputs in;
    in.read = [&kv](const std::string& key) { return kv.get(key); };
    in.write = [&kv](const std::string& key, nlohmann::json value) {
      kv.set(key, std::move(value));
    };
    in.now_rfc3339 = common::time::now_rfc3339_millis();
    in.new_id = &common::ids::new_v4_text;
    if (auto counts = options.migrate(in)) {
      if (auto saved = kv.save(); !saved) {
        observer.diagnostic(kMigrationSaveFailed + saved.error());
      }
      observer.diagnostic(fill(kMigrated, {std::to_string(counts->converted), std::to_string(counts->legacy)}));
    }
    step(3, lib::kStoreFileName);
  } else {
    // The file stays untouched: every later opener fails on it too, so nothing overwrites it.
    notices.add(fill(kStoreUnreadableNotice, {opened_store.error()}));
    step(3, lib::kStoreFileName, /*skipped=*/true);
  }

  // (4) The operation history; the program is unusable without it.
  {
    auto db = commands::history::HistoryDb::open_recovering(data_dir / kHistoryFileName,
                                                            std::chrono::system_clock::now());
    if (!db) return common::Err{history_init_failed_text(db.error())};
    if (db->moved_aside) {
      notices.add(fill(kHistoryMovedNotice, {db->moved_aside->cause, db->moved_aside->moved_to.native()}));
    }
    services.put(std::move(db->db));
  }
  step(4, "HistoryDb");

  put_service(services, std::make_shared<commands::history::SessionMetrics>());
  step(5, "SessionMetrics");
  put_service(services, std::make_shared<commands::sso::SsoSessionStore>());
  step(6, "SsoSessionStore");

  // (7) The update services: the checker's poll loop starts here and nowhere else. The
  // vendor configuration they read is registered with them.
  const lib::VendorConfig& vendor = put_service(services, std::make_shared<lib::VendorConfig>(options.vendor));
  auto pending = std::make_shared<commands::updater::PendingUpdate>();
  services.put(pending);
  {
    auto checker = std::make_shared<commands::updater::UpdateChecker>();
    checker->start(*app->handle_, vendor, std::move(pending));
    services.put(std::move(checker));
  }
  step(7, "PendingUpdate, UpdateChecker");

  put_service(services, commands::watch::WatchManager::create());
  step(8, "WatchManager");

  // (9) The registry of local databases, then every saved one whose mode is not "off" is
  // opened again, in stored order; a failure is reported and the next one is tried.
  DbManager& dbs = put_service(services, std::make_shared<DbManager>());
  if (app->store_) {
    // Files come from the ids alone; a stored "path" is never opened.
    const std::filesystem::path dbs_dir = data_dir / local_db::kLocalDbsFolder;
    for (const auto& rec : local_db::records_from_store(app->store_->get(std::string(lib::kLocalDatabasesKey)))) {
      if (rec.mode == local_db::SandboxMode::Off) continue;
      if (auto opened = dbs.open(rec.id, local_db::db_file(dbs_dir, rec.id)); !opened) {
        observer.diagnostic(fill(kReopenFailed, {rec.name, rec.id, opened.error()}));
        notices.add(fill(kReopenFailedNotice, {rec.name, opened.error()}));
      }
    }
    step(9, "DbManager");
  } else {
    step(9, "DbManager", /*skipped=*/true);
  }

  put_service(services, std::make_shared<McpServer>());
  put_service(services, std::make_shared<LocalHttpServers>(runtime.executor(), runtime.blocking_executor()));
  step(10, "McpServer, LocalHttpServers");

  // (11) The start-up task; it reads the store, so it has nothing to do without one.
  if (app->store_) {
    auto state_store = lib::get_store(*app->handle_);
    BootServices boot{app->handle_, app->store_, services.shared<DbManager>(),
                      services.shared<LocalHttpServers>(), services.shared<McpServer>(),
                      state_store ? *state_store : nullptr};
    runtime.spawn([boot = std::move(boot)] { return boot_autostart_task(boot); });
    step(11, "start-up task");
  } else {
    step(11, "start-up task", /*skipped=*/true);
  }

  // (12) Telemetry with the stored consent, the crash records of earlier runs, the hook.
  {
    std::uint8_t consent = 2;
    auto s = commands::settings::read_settings(data_dir / commands::settings::kSettingsFileName);
    if (s && s->telemetry_consent) consent = *s->telemetry_consent ? 0 : 1;
    if (!s) notices.add(fill(kSettingsUnreadableNotice, {s.error()}));
    auto telemetry = commands::telemetry::TelemetryManager::with_policy(
        data_dir, consent, lib::kAppVersion, kTelemetryOsType, options.vendor);
    commands::telemetry::flush_pending_crashes(data_dir, *telemetry);
    if (options.install_crash_hook) lib::install_crash_hook(data_dir);
    services.put(std::move(telemetry));
  }
  step(12, "TelemetryManager");

  // (13) The local server detector, started at once.
  {
    auto detector = std::make_shared<LocalConnectionDetector>();
    detector->start(*app->handle_, services.shared<LocalHttpServers>());
    services.put(std::move(detector));
  }
  step(13, "LocalConnectionDetector");

  // The dispatcher exists before anything can call a command; every handler is bound to
  // the services above, so one that is missing is a start-up fault.
  {
    lib::CommandTable table;
    if (auto registered = register_all(table, services); !registered) {
      return common::Err{registered.error()};
    }
    app->dispatcher_ = std::make_unique<lib::Dispatcher>(std::move(table), runtime);
  }

  return app;
}

boost::asio::awaitable<void> boot_autostart_task(BootServices s) {
  if (s.dbs && s.servers && s.store && s.app) {
    auto dir = s.app->app_data_dir();
    for (const auto& rec : local_db::records_from_store(s.store->get(std::string(lib::kLocalDatabasesKey)))) {
      if (!rec.start_on_boot || rec.mode == local_db::SandboxMode::Off || !dir) continue;
      auto guard = co_await s.dbs->lock_changes(rec.id);
      auto db = s.dbs->get(rec.id);
      if (!db) {
        auto file = local_db::db_file(*dir / local_db::kLocalDbsFolder, rec.id);
        auto open_job = s.app->runtime().run_blocking([&] { return s.dbs->open(rec.id, file); });
        auto opened = co_await std::move(open_job);
        if (!opened) continue;  // it stays closed; the user can open it later
        db = *opened;
      }
      if (rec.mode == local_db::SandboxMode::Http && rec.http_port) {
        auto start_task = s.servers->start(local_db::handle_of(rec.id), db, *rec.http_port);
        auto started = co_await std::move(start_task);
        if (!started) {
          nlohmann::json payload = {{"name", rec.name}, {"port", *rec.http_port}};
          s.app->emit(kBindFailedEvent, common::json::to_string(payload));
        }
      }
    }
  }
  if (s.mcp && s.state_store) {
    auto mcp_boot = commands::mcp::start_at_boot(s.app, s.mcp, s.state_store, s.dbs);
    co_await std::move(mcp_boot);
  }
  co_return;
}

void close_with_main_window(App& app) {
  if (auto* telemetry = app.services().find<commands::telemetry::TelemetryManager>()) {
    telemetry->shutdown();
  }
  lib::ShellHost& shell = app.handle().shell();
  for (const std::string& label : shell.window_labels()) {
    if (label != kMainWindow) shell.close_window(label);
  }
}

void on_exit(App& app) {
  if (auto* servers = app.services().find<LocalHttpServers>()) servers->stop_all();
  if (auto* mcp = app.services().find<McpServer>()) mcp->stop_now();
}

}  // namespace quorvane::app
