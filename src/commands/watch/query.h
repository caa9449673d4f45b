// The watch query step: one page of the watch's key-condition query against its data
// source, never following a LastEvaluatedKey. `start_watch`, `get_watch_initial_assessment`
// and every poll run it.
//
//   auto task = execute_watch_query(rt, limit, dbs, profile, table, replay);
//   auto r = co_await std::move(task);   // items, capacity, duration, more-results flag
//
// The item limit is the watch limit, else the replay parameters' `limit`. A local database
// reports capacity 0 whatever the engine says; a cloud or "local:" source sends one Query
// with ReturnConsumedCapacity TOTAL and reports the total (0 when none). A cloud failure
// reads "Failed to query table '{}': {}" in guidance form, an index query's too.
//
// Thread safety: a coroutine on the runtime; it keeps nothing between calls. The database
// registry and the runtime must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/aws/client_options.h"
#include "src/commands/watch/records.h"

namespace quorvane::lib {
class Runtime;
}
namespace quorvane::dynamo {
class DbManager;
}

namespace quorvane::commands::watch {

inline constexpr std::string_view kMissingKeyCondition = "Missing key condition expression";
inline constexpr std::string_view kWatchQueryFailed = "Failed to query table '{}': {}";

struct WatchQueryResult {
  std::vector<Value> items;       // plain JSON objects, in the order returned
  double consumed_rcu = 0;        // 0 when the source reports none
  std::uint64_t duration_ms = 0;  // steady clock, from just before the request
  bool has_more = false;          // a LastEvaluatedKey came back
};

boost::asio::awaitable<common::Result<WatchQueryResult>> execute_watch_query(
    lib::Runtime& runtime, std::optional<std::int32_t> watch_limit, const dynamo::DbManager& db_manager,
    std::optional<std::string> profile, std::string table_name, ReplayParams replay,
    aws::client::ClientOptions client_options = {});

}  // namespace quorvane::commands::watch
