// What every command on a data source needs besides its arguments, reading or writing: the
// runtime, the registry of open local databases (to resolve "localdb:" profiles), and the
// history services to record into. Built once per call from the invocation's managed
// services; tests build one directly.
//
//   auto ctx = QV_TRY(CallContext::from(inv, /*records=*/true));
//   auto svc = co_await ctx.resolve(profile);
//   ctx.record({...});
//   write_stdout_line("[scan] ...");
//
// Thread safety: a value holding pointers to process-wide services, which outlive the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/aws/client_options.h"

// Declared only: the context carries pointers to these services, and every data-source
// command's header includes this one; the command's .cc includes what it calls.
namespace quorvane::lib {
class AppHandle;
class Invocation;
class Runtime;
}  // namespace quorvane::lib
namespace quorvane::dynamo {
class DbManager;
class DynamoService;
}  // namespace quorvane::dynamo
namespace quorvane::commands::history {
class HistoryDb;
class SessionMetrics;
struct RecordedOperation;
}  // namespace quorvane::commands::history

namespace quorvane::commands {

struct CallContext {
  lib::Runtime* runtime = nullptr;
  const dynamo::DbManager* db_manager = nullptr;
  // Null for the commands that record nothing (listing and description).
  history::HistoryDb* history = nullptr;
  history::SessionMetrics* metrics = nullptr;
  const lib::AppHandle* app = nullptr;
  aws::client::ClientOptions client_options{};

  // The managed services of the call; `records` asks for the history services too.
  static common::Result<CallContext> from(const lib::Invocation& inv, bool records);

  // The data source of `profile`, without an assistant policy.
  boost::asio::awaitable<common::Result<dynamo::DynamoService>> resolve(
      std::optional<std::string> profile) const;

  // One history entry, the totals and "history-updated" (nothing without the services).
  void record(const history::RecordedOperation& op) const;
};

// Writes one diagnostic line to standard output, whole, and flushes it.
void write_stdout_line(std::string_view line);

// Milliseconds since `start` on the steady clock.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start);

}  // namespace quorvane::commands
