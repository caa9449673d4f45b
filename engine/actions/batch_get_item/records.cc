/*
 * Turns a request body into a record and a response record into its JSON text. Reading is left to
 * the JSON library, driven by the field lists in the records; serialize writes the outer members
 * by hand and swaps in UnprocessedEntry, whose own field list fixes the order of an unprocessed
 * entry.
 */
#include "engine/actions/batch_get_item/records.h"

namespace tessaloy::actions::batch_get_item {

namespace {

// An unprocessed-keys entry as it is written: the members in the service's order, without
// AttributesToGet.
struct UnprocessedEntry : KeysAndAttributes {
  static constexpr std::string_view json_name = "KeysAndAttributes";
  static constexpr auto json_fields() {
    using R = KeysAndAttributes;
    using common::json::field;
    return common::json::fields(field("ConsistentRead", &R::consistent_read),
                                field("ExpressionAttributeNames", &R::expression_attribute_names),
                                field("Keys", &R::keys), field("ProjectionExpression", &R::projection_expression));
  }
};

}  // namespace

common::Result<BatchGetItemRequest, common::json::Error> BatchGetItemRequest::deserialize(std::string_view body) {
  return common::json::from_str<BatchGetItemRequest>(body);
}

std::string BatchGetItemResponse::serialize(const BatchGetItemResponse& response) {
  std::string out = "{\"Responses\":";
  common::json::write_to(out, response.responses);
  out += ",\"UnprocessedKeys\":";
  std::map<std::string, UnprocessedEntry> unprocessed;
  for (const auto& [table, entry] : response.unprocessed_keys) {
    // Copies the entry into the derived type, whose json_fields hides the base's; writing the base
    // would use the request's member order.
    unprocessed.emplace(table, UnprocessedEntry{entry});
  }
  common::json::write_to(out, unprocessed);
  if (response.consumed_capacity) {
    out += ",\"ConsumedCapacity\":";
    common::json::write_to(out, *response.consumed_capacity);
  }
  out.push_back('}');
  return out;
}

}  // namespace tessaloy::actions::batch_get_item
