// Consumed-capacity records (ConsumedCapacity, CapacityDetail, ItemCollectionMetrics) with
// their compact JSON form (declared records, so they also serve as members of response
// records), and the builders that turn an operation's units and the request's
// ReturnConsumedCapacity choice into a record. Pure; any thread.
//
// Only the exact texts "TOTAL" and "INDEXES" produce a record; any other text, "NONE" and
// an absent choice produce none.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tuple>

#include <nlohmann/json.hpp>

#include "common/json/record.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::types {

// The capacity of the table or of one index.
struct CapacityDetail {
  double capacity_units = 0;
  std::optional<double> read_capacity_units;
  std::optional<double> write_capacity_units;

  static constexpr std::string_view json_name = "CapacityDetail";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("CapacityUnits", &CapacityDetail::capacity_units),
                           common::json::field("ReadCapacityUnits", &CapacityDetail::read_capacity_units),
                           common::json::field("WriteCapacityUnits", &CapacityDetail::write_capacity_units));
  }

  // {"CapacityUnits":n[,"ReadCapacityUnits":n][,"WriteCapacityUnits":n]}
  void write_json(std::string& out) const;
  std::string to_json() const;
  nlohmann::ordered_json to_json_value() const;
  bool operator==(const CapacityDetail&) const = default;
};

using IndexCapacities = std::map<std::string, CapacityDetail, std::less<>>;
// Units per index name, as the operations hand them to the builders.
using IndexUnits = std::map<std::string, double, std::less<>>;

// One table's share of an operation.
struct ConsumedCapacity {
  std::string table_name;
  double capacity_units = 0;  // the table's total, indexes included
  std::optional<double> read_capacity_units{};
  std::optional<double> write_capacity_units{};
  std::optional<CapacityDetail> table{};
  std::optional<IndexCapacities> global_secondary_indexes{};
  std::optional<IndexCapacities> local_secondary_indexes{};

  static constexpr std::string_view json_name = "ConsumedCapacity";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableName", &ConsumedCapacity::table_name),
                           common::json::field("CapacityUnits", &ConsumedCapacity::capacity_units),
                           common::json::field("ReadCapacityUnits", &ConsumedCapacity::read_capacity_units),
                           common::json::field("WriteCapacityUnits", &ConsumedCapacity::write_capacity_units),
                           common::json::field("Table", &ConsumedCapacity::table),
                           common::json::field("GlobalSecondaryIndexes", &ConsumedCapacity::global_secondary_indexes),
                           common::json::field("LocalSecondaryIndexes", &ConsumedCapacity::local_secondary_indexes));
  }

  // Members in this order, absent ones left out: "TableName", "CapacityUnits",
  // "ReadCapacityUnits", "WriteCapacityUnits", "Table", "GlobalSecondaryIndexes",
  // "LocalSecondaryIndexes".
  void write_json(std::string& out) const;
  std::string to_json() const;
  nlohmann::ordered_json to_json_value() const;
  bool operator==(const ConsumedCapacity&) const = default;
};

// The item collection of a table with local secondary indexes.
struct ItemCollectionMetrics {
  Item item_collection_key;
  std::vector<double> size_estimate_range_gb;

  static constexpr std::string_view json_name = "ItemCollectionMetrics";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("ItemCollectionKey", &ItemCollectionMetrics::item_collection_key),
                           common::json::field("SizeEstimateRangeGB", &ItemCollectionMetrics::size_estimate_range_gb));
  }

  // {"ItemCollectionKey":{...},"SizeEstimateRangeGB":[...]}
  void write_json(std::string& out) const;
  std::string to_json() const;
  nlohmann::ordered_json to_json_value() const;
  bool operator==(const ItemCollectionMetrics&) const = default;
};

using ReturnConsumedCapacity = std::optional<std::string_view>;

std::optional<ConsumedCapacity> consumed_capacity(std::string_view table_name, double units,
                                                  ReturnConsumedCapacity choice);
std::optional<ConsumedCapacity> transactional_read_capacity(std::string_view table_name, double units,
                                                            ReturnConsumedCapacity choice);
std::optional<ConsumedCapacity> transactional_write_capacity(std::string_view table_name, double units,
                                                             ReturnConsumedCapacity choice);
std::optional<ConsumedCapacity> consumed_capacity_with_secondary_indexes(std::string_view table_name,
                                                                         double table_units,
                                                                         const IndexUnits& global_units,
                                                                         const IndexUnits& local_units,
                                                                         ReturnConsumedCapacity choice);
std::optional<ConsumedCapacity> consumed_capacity_with_indexes(std::string_view table_name, double table_units,
                                                               const IndexUnits& global_units,
                                                               ReturnConsumedCapacity choice);

}  // namespace tessaloy::types
