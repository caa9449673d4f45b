/*
 * Turns write entries into JSON values, and hands whole request bodies and responses to the common
 * JSON reader and writer. Each kind's serialize passes its own members to entry_value, which puts
 * them beside the shared ones; the entry's serialize reaches them through kind_or_null, and
 * serialize_list gathers the entries into one array. The request fingerprint is taken over the
 * text of that array, so a changed member name or null rule here changes fingerprints too.
 */
#include "engine/actions/transact_write_items/records.h"

#include <initializer_list>
#include <utility>

namespace tessaloy::actions::transact_write_items {

using common::json::Value;

namespace {

// Optional members are always written, as null when absent, so that a left-out member and
// an explicit null give one canonical form.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// An empty map gives {} and a missing one gives null, so the two stay different in the canonical
// form.
Value names_or_null(const std::optional<ExpressionNames>& names) {
  if (!names) return Value(nullptr);
  Value out = Value::object();
  for (const auto& [k, v] : *names) out[k] = v;
  return out;
}

Value item_or_null(const std::optional<types::Item>& item) {
  return item ? types::item_to_json_value(*item) : Value(nullptr);
}

// Kind::serialize is picked at compile time, so a new kind of entry needs a static serialize that
// takes the whole record.
template <class Kind>
Value kind_or_null(const std::optional<Kind>& kind) {
  return kind ? Kind::serialize(*kind) : Value(nullptr);
}

// An entry of one kind: the members every kind has, then its own.
Value entry_value(const EntryMembers& entry, std::initializer_list<std::pair<const char*, Value>> own) {
  Value out = Value::object();
  out["TableName"] = entry.table_name;
  out["ExpressionAttributeNames"] = names_or_null(entry.expression_attribute_names);
  out["ExpressionAttributeValues"] = item_or_null(entry.expression_attribute_values);
  out["ReturnValuesOnConditionCheckFailure"] = text_or_null(entry.return_values_on_condition_check_failure);
  // Own members go in after the shared ones, so an own member with a shared name would replace it.
  for (const auto& [name, value] : own) out[name] = value;
  return out;
}

}  // namespace

Value TransactPut::serialize(const TransactPut& put) {
  return entry_value(put, {{"Item", types::item_to_json_value(put.item)},
                           {"ConditionExpression", text_or_null(put.condition_expression)}});
}

Value TransactUpdate::serialize(const TransactUpdate& update) {
  return entry_value(update, {{"Key", types::item_to_json_value(update.key)},
                              {"UpdateExpression", Value(update.update_expression)},
                              {"ConditionExpression", text_or_null(update.condition_expression)}});
}

Value TransactDelete::serialize(const TransactDelete& del) {
  return entry_value(del, {{"Key", types::item_to_json_value(del.key)},
                           {"ConditionExpression", text_or_null(del.condition_expression)}});
}

// The condition is a required member of this kind, so it is written as a string and never as null.
Value TransactConditionCheck::serialize(const TransactConditionCheck& check) {
  return entry_value(check, {{"Key", types::item_to_json_value(check.key)},
                             {"ConditionExpression", Value(check.condition_expression)}});
}

// Each kind that is set gets written, so an entry that was read with two kinds still shows both.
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

common::Result<TransactWriteItemsRequest, common::json::Error> TransactWriteItemsRequest::deserialize(
    std::string_view body) {
  return common::json::from_str<TransactWriteItemsRequest>(body);
}

std::string TransactWriteItemsResponse::serialize(const TransactWriteItemsResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::transact_write_items
