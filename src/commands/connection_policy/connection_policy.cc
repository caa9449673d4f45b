/*
 * Two asynchronous commands read and replace one connection's entry in a store member that holds
 * the policies of all connections. Each handler first resolves the app and decodes its arguments,
 * and the first error ends the call before any store work is queued. The rest runs on the blocking
 * pool through `load_policy` or `store_policy`, and the awaited result becomes the reply.
 */
#include "src/commands/connection_policy/connection_policy.h"

#include <mutex>
#include <optional>

#include "src/commands/storage/state_store.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::connection_policy {

namespace {

namespace asio = boost::asio;
namespace cp = dynamo::connection_policy;
using Task = asio::awaitable<lib::CommandResult>;

// Built on first use; C++ makes that initialisation thread-safe, which matters because pool
// threads call this.
const std::string& policies_key() {
  static const std::string key(cp::kConnectionPoliciesKey);
  return key;
}

Task get_connection_policy(lib::Invocation inv) {
  auto app = inv.service<lib::AppHandle>();
  if (!app) co_return common::Err{app.error()};
  auto connection = inv.arg<std::string>("connection");
  if (!connection) co_return common::Err{connection.error()};
  const lib::AppHandle* handle = *app;
  // `connection` is captured by reference, so it must stay in this coroutine's frame until the
  // awaited job has finished.
  auto job = inv.runtime().run_blocking([handle, &connection] { return load_policy(*handle, *connection); });
  auto policy = co_await std::move(job);
  if (!policy) co_return common::Err{policy.error()};
  // The record's own member order: kind, mcpExposed, access, exposeAllTables.
  co_return common::json::to_ordered_value(*policy);
}

Task set_connection_policy(lib::Invocation inv) {
  auto app = inv.service<lib::AppHandle>();
  if (!app) co_return common::Err{app.error()};
  auto connection = inv.arg<std::string>("connection");
  if (!connection) co_return common::Err{connection.error()};
  auto policy = inv.arg<cp::ConnectionPolicy>("policy");
  if (!policy) co_return common::Err{policy.error()};
  const lib::AppHandle* handle = *app;
  auto job = inv.runtime().run_blocking(
      [handle, &connection, &policy] { return store_policy(*handle, *connection, *policy); });
  auto stored = co_await std::move(job);
  if (!stored) co_return common::Err{stored.error()};
  co_return lib::ReplyJson(nullptr);
}

}  // namespace

// The whole stored value goes to `policy_from_store`, which picks the connection's entry; a
// connection without one gets the default policy, not an error.
common::Result<cp::ConnectionPolicy> load_policy(const lib::AppHandle& app, const std::string& connection) {
  auto store = storage::get_store(app);
  if (!store) return common::Err{store.error()};
  return cp::policy_from_store((*store)->get(policies_key()), connection);
}

common::Status store_policy(const lib::AppHandle& app, const std::string& connection,
                            const cp::ConnectionPolicy& policy) {
  // From the read until after the save: a set running at the same time would otherwise
  // write back a value without this member.
  std::lock_guard lock(storage::PROFILE_STATE_LOCK);
  auto store = storage::get_store(app);
  if (!store) return common::Err{store.error()};
  lib::KvStore& kv = **store;
  // `upsert_policy` receives the current value and returns its replacement, so the other
  // connections' entries are carried over: setting "prod" beside "localdb:x" leaves both.
  kv.set(policies_key(), cp::upsert_policy(kv.get(policies_key()), connection, policy));
  // The new value is already set when saving fails and is not rolled back, so a later
  // `load_policy` returns it despite the error.
  if (auto saved = kv.save(); !saved) return common::Err{dynamo::fill(kSaveStoreFailed, {saved.error()})};
  return {};
}

void register_commands(lib::CommandTable& table) {
  table.add_async("get_connection_policy", &get_connection_policy);
  table.add_async("set_connection_policy", &set_connection_policy);
}

}  // namespace quorvane::commands::connection_policy
