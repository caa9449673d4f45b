// The assistant tool server's view of the application (`McpAppState`): the tool-server
// settings, the connection policies and contexts and the saved queries, each read from the
// store at the moment it is asked for. It holds no cache, so what the user changes in the
// window is what the next tool call sees. Copies share the one application handle.
//
// Thread safety: a state may be copied and read from any thread; every read goes through the
// store's own lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "src/dynamo/connection_policy.h"
#include "src/dynamo/context_store.h"
#include "src/dynamo/saved_query.h"
#include "src/lib/app_handle.h"
#include "src/mcp/config.h"

namespace quorvane::mcp::state {

class McpAppState {
 public:
  explicit McpAppState(lib::AppHandle app) : app_(std::move(app)) {}

  const lib::AppHandle& app() const { return app_; }

  // The stored "mcpServer" settings; every optional member absent when the store can't be
  // opened.
  config::McpServerConfig mcp_config() const;

  // The stored "connectionPolicies" object, or nothing when the store can't be read.
  std::optional<common::json::Value> policies() const;
  // One connection's policy; the all-off policy when none is stored or it can't be read.
  dynamo::connection_policy::ConnectionPolicy policy(const std::string& connection_id) const;
  // One connection's assistant context; the empty context when none is stored.
  dynamo::context_store::ConnectionContext context(const std::string& connection_id) const;
  // The source's saved queries by table name, each table's list in stored order.
  std::map<std::string, std::vector<dynamo::saved_query::SavedQuery>> saved_queries(
      const std::string& source_id) const;

 private:
  lib::AppHandle app_;
};

}  // namespace quorvane::mcp::state
