/*
 * Reads a Query body through the shared page reader and adds this request's own check, that a
 * given limit is not zero.
 */
#include "engine/actions/query/records.h"

namespace tessaloy::actions::query {

namespace {
constexpr std::string_view kLimitTooSmall =
    "Value at 'Limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
}  // namespace

common::Result<QueryRequest, common::json::Error> QueryRequest::deserialize(std::string_view body) {
  return read_page_request<QueryRequest>(body, [](const QueryRequest& request, request_reader::Constraints& c) {
    // An absent limit passes; a negative one fails earlier, as a usize.
    if (request.limit && request.limit->v == 0) c.add(std::string(kLimitTooSmall));
  });
}

}  // namespace tessaloy::actions::query
