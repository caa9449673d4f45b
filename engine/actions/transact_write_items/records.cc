#include "engine/actions/transact_write_items/records.h"

namespace tessaloy::actions::transact_write_items {

using common::json::Value;

namespace {

// Optional members are always written, as null when absent, so that a left-out member and
// an explicit null give one canonical form.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

Value names_or_null(const std::optional<ExpressionNames>& names) {
  if (!names) return Value(nullptr);
  Value out = Value::object();
  for (const auto& [k, v] : *names) out[k] = v;
  return out;
}

Value item_or_null(const std::optional<types::Item>& item) {
  return item ? types::item_to_json_value(*item) : Value(nullptr);
}

template <class Kind>
Value kind_or_null(const std::optional<Kind>& kind) {
  return kind ? Kind::serialize(*kind) : Value(nullptr);
}

// The members every kind shares.
template <class Kind>
void write_common(Value& out, const Kind& kind) {
  out["TableName"] = kind.table_name;
  out["ExpressionAttributeNames"] = names_or_null(kind.expression_attribute_names);
  out["ExpressionAttributeValues"] = item_or_null(kind.expression_attribute_values);
  out["ReturnValuesOnConditionCheckFailure"] = text_or_null(kind.return_values_on_condition_check_failure);
}

}  // namespace

Value TransactPut::serialize(const TransactPut& put) {
  Value out = Value::object();
  write_common(out, put);
  out["Item"] = types::item_to_json_value(put.item);
  out["ConditionExpression"] = text_or_null(put.condition_expression);
  return out;
}

Value TransactUpdate::serialize(const TransactUpdate& update) {
  Value out = Value::object();
  write_common(out, update);
  out["Key"] = types::item_to_json_value(update.key);
  out["UpdateExpression"] = update.update_expression;
  out["ConditionExpression"] = text_or_null(update.condition_expression);
  return out;
}

Value TransactDelete::serialize(const TransactDelete& del) {
  Value out = Value::object();
  write_common(out, del);
  out["Key"] = types::item_to_json_value(del.key);
  out["ConditionExpression"] = text_or_null(del.condition_expression);
  return out;
}

Value TransactConditionCheck::serialize(const TransactConditionCheck& check) {
  Value out = Value::object();
  write_common(out, check);
  out["Key"] = types::item_to_json_value(check.key);
  out["ConditionExpression"] = check.condition_expression;
  return out;
}

Value TransactWriteItem::serialize(const TransactWriteItem& entry) {
  Value out = Value::object();
  out["Put"] = kind_or_null(entry.put);
  out["Update"] = kind_or_null(entry.update);
  out["Delete"] = kind_or_null(entry.del);
  out["ConditionCheck"] = kind_or_null(entry.condition_check);
  return out;
}

Value TransactWriteItem::serialize_list(const std::vector<TransactWriteItem>& entries) {
  Value out = Value::array();
  for (const auto& e : entries) out.push_back(serialize(e));
  return out;
}

common::Result<TransactWriteItemsRequest, common::json::Error> TransactWriteItemsRequest::deserialize(std::string_view body) {
  auto r = common::json::from_str<TransactWriteItemsRequest>(body);
  if (!r) return common::Err{std::move(r).error()};
  return std::move(r).value();
}

std::string TransactWriteItemsResponse::serialize(const TransactWriteItemsResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::transact_write_items
