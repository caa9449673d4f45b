// The history and capacity commands. All five run to completion on the event-loop thread;
// none of them emits "history-updated".
//
//   get_operation_history {profile?, tableName?, search?, limit?, offset?}
//                                          -> [OperationHistoryEntry], newest first
//   delete_history_entry {id}              -> null
//   clear_operation_history {profile?}     -> null (that profile's rows, or all)
//   get_capacity_stats {profile?, tableName?} -> CapacityStats
//   clear_session_metrics {profile?}       -> null
//
// The handlers take their argument record and the services; `register_history_commands`
// binds them to the services it is given and reads the records from the command's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::history {

struct GetOperationHistoryArgs {
  std::optional<std::string> profile;
  std::optional<std::string> table_name;
  std::optional<std::string> search;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;

  static constexpr std::string_view json_name = "GetOperationHistoryArgs";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("profile", &GetOperationHistoryArgs::profile),
                           field("tableName", &GetOperationHistoryArgs::table_name),
                           field("search", &GetOperationHistoryArgs::search),
                           field("limit", &GetOperationHistoryArgs::limit),
                           field("offset", &GetOperationHistoryArgs::offset));
  }
};

struct DeleteHistoryEntryArgs {
  std::string id;

  static constexpr std::string_view json_name = "DeleteHistoryEntryArgs";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("id", &DeleteHistoryEntryArgs::id));
  }
};

// clear_operation_history and clear_session_metrics.
struct ProfileArgs {
  std::optional<std::string> profile;

  static constexpr std::string_view json_name = "ProfileArgs";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("profile", &ProfileArgs::profile));
  }
};

struct GetCapacityStatsArgs {
  std::optional<std::string> profile;
  std::optional<std::string> table_name;

  static constexpr std::string_view json_name = "GetCapacityStatsArgs";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("profile", &GetCapacityStatsArgs::profile),
                           field("tableName", &GetCapacityStatsArgs::table_name));
  }
};

common::Result<common::json::OrderedValue> get_operation_history(HistoryDb& db,
                                                          const GetOperationHistoryArgs& args);
common::Result<common::json::OrderedValue> delete_history_entry(HistoryDb& db,
                                                         const DeleteHistoryEntryArgs& args);
common::Result<common::json::OrderedValue> clear_operation_history(HistoryDb& db,
                                                            const ProfileArgs& args);
common::json::OrderedValue get_capacity_stats(SessionMetrics& metrics, const GetCapacityStatsArgs& args);
common::json::OrderedValue clear_session_metrics(SessionMetrics& metrics, const ProfileArgs& args);

// Reads a declared argument record member by member through the invocation, so each key
// fails with the dispatcher's "invalid args `{}` for command `{}`: {}" text.
template <common::json::Record T>
common::Result<T> read_args(const lib::Invocation& inv) {
  T out{};
  common::Status st;
  common::json::detail::for_each_indexed(T::json_fields(), [&](auto, const auto& f) {
    if (!st) return;
    using M = typename std::decay_t<decltype(f)>::member_type;
    auto v = inv.arg<M>(f.name);
    if (!v) {
      st = common::Err{std::move(v).error()};
      return;
    }
    out.*(f.member) = std::move(*v);
  });
  if (!st) return common::Err{std::move(st).error()};
  return out;
}

void register_history_commands(lib::CommandTable& table, HistoryDb& db, SessionMetrics& metrics);

}  // namespace quorvane::commands::history
