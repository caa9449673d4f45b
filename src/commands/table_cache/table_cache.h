// The table-information cache: one `TableInfo` per (connection profile, table), kept in
// memory for the life of the program (nothing is written to disk), served while younger
// than the lifetime that set_cache_ttl sets for every profile.
//
//   TableCache cache;
//   if (auto info = cache.get_fresh(profile, "Orders")) return *info;
//   cache.put(profile, "Orders", QV_TRY(table_info_from_description("Orders", reply)));
//
// Thread safety: every member may be called from any thread; one mutex guards the map and
// the lifetime, held only for the lookup, copy or update, never across a read of a table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::commands::table_cache {

using common::json::OrderedValue;
using common::json::Value;

inline constexpr std::string_view kTableNotFound = "Table '{}' not found";

struct KeySchemaElement {
  std::string attribute_name;
  std::string key_type;  // "HASH" or "RANGE"
  bool operator==(const KeySchemaElement&) const = default;
};

struct AttributeDefinition {
  std::string attribute_name;
  std::string attribute_type;  // "S", "N" or "B"
  bool operator==(const AttributeDefinition&) const = default;
};

struct ProvisionedThroughput {
  std::int64_t read_capacity_units = 0;
  std::int64_t write_capacity_units = 0;
  bool operator==(const ProvisionedThroughput&) const = default;
};

struct IndexInfo {
  std::string index_name;
  std::vector<KeySchemaElement> key_schema;
  std::string projection_type;
  std::optional<std::string> index_status;  // local indexes report none
  bool operator==(const IndexInfo&) const = default;
};

// What describe_table answers about one table. The lists are always present.
struct TableInfo {
  std::string name;
  std::string status;
  std::int64_t item_count = 0;
  std::int64_t table_size_bytes = 0;
  std::string billing_mode;
  std::optional<ProvisionedThroughput> provisioned_throughput;
  std::vector<KeySchemaElement> key_schema;
  std::vector<AttributeDefinition> attribute_definitions;
  std::vector<IndexInfo> global_secondary_indexes;
  std::vector<IndexInfo> local_secondary_indexes;
  bool operator==(const TableInfo&) const = default;

  // camelCase members in the order above; an absent throughput or index status as null.
  OrderedValue to_value() const;
};

// The TableInfo of a DescribeTable answer ({"Table": {...}}, the client's form). An answer
// without a Table gives kTableNotFound with the table asked for. A description without a
// billing summary is "PROVISIONED"; missing counts are 0.
common::Result<TableInfo> table_info_from_description(const std::string& table,
                                                      const Value& reply);

struct CacheEntryStats {
  std::string table_name;
  std::uint64_t age_seconds = 0;
  std::uint64_t approx_bytes = 0;
  OrderedValue to_value() const;
};

// The lifetime before the user interface sets one (its own default), and its bounds.
inline constexpr std::chrono::minutes kDefaultTtl{5};
inline constexpr std::uint64_t kMinTtlMinutes = 1;
inline constexpr std::uint64_t kMaxTtlMinutes = 30;

class TableCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TableCache(std::function<Clock::time_point()> now = &Clock::now)
      : now_(std::move(now)) {}

  // The entry when it is younger than the lifetime.
  std::optional<TableInfo> get_fresh(const std::optional<std::string>& profile,
                                     const std::string& table) const;
  void put(const std::optional<std::string>& profile, const std::string& table, TableInfo info);
  // That profile's entries (the entries cached without a profile are a profile of their
  // own), or every entry when no profile is given.
  void clear_profile(const std::string& profile);
  void clear_all();
  // One lifetime for every profile: 0 counts as 1, above 30 as 30.
  void set_ttl_minutes(std::uint64_t minutes);
  std::chrono::minutes ttl() const;
  // The entries of exactly that profile (none: those cached without one), by table name.
  std::vector<CacheEntryStats> stats(const std::optional<std::string>& profile) const;

 private:
  struct Entry {
    TableInfo info;
    Clock::time_point cached_at;
    std::uint64_t approx_bytes = 0;
  };
  using Key = std::pair<std::optional<std::string>, std::string>;

  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::map<Key, Entry> entries_;
  std::chrono::minutes ttl_ = kDefaultTtl;
};

}  // namespace quorvane::commands::table_cache
