// The table listing and description commands, served through one table-information cache
// per command table (created when the commands are registered):
//
//   list_tables {profile?}                         -> [name], every page of the listing
//   describe_table {tableName, profile?, force?}   -> TableInfo, cached while fresh
//   batch_describe_tables {tableNames, profile?}   -> null once every stale entry was read,
//                                                     at most five reads at once
//   clear_table_cache {profile?}                   -> null (that profile's entries, or all)
//   set_cache_ttl {minutes}                        -> null (0 counts as 1, above 30 as 30)
//   get_table_cache_stats {profile?}               -> [{tableName, ageSeconds, approxBytes}]
//
// None of them records history. describe_table writes one "[describe_table]" line to
// standard output; a table batch_describe_tables cannot read costs one "[batch_prefetch]"
// line and nothing else.
//
// Thread safety: the commands run as tasks on the runtime; the cache has its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/commands/call_context.h"
#include "src/commands/table_cache/table_cache.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::tables {

using table_cache::TableCache;
using table_cache::TableInfo;

inline constexpr std::string_view kDescribeLine = "[describe_table] table={} cached={} duration={}ms";
inline constexpr std::string_view kBatchPrefetchFailed = "[batch_prefetch] failed table={} error={}";
// Reads of one batch_describe_tables call in flight at once.
inline constexpr std::size_t kPrefetchConcurrency = 5;

template <class T>
using Task = boost::asio::awaitable<common::Result<T>>;

Task<std::vector<std::string>> list_tables(const CallContext& ctx, std::optional<std::string> profile);

// From the cache while fresh unless `force`; otherwise read from the source and stored.
Task<TableInfo> describe_table(const CallContext& ctx, TableCache& cache, std::string table_name,
                               std::optional<std::string> profile, bool force);

// Reads every table whose entry is missing or stale into the cache; never fails.
boost::asio::awaitable<void> batch_describe_tables(const CallContext& ctx, TableCache& cache,
                                                   std::vector<std::string> table_names,
                                                   std::optional<std::string> profile);

// Registers the six commands around one new cache.
void register_commands(lib::CommandTable& table);
// The same around a given cache (tests steer its clock).
void register_commands(lib::CommandTable& table, std::shared_ptr<TableCache> cache);

}  // namespace quorvane::commands::tables
