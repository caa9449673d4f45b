// Start-up: the setup steps that create the shared services in their fixed order, the
// start-up task, and what happens when the main window closes and when the program exits.
//
//   Runtime runtime;
//   auto app = setup(shell, runtime, observer, {});   // fatal failures give their message
//   Dispatcher& commands = app.value()->dispatcher();
//   ...event loop...
//   on_exit(*app.value());
//   runtime.stop();                                    // before the App goes away
//
// The steps, each creating its service once for the life of the process:
//   1 title-bar overlay   2 app data dir (fatal)   3 store.json + access-pattern migration
//   4 HistoryDb (fatal)   5 SessionMetrics   6 SsoSessionStore   7 PendingUpdate, UpdateChecker
//   8 WatchManager   9 DbManager + reopening saved local databases   10 McpServer,
//   LocalHttpServers   11 the start-up task   12 telemetry and the crash hook
//   13 LocalConnectionDetector
// A store that cannot be opened skips only the steps that need it (3, the reopening in 9,
// and 11); failures of optional parts are written to standard error and setup goes on.
//
// Thread safety: `setup`, `close_with_main_window` and `on_exit` run on the event-loop
// thread; the observer is called on that thread too.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "src/commands/access_pattern_migration/access_pattern_migration.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/key_value_store.h"
#include "src/lib/kv_store.h"
#include "src/lib/services.h"
#include "src/lib/shell_host.h"
#include "src/lib/vendor_config.h"

// Declared only: start-up hands these services around by shared handle; their headers
// (the engine, the wire and tool servers, the detector) stay with startup.cc.
namespace quorvane::lib {
class Runtime;
}
namespace quorvane::dynamo {
class DbManager;
}
namespace quorvane::dynamo::http_expose {
class LocalHttpServers;
}
namespace quorvane::local_connections::detector {
class LocalConnectionDetector;
}
namespace quorvane::mcp::server {
class McpServer;
}

namespace quorvane::app {

using McpServer = mcp::server::McpServer;

using local_connections::detector::LocalConnectionDetector;
using commands::access_pattern_migration::MigrationCounts;
using commands::access_pattern_migration::MigrationInputs;

struct StartupStep {
  int number = 0;
  std::string name;
  bool skipped = false;
  bool operator==(const StartupStep&) const = default;
};

// Sees setup as it happens; tests record it, the program only needs the diagnostics.
class StartupObserver {
 public:
  virtual ~StartupObserver() = default;
  virtual void on_step(const StartupStep& step) {}
  // One diagnostic line (without its line end); the program writes it to standard error.
  virtual void diagnostic(std::string_view line);
};

struct StartupOptions {
  lib::DataDirResolver data_dir = [] { return lib::app_data_dir(); };
  lib::StoreOpener open_store = &lib::open_json_file_store;
  std::function<std::optional<MigrationCounts>(const MigrationInputs&)> migrate =
      &commands::access_pattern_migration::apply_startup_migration;
  // Off in tests that must not change the process's signal handlers.
  bool install_crash_hook = true;
  // The vendor's services as built; tests give loopback addresses and keys of their own.
  lib::VendorConfig vendor = lib::vendor_config_from_build();
};

// What setup leaves behind: the managed services, the application handle and the command
// dispatcher, alive until the process ends.
class App {
 public:
  App(lib::ShellHost& shell, lib::Runtime& runtime, lib::DataDirResolver data_dir);

  lib::Services& services() { return services_; }
  lib::AppHandle& handle() { return *handle_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::shared_ptr<lib::KeyValueStore> store() const { return store_; }
  lib::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  friend common::Result<std::unique_ptr<App>> setup(lib::ShellHost&, lib::Runtime&, StartupObserver&,
                                                    StartupOptions);
  lib::Services services_;
  std::shared_ptr<lib::AppHandle> handle_;
  std::filesystem::path data_dir_;
  std::shared_ptr<lib::KeyValueStore> store_;
  std::unique_ptr<lib::Dispatcher> dispatcher_;
};

// Runs the setup steps in order. Fatal failures (no data directory, a history database that
// cannot be opened) give the message start-up stops with.
common::Result<std::unique_ptr<App>> setup(lib::ShellHost& shell, lib::Runtime& runtime,
                                           StartupObserver& observer, StartupOptions options);

// The start-up task (step 11): local databases marked to start on boot, then the tool
// server when it is set to start at launch.
// The task shares ownership of everything it touches, so it may outlive the `App`.
struct BootServices {
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<lib::KeyValueStore> store;
  std::shared_ptr<dynamo::DbManager> dbs;
  std::shared_ptr<dynamo::http_expose::LocalHttpServers> servers;
  std::shared_ptr<McpServer> mcp;
  // store.json's shared handle as the commands see it (the tool server's settings live there).
  std::shared_ptr<lib::KvStore> state_store;
};
boost::asio::awaitable<void> boot_autostart_task(BootServices services);

// The window-event hook for the window labelled `main` closing: telemetry is shut down and
// every other window is closed with it.
void close_with_main_window(App& app);

// The run-event hook at exit: every local HTTP server stops, then the tool server.
void on_exit(App& app);

// Texts of start-up.
std::string history_init_failed_text(std::string_view cause);

}  // namespace quorvane::app
