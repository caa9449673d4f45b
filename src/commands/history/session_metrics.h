// The consumed-capacity totals of this session, per connection profile and per table, in
// memory only: empty at launch, gone at exit. The recorder adds to them after every
// recorded operation; deleting history rows leaves them as they are.
//
// Thread safety: one mutex guards the whole map, held only for one update or copy; every
// member may be called from any thread. None of the operations can fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/json/value.h"

namespace quorvane::commands::history {

struct TableCapacity {
  double rcu = 0;
  double wcu = 0;
  bool operator==(const TableCapacity&) const = default;
};

struct ProfileMetrics {
  double total_rcu = 0;
  double total_wcu = 0;
  std::map<std::string, TableCapacity> tables;
};

// The reply of get_capacity_stats: {"totalRcu", "totalWcu", "perTable": {name: {"rcu",
// "wcu"}}}, the plain sums of the reported units.
struct CapacityStats {
  double total_rcu = 0;
  double total_wcu = 0;
  std::map<std::string, TableCapacity> per_table;
  bool operator==(const CapacityStats&) const = default;

  common::json::OrderedValue to_value() const;
};

class SessionMetrics {
 public:
  // Creates the profile's entry even when neither unit is given; a table joins its
  // profile only once an operation on it reported units (0 counts).
  void record(const std::string& profile, const std::string& table_name,
              std::optional<double> read_units, std::optional<double> write_units);

  // With a profile: its totals, or one table's (zeros when either is unknown). Without:
  // the sums over all profiles, per table name across profiles; the table name is then
  // not applied.
  CapacityStats get_stats(const std::optional<std::string>& profile,
                          const std::optional<std::string>& table_name) const;

  // One profile's totals, or all.
  void clear(const std::optional<std::string>& profile);

 private:
  mutable std::mutex mu_;
  std::map<std::string, ProfileMetrics> profiles_;  // guarded by mu_
};

// The body of the command get_capacity_stats.
CapacityStats get_capacity_stats(const SessionMetrics& metrics,
                                 const std::optional<std::string>& profile,
                                 const std::optional<std::string>& table_name);

}  // namespace quorvane::commands::history
