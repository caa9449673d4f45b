// The DeleteTable request and response records, with the wire reader (the same table-name
// rule as DescribeTable: the first failure alone, as a validation failure).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/describe/table_description.h"

namespace tessaloy::actions::delete_table {

// Read from a wire body as the member below; its absence is the table-name rule's to report.
struct DeleteTableRequest {
  common::json::Required<std::string> table_name;

  static constexpr std::string_view json_name = "DeleteTableRequestRaw";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableName", &DeleteTableRequest::table_name).or_default());
  }

  // Reads a wire body; the failure is the text the wire server reports.
  static common::Result<DeleteTableRequest, common::json::Error> deserialize(std::string_view body);
};

struct DeleteTableResponse {
  TableDescription table_description;

  static constexpr std::string_view json_name = "DeleteTableResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableDescription", &DeleteTableResponse::table_description));
  }
};

}  // namespace tessaloy::actions::delete_table

namespace tessaloy {
using actions::delete_table::DeleteTableRequest;
using actions::delete_table::DeleteTableResponse;
}  // namespace tessaloy
