/*
 * Keeps running sums of consumed read and write units in a map of profiles, each with its own
 * totals and per-table sums. record() adds the same units to both levels under one lock, so a
 * reader never sees one level updated without the other. get_stats() copies or adds them up into a
 * CapacityStats, which to_value() turns into the JSON reply.
 */
#include "src/commands/history/session_metrics.h"

namespace quorvane::commands::history {

common::json::OrderedValue CapacityStats::to_value() const {
  using common::json::OrderedValue;
  OrderedValue out = OrderedValue::object();
  out["totalRcu"] = total_rcu;
  out["totalWcu"] = total_wcu;
  OrderedValue tables = OrderedValue::object();
  // per_table is a std::map, so the tables come out sorted by name.
  for (const auto& [name, cap] : per_table) {
    OrderedValue t = OrderedValue::object();
    t["rcu"] = cap.rcu;
    t["wcu"] = cap.wcu;
    tables[name] = std::move(t);
  }
  out["perTable"] = std::move(tables);
  return out;
}

void SessionMetrics::record(const std::string& profile, const std::string& table_name,
                            std::optional<double> read_units, std::optional<double> write_units) {
  std::lock_guard lock(mu_);
  ProfileMetrics& p = profiles_[profile];
  if (read_units) {
    p.total_rcu += *read_units;
    p.tables[table_name].rcu += *read_units;
  }
  if (write_units) {
    p.total_wcu += *write_units;
    p.tables[table_name].wcu += *write_units;
  }
}

CapacityStats SessionMetrics::get_stats(const std::optional<std::string>& profile,
                                        const std::optional<std::string>& table_name) const {
  std::lock_guard lock(mu_);
  CapacityStats out;
  if (profile) {
    auto p = profiles_.find(*profile);
    if (p == profiles_.end()) return out;
    if (!table_name) {
      out.total_rcu = p->second.total_rcu;
      out.total_wcu = p->second.total_wcu;
      out.per_table = p->second.tables;
      return out;
    }
    auto t = p->second.tables.find(*table_name);
    if (t == p->second.tables.end()) return out;
    out.total_rcu = t->second.rcu;
    out.total_wcu = t->second.wcu;
    // For one table the totals above repeat its single entry here.
    out.per_table.emplace(t->first, t->second);
    return out;
  }
  for (const auto& [name, p] : profiles_) {
    out.total_rcu += p.total_rcu;
    out.total_wcu += p.total_wcu;
    for (const auto& [table, cap] : p.tables) {
      // The first profile with this table name creates a zero entry and later ones add to it: 1.5
      // and 0.25 read units give 1.75.
      TableCapacity& sum = out.per_table[table];
      sum.rcu += cap.rcu;
      sum.wcu += cap.wcu;
    }
  }
  return out;
}

void SessionMetrics::clear(const std::optional<std::string>& profile) {
  std::lock_guard lock(mu_);
  // An empty string is a profile name like any other; only an absent profile clears everything. An
  // unknown name erases nothing.
  if (profile) {
    profiles_.erase(*profile);
  } else {
    profiles_.clear();
  }
}

CapacityStats get_capacity_stats(const SessionMetrics& metrics,
                                 const std::optional<std::string>& profile,
                                 const std::optional<std::string>& table_name) {
  return metrics.get_stats(profile, table_name);
}

}  // namespace quorvane::commands::history
