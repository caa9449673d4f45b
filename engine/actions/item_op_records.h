// The request members and the answer that PutItem, DeleteItem and UpdateItem share, declared
// once: each request inherits the members and joins their groups into its own member list
// where its wire order puts them; the three answer with one record. Plain values; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/request_reader.h"
#include "engine/actions/shared_records.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::item_op {

// The texts ReturnValues and ReturnItemCollectionMetrics may hold, as a single-item write's
// reader judges them.
inline constexpr std::array<std::string_view, 5> kReturnValuesValues{"NONE", "ALL_OLD", "ALL_NEW", "UPDATED_OLD",
                                                                     "UPDATED_NEW"};
inline constexpr common::json::OneOf kReturnValuesTexts{
    kReturnValuesValues, "[ALL_NEW, UPDATED_OLD, ALL_OLD, NONE, UPDATED_NEW]", "returnValues"};
inline constexpr std::array<std::string_view, 2> kReturnItemCollectionMetricsValues{"SIZE", "NONE"};
inline constexpr common::json::OneOf kReturnItemCollectionMetricsTexts{kReturnItemCollectionMetricsValues, "[SIZE, NONE]",
                                                                       "returnItemCollectionMetrics"};

// The table of a single-item write, what the write asks back, and its legacy condition.
struct WriteOptions {
  common::json::Required<std::string> table_name;
  std::optional<std::string> return_values;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::string> return_values_on_condition_check_failure;
  std::optional<std::string> return_item_collection_metrics;
  std::optional<common::json::Value> expected;  // held as read; a map of ExpectedCondition
  std::optional<std::string> conditional_operator;

  static constexpr auto table_field() {
    return common::json::field("TableName", &WriteOptions::table_name).or_default();
  }
  // ReturnValues.
  static constexpr auto return_values_field() {
    return common::json::field("ReturnValues", &WriteOptions::return_values).or_default().one_of(kReturnValuesTexts);
  }
  // ReturnConsumedCapacity, ReturnValuesOnConditionCheckFailure, ReturnItemCollectionMetrics.
  static constexpr auto return_fields() {
    using R = WriteOptions;
    using common::json::field;
    return common::json::fields(
        field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default().one_of(kReturnConsumedCapacityTexts),
        field("ReturnValuesOnConditionCheckFailure", &R::return_values_on_condition_check_failure).or_default(),
        field("ReturnItemCollectionMetrics", &R::return_item_collection_metrics)
            .or_default()
            .one_of(kReturnItemCollectionMetricsTexts));
  }
  // Expected, ConditionalOperator.
  static constexpr auto legacy_fields() {
    using common::json::field;
    return common::json::fields(field("Expected", &WriteOptions::expected).or_default(),
                                field("ConditionalOperator", &WriteOptions::conditional_operator).or_default());
  }
};

// The condition of a single-item write; `Values` is how ExpressionAttributeValues is held as
// read from the wire.
template <class Values>
struct WriteMembers : WriteOptions {
  std::optional<std::string> condition_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<Values> expression_attribute_values;

  // ConditionExpression, ExpressionAttributeNames, ExpressionAttributeValues.
  static constexpr auto condition_fields() {
    using R = WriteMembers;
    using common::json::field;
    return common::json::fields(field("ConditionExpression", &R::condition_expression).or_default(),
                                field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                                field("ExpressionAttributeValues", &R::expression_attribute_values).or_default());
  }
  // The shared members in the order PutItem and DeleteItem read them after their key or item.
  static constexpr auto after_target_fields() {
    return common::json::join_fields(return_values_field(), condition_fields(), return_fields(), legacy_fields());
  }
};

// Reads a write request's body (every member optional, exact names, others skipped, null as
// absent, duplicates refused, the array form in member order, only white space after the
// value), then judges the shared constraints, every failure reported at once as one
// validation failure, in this order: the table name, the key or item (`target`, named
// `target_member` in the messages), ReturnConsumedCapacity, ReturnValues and
// ReturnItemCollectionMetrics.
template <class R, class Target>
common::Result<R, common::json::Error> read_write_request(std::string_view body, Target R::*target,
                                                          std::string_view target_member) {
  auto request = common::json::from_str<R>(body);
  if (!request) return request;
  request_reader::Constraints c;
  c.table_name(request->table_name.view());
  c.not_null(((*request).*target).given, target_member);
  c.declared_sets<&R::return_consumed_capacity, &R::return_values, &R::return_item_collection_metrics>(*request);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

// The answer of PutItem, DeleteItem and UpdateItem.
struct WriteItemResponse : TableCapacity {
  std::optional<types::Item> attributes;
  std::optional<types::ItemCollectionMetrics> item_collection_metrics;

  static constexpr std::string_view json_name = "WriteItemResponse";
  static constexpr auto json_fields() {
    using R = WriteItemResponse;
    using common::json::field;
    return common::json::fields(field("Attributes", &R::attributes), capacity_field(),
                                field("ItemCollectionMetrics", &R::item_collection_metrics));
  }
  // Compact JSON, members in the order above, absent ones left out ("{}" when none).
  static std::string serialize(const WriteItemResponse& response);
};

}  // namespace tessaloy::actions::item_op
