// The DescribeTable request and response records, with the wire reader. The desktop
// program builds DescribeTableRequest in code; only bodies read from the wire pass the
// table-name rule (presence, length, characters; the first failure alone, as
// a validation failure).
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

namespace tessaloy::actions::describe_table {

// Read from a wire body as the member below (exact name, others skipped, null as absent, or
// an array giving the members by position); its absence is the table-name rule's to report.
struct DescribeTableRequest : TableNameMember {
  static constexpr std::string_view json_name = "DescribeTableRequestRaw";
  static constexpr auto json_fields() { return table_name_fields(); }

  // Reads a wire body; the failure is the text the wire server reports.
  static common::Result<DescribeTableRequest, common::json::Error> deserialize(std::string_view body);
};

struct DescribeTableResponse {
  TableDescription table;

  static constexpr std::string_view json_name = "DescribeTableResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Table", &DescribeTableResponse::table));
  }
};

}  // namespace tessaloy::actions::describe_table
