/*
 * Carries out the tool server's commands by turning each request into a Change, which says what to
 * edit in the stored settings and what to do to the server, and handing it to run. Handlers check
 * their arguments before calling run, so a refused request neither takes the lock nor writes
 * anything. run saves the edited record before it touches the server, while start_at_boot saves
 * only after the server has started. Both take the server's config lock before reading the record.
 */
#include "src/commands/mcp/mcp_commands.h"

#include "src/lib/app_handle.h"
#include "src/lib/store_file.h"

namespace quorvane::commands::mcp {

namespace {

namespace asio = boost::asio;
namespace config = quorvane::mcp::config;
using quorvane::mcp::server::McpServer;
using quorvane::mcp::state::McpAppState;
using config::McpServerConfig;
using Task = asio::awaitable<lib::CommandResult>;

enum class Action { None, Start, Stop, Restart };

// What a command does to the record before it is saved; nothing saved for get_mcp_status.
struct Change {
  bool save = true;
  Action action = Action::None;
  // May be empty, which run checks for. It edits the copy that run has just read under the lock,
  // so it should set only the fields its command owns and leave the rest as read.
  std::function<void(McpServerConfig&)> apply;
};

// The assistant server, the application whose store keeps its record and the registry of
// local databases the server's tools reach, bound when the commands are registered.
struct Target {
  // server and app are plain pointers and must outlive every command task; only dbs is kept alive
  // by the target itself.
  McpServer* server = nullptr;
  lib::AppHandle* app = nullptr;
  std::shared_ptr<const dynamo::DbManager> dbs;
};

lib::CommandResult reply(const McpServer& server, const McpServerConfig& cfg) {
  return common::json::to_ordered_value(status_for(server, cfg));
}

// Gives the record a token when it has none, so the server never starts without one.
common::Status ensure_token(McpServerConfig& cfg) {
  // An existing token is kept, so clients that already hold it still match after a stop and a new
  // start.
  if (!cfg.token.empty()) return {};
  auto token = config::generate_token();
  if (!token) return common::Err{token.error()};
  cfg.token = std::move(*token);
  return {};
}

// The frame every command shares: lock, open the store, read the record with its token,
// change and save it, act on the server, answer the status.
Task run(Target target, Change change) {
  McpServer* server = target.server;
  lib::AppHandle* app = target.app;

  // Taken before the store is read. A read made earlier could be stale by the time the lock is
  // granted, and saving it would undo another command's change.
  auto locking = server->config_lock().lock();
  auto held = co_await std::move(locking);
  auto store = lib::get_store(*app);
  if (!store) co_return common::Err{store.error()};
  McpServerConfig cfg = read_config(**store);
  if (change.apply) change.apply(cfg);
  // The token is made before the save below, so the token that is stored is the same one the
  // server is started with.
  if (change.action == Action::Start) {
    if (auto made = ensure_token(cfg); !made) co_return common::Err{made.error()};
  }
  // Saving comes before the server action, so a later failure to stop or start returns an error
  // but leaves the new settings stored. A port that turns out to be taken is still the configured
  // port afterwards.
  if (change.save) {
    if (auto saved = config::save_config(**store, cfg); !saved) co_return common::Err{saved.error()};
  }
  switch (change.action) {
    case Action::None:
      break;
    case Action::Stop: {
      auto stopping = server->stop();
      auto stopped = co_await std::move(stopping);
      if (!stopped) co_return common::Err{stopped.error()};
      break;
    }
    case Action::Restart:
    case Action::Start: {
      if (change.action == Action::Restart) {
        // A stopped server stays stopped: the new port is already saved and takes effect at the
        // next start.
        if (!server->running()) break;
        // The old listener must be gone before the new start, since the port may be unchanged. If
        // the start then fails, the server remains stopped.
        auto stopping = server->stop();
        auto stopped = co_await std::move(stopping);
        if (!stopped) co_return common::Err{stopped.error()};
        // Only Start made a token before the save above, so a restart that finds none makes one
        // here and has to save a second time.
        if (cfg.token.empty()) {
          if (auto made = ensure_token(cfg); !made) co_return common::Err{made.error()};
          if (auto saved = config::save_config(**store, cfg); !saved) co_return common::Err{saved.error()};
        }
      }
      auto starting = server->start(McpAppState(*app, target.dbs), cfg.token, cfg.port_or_default());
      auto started = co_await std::move(starting);
      if (!started) co_return common::Err{started.error()};
      break;
    }
  }
  co_return reply(*server, cfg);
}

Task enable_mcp_server(Target target, lib::Invocation inv) {
  Change c{true, Action::Start, [](McpServerConfig& cfg) { cfg.enabled = true; }};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

Task disable_mcp_server(Target target, lib::Invocation inv) {
  Change c{true, Action::Stop, [](McpServerConfig& cfg) { cfg.enabled = false; }};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

Task get_mcp_status(Target target, lib::Invocation inv) {
  // With no edit, save or action, run only reads and replies, but it still waits for the lock and
  // so reports the state after any command in progress.
  Change c{false, Action::None, nullptr};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

Task set_mcp_limits(Target target, lib::Invocation inv) {
  auto max_items = inv.opt<std::uint64_t>("maxItems");
  if (!max_items) co_return common::Err{max_items.error()};
  auto max_bytes = inv.opt<std::uint64_t>("maxBytes");
  if (!max_bytes) co_return common::Err{max_bytes.error()};
  // An omitted or null limit is an empty optional, which never equals 0, so it passes both checks.
  // When both are 0, the maxItems message is the one returned.
  if (*max_items == std::uint64_t{0}) co_return common::Err{std::string(kMaxItemsZero)};
  if (*max_bytes == std::uint64_t{0}) co_return common::Err{std::string(kMaxBytesZero)};
  // Both fields are overwritten, so a limit left out goes back to its default: {"maxBytes":1000}
  // also clears an earlier maxItems.
  Change c{true, Action::None, [items = *max_items, bytes = *max_bytes](McpServerConfig& cfg) {
             cfg.max_items = items;
             cfg.max_bytes = bytes;
           }};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

Task set_mcp_port(Target target, lib::Invocation inv) {
  // Reading the argument as 16 bits already rejects 70000 or a negative number; 0 fits the type
  // and needs the check below.
  auto port = inv.arg<std::uint16_t>("port");
  if (!port) co_return common::Err{port.error()};
  if (*port == 0) co_return common::Err{std::string(kPortOutOfRange)};
  Change c{true, Action::Restart, [p = *port](McpServerConfig& cfg) { cfg.port = p; }};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

Task set_mcp_start_at_boot(Target target, lib::Invocation inv) {
  auto enabled = inv.arg<bool>("enabled");
  if (!enabled) co_return common::Err{enabled.error()};
  Change c{true, Action::None, [on = *enabled](McpServerConfig& cfg) { cfg.start_mcp_at_boot = on; }};
  auto body = run(target, std::move(c));
  co_return co_await std::move(body);
}

}  // namespace

McpServerConfig read_config(lib::KvStore& store) {
  McpServerConfig cfg = config::config_from_store(store.get(std::string(config::kStoreKey)));
  cfg.token = config::stored_token(cfg, store.path().parent_path());
  return cfg;
}

quorvane::mcp::server::McpStatus status_for(const McpServer& server, const McpServerConfig& cfg) {
  // The limits and configured port come from the record, while the running state comes from the
  // server, so the configured port can differ from the one in use.
  return server.status_with_limits(cfg.max_items_or_default(), cfg.max_bytes_or_default(), cfg.port_or_default(),
                                   cfg.start_mcp_at_boot);
}

asio::awaitable<void> start_at_boot(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<McpServer> server,
                                    std::shared_ptr<lib::KvStore> store,
                                    std::shared_ptr<const dynamo::DbManager> dbs) {
  if (!app || !server || !store) co_return;
  auto locking = server->config_lock().lock();
  auto held = co_await std::move(locking);
  McpServerConfig cfg = read_config(*store);
  // Decided by startMcpAtBoot alone; a record that merely says enabled does not start the server.
  if (!cfg.start_mcp_at_boot) co_return;
  if (auto made = ensure_token(cfg); !made) co_return;
  auto starting = server->start(McpAppState(*app, std::move(dbs)), cfg.token, cfg.port_or_default());
  auto started = co_await std::move(starting);
  if (!started) co_return;
  // Set only once the server is up, so a failed start leaves the stored record as it was.
  cfg.enabled = true;
  (void)config::save_config(*store, cfg);
}

asio::awaitable<void> start_at_boot(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<McpServer> server,
                                    std::shared_ptr<const dynamo::DbManager> dbs) {
  if (!app) co_return;
  auto store = lib::get_store(*app);
  if (!store) co_return;
  auto boot = start_at_boot(std::move(app), std::move(server), std::move(store).value(), std::move(dbs));
  co_await std::move(boot);
}

void register_commands(lib::CommandTable& table, McpServer& server, lib::AppHandle& app,
                       std::shared_ptr<const dynamo::DbManager> dbs) {
  // bind_front copies the target into each command, so every registered command shares ownership
  // of dbs.
  const Target target{&server, &app, std::move(dbs)};
  table.add_async("enable_mcp_server", std::bind_front(&enable_mcp_server, target));
  table.add_async("disable_mcp_server", std::bind_front(&disable_mcp_server, target));
  table.add_async("get_mcp_status", std::bind_front(&get_mcp_status, target));
  table.add_async("set_mcp_limits", std::bind_front(&set_mcp_limits, target));
  table.add_async("set_mcp_port", std::bind_front(&set_mcp_port, target));
  table.add_async("set_mcp_start_at_boot", std::bind_front(&set_mcp_start_at_boot, target));
}

}  // namespace quorvane::commands::mcp
