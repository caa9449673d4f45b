#include "engine/actions/transact_get_items/records.h"

namespace tessaloy::actions::transact_get_items {

common::Result<TransactGetItemsRequest, common::json::Error> TransactGetItemsRequest::deserialize(std::string_view body) {
  auto r = common::json::from_str<TransactGetItemsRequest>(body);
  if (!r) return common::Err{std::move(r).error()};
  return std::move(r).value();
}

std::string TransactGetResponse::serialize(const TransactGetResponse& response) {
  return common::json::to_string(response);
}

std::string TransactGetItemsResponse::serialize(const TransactGetItemsResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::transact_get_items
