// The request members Query and Scan share, declared once: both requests inherit them and
// join their groups into their own member lists where their wire order puts them; and the
// reader both use. Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/request_reader.h"
#include "engine/actions/shared_records.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions {

// The texts Select may hold.
inline constexpr std::array<std::string_view, 4> kSelectValues{"SPECIFIC_ATTRIBUTES", "COUNT", "ALL_ATTRIBUTES",
                                                               "ALL_PROJECTED_ATTRIBUTES"};
inline constexpr common::json::OneOf kSelectTexts{
    kSelectValues, "[SPECIFIC_ATTRIBUTES, COUNT, ALL_ATTRIBUTES, ALL_PROJECTED_ATTRIBUTES]", "select"};

struct PageRequestMembers {
  common::json::Required<std::string> table_name;
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<types::Item> expression_attribute_values;
  std::optional<common::json::usize> limit;
  std::optional<common::json::Value> exclusive_start_key;  // wire form, checked on execution
  std::optional<std::string> select;
  std::optional<bool> consistent_read;
  std::optional<std::string> index_name;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::vector<std::string>> attributes_to_get;
  std::optional<std::string> conditional_operator;

  // The typed start key of in-process callers; `exclusive_start_key` wins when both are set.
  std::optional<types::Item> exclusive_start_key_item;

  static constexpr auto table_field() {
    return common::json::field("TableName", &PageRequestMembers::table_name).or_default();
  }
  // FilterExpression, ProjectionExpression, ExpressionAttributeNames, ExpressionAttributeValues.
  static constexpr auto expression_fields() {
    using R = PageRequestMembers;
    using common::json::field;
    return common::json::fields(field("FilterExpression", &R::filter_expression).or_default(),
                                field("ProjectionExpression", &R::projection_expression).or_default(),
                                field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                                field("ExpressionAttributeValues", &R::expression_attribute_values).or_default());
  }
  // Limit, ExclusiveStartKey, Select, ConsistentRead, IndexName.
  static constexpr auto page_fields() {
    using R = PageRequestMembers;
    using common::json::field;
    return common::json::fields(field("Limit", &R::limit).or_default(),
                                field("ExclusiveStartKey", &R::exclusive_start_key).or_default(),
                                field("Select", &R::select).or_default().one_of(kSelectTexts),
                                field("ConsistentRead", &R::consistent_read).or_default(),
                                field("IndexName", &R::index_name).or_default());
  }
  static constexpr auto capacity_field() {
    return common::json::field("ReturnConsumedCapacity", &PageRequestMembers::return_consumed_capacity)
        .or_default()
        .one_of(kReturnConsumedCapacityTexts);
  }
  static constexpr auto attributes_field() {
    return common::json::field("AttributesToGet", &PageRequestMembers::attributes_to_get).or_default();
  }
  static constexpr auto operator_field() {
    return common::json::field("ConditionalOperator", &PageRequestMembers::conditional_operator).or_default();
  }
};

// Reads a Query or Scan body as its record, then judges the shared constraints (the table
// name, ReturnConsumedCapacity, Select) and the request's own (`own(request, constraints)`),
// in this order, every failure reported at once as one validation failure; only a body that
// passed them is looked at past its value.
template <class R, class Own>
common::Result<R, common::json::Error> read_page_request(std::string_view body, Own&& own) {
  common::json::TextReader reader(body);
  auto read = common::json::Deserialize<R>::read(reader);
  if (!read) return read;
  request_reader::Constraints c;
  c.table_name(read->table_name.view());
  c.declared_sets<&R::return_consumed_capacity, &R::select>(*read);
  own(*read, c);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};
  return read;
}

}  // namespace tessaloy::actions
