/*
 * Reads a GetItem body in two steps and writes the response. Malformed JSON fails at once;
 * constraint failures are collected first and returned together.
 */
#include "engine/actions/get_item/records.h"

#include "engine/actions/request_reader.h"

namespace tessaloy::actions::get_item {

namespace {
constexpr std::string_view kAttributesToGetEmpty =
    "Value '[]' at 'attributesToGet' failed to satisfy constraint: Member must have length greater than or equal to 1";
}  // namespace

common::Result<GetItemRequest, common::json::Error> GetItemRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<GetItemRequest>(body));
  request_reader::Constraints c;
  // Tests whether the key was given, so an empty object passes here and is left to the schema
  // check.
  c.not_null(request.key.given, "key");
  c.table_name(request.table_name.view());
  c.declared_sets(request);
  // Added last, so this message follows the others in the joined text.
  if (request.attributes_to_get && request.attributes_to_get->empty()) c.add(std::string(kAttributesToGetEmpty));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

std::string GetItemResponse::serialize(const GetItemResponse& response) { return common::json::to_string(response); }

}  // namespace tessaloy::actions::get_item
