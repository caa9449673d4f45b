// The table-name rule of the requests that name one existing table and nothing else
// (DescribeTable, DeleteTable), as the body reader applies it: presence, then length in
// bytes, then the character set, each failure reported alone. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.h"

namespace tessaloy::actions {

inline constexpr std::string_view kTableNameRequired =
    "The parameter 'TableName' is required but was not present in the request";
inline constexpr std::string_view kTableNameLength =
    "TableName must be at least 3 characters long and at most 255 characters long";

// Nothing when the name passes; otherwise the validation failure of the first failed check.
std::optional<common::json::Error> check_named_table(std::optional<std::string_view> name);

}  // namespace tessaloy::actions
