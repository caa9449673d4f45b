// The ListTables request and response records, with the wire reader. A body read from the
// wire has every check run and every failure reported at once (one validation failure
// of the joined messages); a request built in code is taken as it is and its Limit clamped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/database_records_fwd.h"

namespace tessaloy::actions::list_tables {

struct ListTablesRequest {
  std::optional<std::string> exclusive_start_table_name;
  std::optional<std::int64_t> limit;

  static constexpr std::string_view json_name = "ListTablesRequestRaw";
  static constexpr auto json_fields() {
    using R = ListTablesRequest;
    using common::json::field;
    return common::json::fields(field("ExclusiveStartTableName", &R::exclusive_start_table_name).or_default(),
                           field("Limit", &R::limit).or_default());
  }

  // Reads a wire body; the failure is the text the wire server reports.
  static common::Result<ListTablesRequest, common::json::Error> deserialize(std::string_view body);
};

struct ListTablesResponse {
  std::vector<std::string> table_names;  // always written, possibly empty
  std::optional<std::string> last_evaluated_table_name;

  static constexpr std::string_view json_name = "ListTablesResponse";
  static constexpr auto json_fields() {
    using R = ListTablesResponse;
    using common::json::field;
    return common::json::fields(field("TableNames", &R::table_names),
                           field("LastEvaluatedTableName", &R::last_evaluated_table_name));
  }
};

}  // namespace tessaloy::actions::list_tables
