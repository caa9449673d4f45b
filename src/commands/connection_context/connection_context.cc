/*
 * Reads and writes per-connection records kept under one shared member of store.json, and converts
 * OneTable documents without storing them. Each handler checks its arguments before it touches the
 * store, and the first failure ends the call with its error. Handlers are registered through a
 * wrapper that runs them on the blocking pool, since they do file work.
 */
#include "src/commands/connection_context/connection_context.h"

#include <mutex>
#include <utility>

#include "src/commands/storage/command_support.h"
#include "src/dynamo/context_store.h"
#include "src/dynamo/onetable.h"
#include "src/lib/store_file.h"

namespace quorvane::commands::connection_context {

namespace {

using common::json::Value;
using dynamo::context_store::ConnectionContext;

constexpr std::string_view kSaveStoreFailed = "Failed to save store: ";

// Built once and then shared, because the store calls take the key as a std::string.
const std::string& contexts_key() {
  static const std::string key(dynamo::context_store::kConnectionContextsKey);
  return key;
}

// get_connection_context {connection}
lib::CommandResult get_connection_context(const lib::Invocation& inv) {
  auto connection = QV_TRY(inv.arg<std::string>("connection"));
  const lib::AppHandle* app = QV_TRY(storage::app_of(inv));
  auto store = QV_TRY(lib::get_store(*app));
  // The lookup also receives connections that have no record and answers those with a default
  // context.
  auto context = dynamo::context_store::context_from_store(store->get(contexts_key()), connection);
  return common::json::to_ordered_value(context);
}

// set_connection_context {connection, context}
lib::CommandResult set_connection_context(const lib::Invocation& inv) {
  auto connection = QV_TRY(inv.arg<std::string>("connection"));
  auto context = QV_TRY(inv.arg<ConnectionContext>("context"));
  const lib::AppHandle* app = QV_TRY(storage::app_of(inv));
  // The whole member is read, changed and saved: without the lock, overlapping calls for
  // different connections would each save what they read and drop the other's record.
  std::lock_guard lock(storage::PROFILE_STATE_LOCK);
  auto store = QV_TRY(lib::get_store(*app));
  // Changes the store in memory first; if the save below fails, later reads in this run still see
  // the new context.
  store->set(contexts_key(), dynamo::context_store::upsert_context(store->get(contexts_key()), connection, context));
  if (auto saved = store->save(); !saved) return common::Err{save_store_failed_text(saved.error())};
  return storage::null_reply();
}

// import_onetable_schema {schema}: any JSON value, null included, is the document.
lib::CommandResult import_onetable_schema(const lib::Invocation& inv) {
  // Takes the value unconverted, so a null or an array reaches the parser and gets its error
  // message instead of an argument error.
  Value schema = QV_TRY(storage::any_arg(inv, "schema"));
  auto model = QV_TRY(dynamo::onetable::parse_onetable(schema));
  return common::json::to_ordered_value(model);
}

}  // namespace

std::string save_store_failed_text(std::string_view cause) {
  return std::string(kSaveStoreFailed) + std::string(cause);
}

void register_commands(lib::CommandTable& table) {
  auto add = [&table](const char* name, storage::BlockingCommand body) {
    table.add_async(name, storage::on_blocking_pool(std::move(body)));
  };
  add("get_connection_context", &get_connection_context);
  add("set_connection_context", &set_connection_context);
  add("import_onetable_schema", &import_onetable_schema);
}

}  // namespace quorvane::commands::connection_context
