// The Query request record with the wire reader, and the response record (shared with Scan).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/page_request.h"
#include "engine/actions/page_response.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::query {

// Read from a wire body as the members below, in the declared order that the array form of
// a body follows (exact names, others skipped, null as absent, duplicates refused); then the
// constraints are judged, every failure reported at once, before anything after the value.
struct QueryRequest : PageRequestMembers {
  std::optional<std::string> key_condition_expression;
  bool scan_index_forward = true;  // null is a type error
  std::optional<common::json::Value> key_conditions;
  std::optional<common::json::Value> query_filter;

  static constexpr std::string_view json_name = "QueryRequestRaw";
  static constexpr auto json_fields() {
    using R = QueryRequest;
    using common::json::field;
    return common::json::join_fields(
        table_field(), field("KeyConditionExpression", &R::key_condition_expression).or_default(), expression_fields(),
        field("ScanIndexForward", &R::scan_index_forward).or_default(), page_fields(), capacity_field(),
        field("KeyConditions", &R::key_conditions).or_default(), attributes_field(),
        field("QueryFilter", &R::query_filter).or_default(), operator_field());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages, which win over trailing characters).
  static common::Result<QueryRequest, common::json::Error> deserialize(std::string_view body);
};

using QueryResponse = PageResponse;

}  // namespace tessaloy::actions::query
