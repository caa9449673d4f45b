/*
 * Converts the request from JSON and the response to JSON with the shared library, guided by the
 * json_fields lists of the records.
 */
#include "engine/actions/transact_get_items/records.h"

namespace tessaloy::actions::transact_get_items {

common::Result<TransactGetItemsRequest, common::json::Error> TransactGetItemsRequest::deserialize(
    std::string_view body) {
  return common::json::from_str<TransactGetItemsRequest>(body);
}

std::string TransactGetItemsResponse::serialize(const TransactGetItemsResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::transact_get_items
