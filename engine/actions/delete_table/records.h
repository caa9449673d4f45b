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
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"

namespace tessaloy::actions::delete_table {

// Read from a wire body as the member below; its absence is the table-name rule's to report.
struct DeleteTableRequest : TableNameMember {
  static constexpr std::string_view json_name = "DeleteTableRequestRaw";
  static constexpr auto json_fields() { return table_name_fields(); }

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
