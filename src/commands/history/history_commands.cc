/*
 * Connects five history and capacity commands to the history database and the session metrics.
 * Registration wraps each handler in a lambda that reads the argument record from the invocation
 * and then calls the handler with its service. Database errors come back as the command's error,
 * and commands with nothing to report answer null.
 */
#include "src/commands/history/history_commands.h"

namespace quorvane::commands::history {

common::Result<common::json::OrderedValue> get_operation_history(HistoryDb& db,
                                                          const GetOperationHistoryArgs& args) {
  auto rows = QV_TRY(db.query({.profile = args.profile,
                               .table_name = args.table_name,
                               .search = args.search,
                               .limit = args.limit,
                               .offset = args.offset}));
  // Made an array up front, so a query without rows answers [] and not null.
  common::json::OrderedValue out = common::json::OrderedValue::array();
  for (const auto& row : rows) out.push_back(row.to_value());
  return out;
}

common::Result<common::json::OrderedValue> delete_history_entry(HistoryDb& db,
                                                         const DeleteHistoryEntryArgs& args) {
  QV_TRY(db.delete_entry(args.id));
  return common::json::OrderedValue(nullptr);
}

common::Result<common::json::OrderedValue> clear_operation_history(HistoryDb& db,
                                                            const ProfileArgs& args) {
  // Not a recursion: the argument is the optional profile, not a ProfileArgs, so this selects
  // another overload of the same name.
  QV_TRY(clear_operation_history(db, args.profile));
  return common::json::OrderedValue(nullptr);
}

common::json::OrderedValue get_capacity_stats(SessionMetrics& metrics, const GetCapacityStatsArgs& args) {
  // Passing the two members selects the overload that computes the stats; this one only turns them
  // into a reply.
  return get_capacity_stats(metrics, args.profile, args.table_name).to_value();
}

common::json::OrderedValue clear_session_metrics(SessionMetrics& metrics, const ProfileArgs& args) {
  metrics.clear(args.profile);
  return common::json::OrderedValue(nullptr);
}

namespace {

// Reads the handler's argument record from the command's arguments, then runs it on the
// service it was registered with; bad arguments touch nothing.
template <class Args, class Service, class Reply>
lib::SyncHandler reading(Service& service, Reply (*handler)(Service&, const Args&)) {
  // The service is captured by reference, so it must outlive the table that holds the handler.
  return [&service, handler](const lib::Invocation& inv) -> lib::CommandResult {
    Args args = QV_TRY(read_args<Args>(inv));
    return handler(service, args);
  };
}

}  // namespace

void register_history_commands(lib::CommandTable& table, HistoryDb& db, SessionMetrics& metrics) {
  // The record named in angle brackets also decides which overload is meant where the handler's
  // name has several.
  table.add_sync("get_operation_history", reading<GetOperationHistoryArgs>(db, &get_operation_history));
  table.add_sync("delete_history_entry", reading<DeleteHistoryEntryArgs>(db, &delete_history_entry));
  table.add_sync("clear_operation_history", reading<ProfileArgs>(db, &clear_operation_history));
  table.add_sync("get_capacity_stats", reading<GetCapacityStatsArgs>(metrics, &get_capacity_stats));
  table.add_sync("clear_session_metrics", reading<ProfileArgs>(metrics, &clear_session_metrics));
}

}  // namespace quorvane::commands::history
