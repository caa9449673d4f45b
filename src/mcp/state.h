// The assistant tool server's view of the application (`McpAppState`): the tool-server
// settings, the connection policies and contexts and the saved queries, each read from the
// store at the moment it is asked for. It holds no cache, so what the user changes in the
// window is what the next tool call sees. Copies share the one application handle.
//
// `resolve_source` turns a source id from an assistant into the source's policy, context and
// a data-source service that carries the assistant policy, so the service's guard checks
// every later read and write again. It sends no request to the data source.
//
//   auto source = co_await mcp::state::resolve_source(state, args.source);
//   if (!source) co_return common::Err{RpcError{kInvalidParams, source.error()}};
//
// Thread safety: a state may be copied and read from any thread; every read goes through the
// store's own lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/aws/client_options.h"
#include "src/dynamo/connection_policy.h"
#include "src/dynamo/context_store.h"
#include "src/dynamo/saved_query.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/mcp/config.h"

namespace quorvane::dynamo {
class DbManager;
}  // namespace quorvane::dynamo

namespace quorvane::mcp::state {

class McpAppState {
 public:
  // `dbs` is the registry of open local databases ("localdb:" sources); a state without one
  // resolves such sources to kNoDbManager.
  McpAppState(lib::AppHandle app, std::shared_ptr<const dynamo::DbManager> dbs)
      : app_(std::move(app)), dbs_(std::move(dbs)) {}

  const lib::AppHandle& app() const { return app_; }
  const std::shared_ptr<const dynamo::DbManager>& dbs() const { return dbs_; }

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
  std::shared_ptr<const dynamo::DbManager> dbs_;
};

inline constexpr std::string_view kSourceNotExposed = "Source '{}' is not exposed to the AI.";
// The local database registry is registered at start-up before the tool server can start;
// without it the program is broken, which a resolution reports rather than crashing.
inline constexpr std::string_view kNoDbManager = "the local database registry is not available";

// One tool call's resolved source.
struct ResolvedSource {
  std::string source;  // the id as given
  dynamo::context_store::ConnectionContext context;
  dynamo::DynamoService service;  // carries the assistant policy of `policy`
  dynamo::connection_policy::ConnectionPolicy policy;
};

// The source's policy (it must be exposed: kSourceNotExposed otherwise, also when none is
// stored), its context, and the service: the open local database of a "localdb:" id
// ("No local database with id '{}'"), else a new cloud client for the id as a profile string
// (the guidance form of "Failed to initialize AWS client with profile '{}': {}"). The id is
// used exactly as given. `client_options` steer the cloud client (tests).
boost::asio::awaitable<common::Result<ResolvedSource>> resolve_source(
    McpAppState state, std::string source_id, aws::client::ClientOptions client_options = {});

}  // namespace quorvane::mcp::state
