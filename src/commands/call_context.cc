/*
 * Collects the services a data-source command needs, resolves its profile to a DynamoDB service
 * and records what it did. The context only borrows pointers, and the history ones stay null
 * unless asked for, which turns record into a no-op.
 */
#include "src/commands/call_context.h"

#include <cstdio>

#include "src/commands/history/history_db.h"
#include "src/commands/history/recorder.h"
#include "src/commands/history/session_metrics.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/resolve.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands {

namespace {

// Narrows the registry to const, so commands can look up open databases through it but not call
// its modifying methods.
common::Result<const dynamo::DbManager*> db_manager_of(const lib::Invocation& inv) {
  dynamo::DbManager* registry = QV_TRY(inv.service<dynamo::DbManager>());
  return static_cast<const dynamo::DbManager*>(registry);
}

}  // namespace

common::Result<CallContext> CallContext::from(const lib::Invocation& inv, bool records) {
  CallContext ctx;
  ctx.runtime = &inv.runtime();
  ctx.db_manager = QV_TRY(db_manager_of(inv));
  if (records) {
    ctx.history = QV_TRY(inv.service<history::HistoryDb>());
    ctx.metrics = QV_TRY(inv.service<history::SessionMetrics>());
    ctx.app = QV_TRY(inv.service<lib::AppHandle>());
  }
  return ctx;
}

boost::asio::awaitable<common::Result<dynamo::DynamoService>> CallContext::resolve(
    std::optional<std::string> profile) const {
  // The coroutine reads the members through this, so the context must stay alive until the await
  // finishes.
  auto task = dynamo::resolve_service_with_manager(*runtime, std::nullopt, *db_manager, std::move(profile),
                                           client_options);
  co_return co_await std::move(task);
}

void CallContext::record(const history::RecordedOperation& op) const {
  // Recording needs all three services; with one missing, nothing is written.
  if (!history || !metrics || !app) return;
  history::record_operation(*history, *metrics, *app, op);
}

void write_stdout_line(std::string_view line) {
  // The newline joins the text before a single fwrite, so concurrent lines do not mix.
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

// Fractions are cut off: 1.9 ms gives 1.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace quorvane::commands
