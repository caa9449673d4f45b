// The assistant tool server's commands; each answers the server's McpStatus:
//
//   enable_mcp_server {}                        stores enabled (a token made once) and starts
//   disable_mcp_server {}                       stores disabled and stops
//   get_mcp_status {}                           reads only
//   set_mcp_limits {maxItems?, maxBytes?}       stores both limits (0 refused)
//   set_mcp_port {port}                         stores the port (0 refused); a running server
//                                               restarts on it
//   set_mcp_start_at_boot {enabled}             stores startMcpAtBoot
//
// Every read-change-save of "mcpServer", and the server action that follows it, runs under
// the server's config lock, shared with the start-up task, so overlapping commands never
// lose a change.
//
// Thread safety: the commands run as tasks on the runtime.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/lib/dispatcher.h"
#include "src/lib/kv_store.h"
#include "src/mcp/config.h"
#include "src/mcp/server.h"

namespace quorvane::commands::mcp {

inline constexpr std::string_view kMaxItemsZero = "maxItems must be greater than 0";
inline constexpr std::string_view kMaxBytesZero = "maxBytes must be greater than 0";
inline constexpr std::string_view kPortOutOfRange = "Port must be between 1 and 65535";

// The stored settings with their token taken from where it rests (so an earlier version's
// token moves into the token file with the next save, and never overwrites one there).
quorvane::mcp::config::McpServerConfig read_config(lib::KvStore& store);

// The status for a record: its limits and port or their defaults.
quorvane::mcp::server::McpStatus status_for(const quorvane::mcp::server::McpServer& server,
                                            const quorvane::mcp::config::McpServerConfig& config);

// The start-up task's part: when the stored settings ask for a start at launch, starts the
// server with the stored token (or a new one) on the stored port or 48100 and, once started,
// saves the settings as enabled with that token. A failed start is dropped.
// `store` is store.json's shared handle; the start-up takes it before its task runs, since the
// task may outlive the services the handle would reach it through.
boost::asio::awaitable<void> start_at_boot(std::shared_ptr<lib::AppHandle> app,
                                           std::shared_ptr<quorvane::mcp::server::McpServer> server,
                                           std::shared_ptr<lib::KvStore> store,
                                           std::shared_ptr<const dynamo::DbManager> dbs);
boost::asio::awaitable<void> start_at_boot(std::shared_ptr<lib::AppHandle> app,
                                           std::shared_ptr<quorvane::mcp::server::McpServer> server,
                                           std::shared_ptr<const dynamo::DbManager> dbs);

// `dbs` reaches the tool server's tasks, which may run after a command has answered.
void register_commands(lib::CommandTable& table, quorvane::mcp::server::McpServer& server, lib::AppHandle& app,
                       std::shared_ptr<const dynamo::DbManager> dbs);

}  // namespace quorvane::commands::mcp
