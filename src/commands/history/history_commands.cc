#include "src/commands/history/history_commands.h"

namespace quorvane::commands::history {

common::Result<common::json::OrderedValue> get_operation_history(HistoryDb& db,
                                                          const GetOperationHistoryArgs& args) {
  auto rows = QV_TRY(db.query({.profile = args.profile,
                               .table_name = args.table_name,
                               .search = args.search,
                               .limit = args.limit,
                               .offset = args.offset}));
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
  QV_TRY(clear_operation_history(db, args.profile));
  return common::json::OrderedValue(nullptr);
}

common::json::OrderedValue get_capacity_stats(SessionMetrics& metrics, const GetCapacityStatsArgs& args) {
  return get_capacity_stats(metrics, args.profile, args.table_name).to_value();
}

common::json::OrderedValue clear_session_metrics(SessionMetrics& metrics, const ProfileArgs& args) {
  metrics.clear(args.profile);
  return common::json::OrderedValue(nullptr);
}

namespace {

// Arguments are read before the service is looked up, so bad arguments touch nothing.
template <class Service, class Args, class Handler>
lib::SyncHandler with_service(Handler handler) {
  return [handler](const lib::Invocation& inv) -> lib::CommandResult {
    Args args = QV_TRY(read_args<Args>(inv));
    Service* service = QV_TRY(inv.service<Service>());
    return handler(*service, args);
  };
}

}  // namespace

void register_history_commands(lib::CommandTable& table) {
  table.add_sync("get_operation_history",
                 with_service<HistoryDb, GetOperationHistoryArgs>(
                     [](HistoryDb& db, const GetOperationHistoryArgs& a) {
                       return get_operation_history(db, a);
                     }));
  table.add_sync("delete_history_entry",
                 with_service<HistoryDb, DeleteHistoryEntryArgs>(
                     [](HistoryDb& db, const DeleteHistoryEntryArgs& a) {
                       return delete_history_entry(db, a);
                     }));
  table.add_sync("clear_operation_history",
                 with_service<HistoryDb, ProfileArgs>([](HistoryDb& db, const ProfileArgs& a) {
                   return clear_operation_history(db, a);
                 }));
  table.add_sync("get_capacity_stats",
                 with_service<SessionMetrics, GetCapacityStatsArgs>(
                     [](SessionMetrics& m, const GetCapacityStatsArgs& a) -> lib::CommandResult {
                       return get_capacity_stats(m, a);
                     }));
  table.add_sync("clear_session_metrics",
                 with_service<SessionMetrics, ProfileArgs>(
                     [](SessionMetrics& m, const ProfileArgs& a) -> lib::CommandResult {
                       return clear_session_metrics(m, a);
                     }));
}

}  // namespace quorvane::commands::history
