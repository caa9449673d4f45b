/*
 * Implements the table commands: each handler reads its arguments from the invocation, and those
 * that reach a data source build a CallContext and resolve the profile to a service. Descriptions
 * go through one shared TableCache, which a describe consults first and fills after a successful
 * read, while listings go to the service each time. The batch command only warms that cache, with
 * a few coroutines pulling names from a shared index. Failures of single calls return as errors,
 * whereas batch failures become lines on standard output.
 */
#include "src/commands/tables/tables.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/dynamo/service.h"

namespace quorvane::commands::tables {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Stores and answers a description read from the source.
common::Result<TableInfo> read_into_cache(TableCache& cache, const std::optional<std::string>& profile,
                                          const std::string& table, const common::json::Value& reply) {
  // A reply without a table description returns its error here, before the put, so failures are
  // never cached.
  auto info = QV_TRY(table_cache::table_info_from_description(table, reply));
  // The key is the name asked for, not the one in the reply, so the same request finds the entry
  // next time. info is copied because it is also the answer.
  cache.put(profile, table, info);
  return info;
}

}  // namespace

Task<std::vector<std::string>> list_tables(const CallContext& ctx, std::optional<std::string> profile) {
  auto resolve_task = ctx.resolve(std::move(profile));
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};
  auto task = svc->list_tables();
  co_return co_await std::move(task);
}

Task<TableInfo> describe_table(const CallContext& ctx, TableCache& cache, std::string table_name,
                               std::optional<std::string> profile, bool force) {
  // Taken before the cache lookup, so the logged duration covers the lookup, the profile
  // resolution and the read.
  const auto started = Clock::now();
  if (!force) {
    // A hit returns before the profile is resolved, so it needs no service at all.
    if (auto cached = cache.get_fresh(profile, table_name)) {
      write_stdout_line(dynamo::fill(
          kDescribeLine, {table_name, "true", std::to_string(millis_since(started))}));
      co_return std::move(*cached);
    }
  }
  // The profile is passed on without a move because it is needed again as the cache key after the
  // read.
  auto resolve_task = ctx.resolve(profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};
  auto task = svc->describe_table_raw(table_name);
  auto reply = co_await std::move(task);
  if (!reply) co_return common::Err{reply.error()};
  // Runs for forced reads too, so a forced describe replaces the entry and restarts its age for
  // later callers.
  auto info = read_into_cache(cache, profile, table_name, *reply);
  if (!info) co_return common::Err{info.error()};
  write_stdout_line(dynamo::fill(
      kDescribeLine, {table_name, "false", std::to_string(millis_since(started))}));
  co_return std::move(*info);
}

boost::asio::awaitable<void> batch_describe_tables(const CallContext& ctx, TableCache& cache,
                                                   std::vector<std::string> table_names,
                                                   std::optional<std::string> profile) {
  std::vector<std::string> stale;
  for (auto& name : table_names) {
    // Keeps the first mention of each name that needs a read: with nothing cached, {A, B, A} gives
    // {A, B}. Moving the name out is fine because the duplicate check looks only at stale and the
    // current name.
    if (!cache.get_fresh(profile, name) &&
        std::find(stale.begin(), stale.end(), name) == stale.end()) {
      stale.push_back(std::move(name));
    }
  }
  // With nothing to read, the profile is not even resolved, so a bad profile goes unnoticed here.
  if (stale.empty()) co_return;

  auto fail = [](const std::string& table, const std::string& error) {
    write_stdout_line(dynamo::fill(kBatchPrefetchFailed, {table, error}));
  };
  auto resolve_task = ctx.resolve(profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) {
    // One failed resolution is reported once per table, so the log names each table that was not
    // read.
    for (const auto& t : stale) fail(t, svc.error());
    co_return;
  }

  // A fixed set of workers takes the tables one after another, so no more than
  // kPrefetchConcurrency reads are ever in flight; each worker reports its end once.
  const std::size_t workers = std::min(kPrefetchConcurrency, stale.size());
  auto executor = co_await asio::this_coro::executor;
  // The capacity equals the number of workers and each sends once, so try_send finds room even
  // before the receiving loop below has started.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> finished(executor, workers);
  std::atomic<std::size_t> next{0};
  const dynamo::DynamoService& service = *svc;
  for (std::size_t w = 0; w < workers; ++w) {
    // The worker captures this coroutine's locals by reference, among them stale, next and
    // service. They stay valid only because the loop at the end waits for the workers before the
    // frame goes away.
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          // The atomic increment hands each index to exactly one worker, also when they run on
          // different threads. Each worker ends on its first index past the end, so twelve tables
          // and five workers leave next at 17.
          for (std::size_t i = next++; i < stale.size(); i = next++) {
            const std::string& table = stale[i];
            auto task = service.describe_table_raw(table);
            auto reply = co_await std::move(task);
            if (!reply) {
              fail(table, reply.error());
              // The loop's own step takes the next index, so a failed table costs only itself and
              // the worker carries on.
              continue;
            }
            if (auto info = read_into_cache(cache, profile, table, *reply); !info) fail(table, info.error());
          }
          finished.try_send(boost::system::error_code{});
        },
        asio::detached);
  }
  // Receives one message per worker, in whatever order they finish; leaving sooner would destroy
  // locals still in use.
  for (std::size_t w = 0; w < workers; ++w) {
    co_await finished.async_receive(asio::use_awaitable);
  }
}

void register_commands(lib::CommandTable& table) {
  register_commands(table, std::make_shared<TableCache>());
}

// The handlers that need the cache capture the shared pointer by value, so they all work on one
// cache and keep it alive. A stored handler must itself outlive its running calls, because the
// coroutine reads its captures through the closure.
void register_commands(lib::CommandTable& table, std::shared_ptr<TableCache> cache) {
  table.add_async("list_tables", [](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    // Two layers: the result is an error when the argument cannot be read, and the optional inside
    // it is empty when the argument was left out.
    auto profile = inv.opt<std::string>("profile");
    if (!profile) co_return common::Err{profile.error()};
    auto ctx = CallContext::from(inv, false);
    if (!ctx) co_return common::Err{ctx.error()};
    auto names = co_await list_tables(*ctx, std::move(*profile));
    if (!names) co_return common::Err{names.error()};
    co_return lib::ReplyJson(*names);
  });

  table.add_async("describe_table", [cache](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto name = inv.arg<std::string>("tableName");
    if (!name) co_return common::Err{name.error()};
    auto profile = inv.opt<std::string>("profile");
    if (!profile) co_return common::Err{profile.error()};
    auto force = inv.opt<bool>("force");
    if (!force) co_return common::Err{force.error()};
    auto ctx = CallContext::from(inv, false);
    if (!ctx) co_return common::Err{ctx.error()};
    // A missing force counts as false, so a plain call may be answered from the cache.
    auto info = co_await describe_table(*ctx, *cache, std::move(*name), std::move(*profile),
                                        force->value_or(false));
    if (!info) co_return common::Err{info.error()};
    co_return info->to_value();
  });

  table.add_async("batch_describe_tables",
                  [cache](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
                    auto names = inv.arg<std::vector<std::string>>("tableNames");
                    if (!names) co_return common::Err{names.error()};
                    auto profile = inv.opt<std::string>("profile");
                    if (!profile) co_return common::Err{profile.error()};
                    auto ctx = CallContext::from(inv, false);
                    if (!ctx) co_return common::Err{ctx.error()};
                    co_await batch_describe_tables(*ctx, *cache, std::move(*names), std::move(*profile));
                    // Answers null even when some tables could not be read; those show up only as
                    // log lines.
                    co_return lib::ReplyJson(nullptr);
                  });

  table.add_async("clear_table_cache", [cache](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto profile = inv.opt<std::string>("profile");
    if (!profile) co_return common::Err{profile.error()};
    // Leaving the profile out clears every entry, those of named profiles included. This differs
    // from get_table_cache_stats, where it selects only entries cached without a profile.
    if (*profile) {
      cache->clear_profile(**profile);
    } else {
      cache->clear_all();
    }
    co_return lib::ReplyJson(nullptr);
  });

  table.add_async("set_cache_ttl", [cache](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    // Reading the argument as unsigned rejects a negative number here, before the clamping in
    // set_ttl_minutes could see it.
    auto minutes = inv.arg<std::uint64_t>("minutes");
    if (!minutes) co_return common::Err{minutes.error()};
    cache->set_ttl_minutes(*minutes);
    co_return lib::ReplyJson(nullptr);
  });

  table.add_async("get_table_cache_stats",
                  [cache](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
                    auto profile = inv.opt<std::string>("profile");
                    if (!profile) co_return common::Err{profile.error()};
                    lib::ReplyJson out = lib::ReplyJson::array();
                    for (const auto& s : cache->stats(*profile)) out.push_back(s.to_value());
                    co_return out;
                  });
}

}  // namespace quorvane::commands::tables
