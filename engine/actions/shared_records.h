// Members and answer records that several operations declare alike, declared once: the
// operations' records inherit the members (and join their fields into their own lists) or
// name the records. Plain values; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions {

// The one member of a request that names a table and nothing else; its absence is the
// request's own checks to report.
struct TableNameMember {
  common::json::Required<std::string> table_name;

  static constexpr auto table_name_fields() {
    return common::json::fields(common::json::field("TableName", &TableNameMember::table_name).or_default());
  }
};

// The texts ReturnConsumedCapacity may hold, where a request's reader judges it.
inline constexpr std::array<std::string_view, 3> kReturnConsumedCapacityValues{"INDEXES", "TOTAL", "NONE"};
inline constexpr common::json::OneOf kReturnConsumedCapacityTexts{kReturnConsumedCapacityValues, "[INDEXES, TOTAL, NONE]",
                                                                  "returnConsumedCapacity"};

// What a request of several tables asks back with its answer; absent when not given.
struct ReturnCapacityMember {
  std::optional<std::string> return_consumed_capacity;

  static constexpr auto return_capacity_field() {
    return common::json::field("ReturnConsumedCapacity", &ReturnCapacityMember::return_consumed_capacity).or_default();
  }
};

// And, for writes, the item collections they touched, after it.
struct ReturnWriteReportMembers : ReturnCapacityMember {
  std::optional<std::string> return_item_collection_metrics;

  static constexpr auto return_report_fields() {
    return common::json::fields(return_capacity_field(),
                                common::json::field("ReturnItemCollectionMetrics",
                                                    &ReturnWriteReportMembers::return_item_collection_metrics)
                                    .or_default());
  }
};

// A PartiQL statement and its parameters, in this order: ExecuteStatement's first members
// and each statement of BatchExecuteStatement and ExecuteTransaction.
struct StatementMembers {
  std::string statement;
  std::optional<std::vector<types::AttributeValue>> parameters;

  static constexpr auto statement_fields() {
    using R = StatementMembers;
    using common::json::field;
    return common::json::fields(field("Statement", &R::statement), field("Parameters", &R::parameters));
  }
};

// The item one read of a transaction found: {"Item":{...}}, or {} without one.
struct ItemResponse {
  std::optional<types::Item> item;

  static constexpr std::string_view json_name = "ItemResponse";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Item", &ItemResponse::item)); }
};

// The capacity a call of one table used ("ConsumedCapacity"), present when the request asked
// for it.
struct TableCapacity {
  std::optional<types::ConsumedCapacity> consumed_capacity;

  static constexpr auto capacity_field() {
    return common::json::field("ConsumedCapacity", &TableCapacity::consumed_capacity);
  }
};

// The capacity of each table a call of several tables used ("ConsumedCapacity"), present
// when the request asked for it.
struct TablesCapacity {
  std::optional<std::vector<types::ConsumedCapacity>> consumed_capacity;

  static constexpr auto capacity_field() {
    return common::json::field("ConsumedCapacity", &TablesCapacity::consumed_capacity);
  }
  bool operator==(const TablesCapacity&) const = default;
};

// The answer of a transaction's reads: an entry per read in request order, then the capacity.
// `List` is how the entries are held (an optional list is left out while absent).
template <class List>
struct ItemResponses : TablesCapacity {
  List responses;

  static constexpr auto responses_fields() {
    return common::json::fields(common::json::field("Responses", &ItemResponses::responses), capacity_field());
  }
};

// With the item collections each table's writes touched ("ItemCollectionMetrics"), after it.
struct TablesWriteReport : TablesCapacity {
  std::optional<std::map<std::string, std::vector<types::ItemCollectionMetrics>>> item_collection_metrics;

  static constexpr auto report_fields() {
    return common::json::fields(capacity_field(), common::json::field("ItemCollectionMetrics",
                                                                      &TablesWriteReport::item_collection_metrics));
  }
  bool operator==(const TablesWriteReport&) const = default;
};

}  // namespace tessaloy::actions
