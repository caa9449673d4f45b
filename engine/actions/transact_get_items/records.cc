#include "engine/actions/transact_get_items/records.h"

namespace tessaloy::actions::transact_get_items {

namespace {
// The record layer words every positional expectation in the plural; a one-member record
// is "with 1 element".
constexpr std::string_view kOneMemberPlural = "expected struct TransactGetItem with 1 elements";
constexpr std::string_view kOneMemberSingular = "expected struct TransactGetItem with 1 element";
}  // namespace

common::Result<TransactGetItemsRequest, std::string> TransactGetItemsRequest::deserialize(std::string_view body) {
  auto r = common::json::from_str<TransactGetItemsRequest>(body);
  if (!r) {
    std::string text = r.error().to_string();
    if (auto at = text.find(kOneMemberPlural); at != std::string::npos)
      text.replace(at, kOneMemberPlural.size(), kOneMemberSingular);
    return common::Err{std::move(text)};
  }
  return std::move(r).value();
}

std::string TransactGetResponse::serialize(const TransactGetResponse& response) {
  return common::json::to_string(response);
}

std::string TransactGetItemsResponse::serialize(const TransactGetItemsResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::transact_get_items
