/*
 * Reads connection policies, contexts and saved queries from the app's store, and resolves a
 * source id into a service an assistant may use. Each reader opens the store for itself, so
 * separate reads may see different moments of it. Resolution runs in a fixed order: the policy
 * must expose the source before its context is read or a service is requested.
 */
#include "src/mcp/state.h"

#include <memory>
#include <utility>

#include "src/dynamo/db_manager.h"
#include "src/dynamo/resolve.h"
#include "src/dynamo/saved_query_store.h"
#include "src/lib/store_file.h"

namespace quorvane::mcp::state {

namespace {

using common::json::Value;

constexpr std::string_view kStoreFailed = "store: {}";

// The store of "store.json", opened anew for every read; the text names the failure, which
// every reader drops and treats as an empty store.
common::Result<std::shared_ptr<lib::KvStore>> store_of(const lib::AppHandle& app) {
  auto store = lib::get_store(app);
  if (!store) return common::Err{dynamo::fill(kStoreFailed, {store.error()})};
  return store;
}

std::optional<Value> stored(const lib::AppHandle& app, std::string_view key) {
  auto store = store_of(app);
  // A store that can't be opened looks the same to callers as a key that isn't there.
  if (!store) return std::nullopt;
  return (*store)->get(std::string(key));
}

}  // namespace

std::optional<Value> McpAppState::policies() const {
  return stored(app_, dynamo::connection_policy::kConnectionPoliciesKey);
}

dynamo::connection_policy::ConnectionPolicy McpAppState::policy(const std::string& connection_id) const {
  return dynamo::connection_policy::policy_from_store(policies(), connection_id);
}

dynamo::context_store::ConnectionContext McpAppState::context(const std::string& connection_id) const {
  return dynamo::context_store::context_from_store(stored(app_, dynamo::context_store::kConnectionContextsKey),
                                                   connection_id);
}

std::map<std::string, std::vector<dynamo::saved_query::SavedQuery>> McpAppState::saved_queries(
    const std::string& source_id) const {
  auto store = store_of(app_);
  if (!store) return {};
  // Only the source's own "savedQueries" is copied out of the store, not every profile.
  std::optional<Value> saved;
  (*store)->read(std::string(lib::kProfilesKey), [&](const Value* profiles) {
    // Each level is checked to be an object before it is searched. A missing or wrongly shaped
    // level leaves `saved` unset, and the caller gets an empty map.
    if (profiles == nullptr || !profiles->is_object()) return;
    auto profile = profiles->find(source_id);
    if (profile == profiles->end() || !profile->is_object()) return;
    auto member = profile->find(lib::kSavedQueriesKey);
    // Copied because the value is parsed after the read callback has returned.
    if (member != profile->end() && member->is_object()) saved = *member;
  });
  if (!saved) return {};
  return dynamo::saved_query_store::saved_queries_by_table_member(*saved);
}

boost::asio::awaitable<common::Result<ResolvedSource>> resolve_source(McpAppState state, std::string source_id,
                                                                      aws::client::ClientOptions client_options) {
  // Read once: the exposure check, the assistant's access and the policy in the result all come
  // from this one value, even if the store changes during the wait below.
  auto policy = state.policy(source_id);
  if (!policy.mcp_exposed) co_return common::Err{dynamo::fill(kSourceNotExposed, {source_id})};
  auto context = state.context(source_id);
  dynamo::AssistantPolicy assistant{source_id, policy.mcp_exposed, policy.access};

  // The state is a copy kept in this frame, so the registry it holds outlives the resolution.
  if (!state.dbs()) co_return common::Err{std::string(kNoDbManager)};
  // The manager is dereferenced here, hence the check just above.
  auto resolving = dynamo::resolve_service_with_manager(state.app().runtime(), std::move(assistant), *state.dbs(),
                                                          source_id, std::move(client_options));
  auto service = co_await std::move(resolving);
  if (!service) co_return common::Err{std::move(service).error()};
  // The id is moved only now, since the earlier steps and the exposure error still need it.
  co_return ResolvedSource{std::move(source_id), std::move(context), std::move(*service), policy};
}

}  // namespace quorvane::mcp::state
