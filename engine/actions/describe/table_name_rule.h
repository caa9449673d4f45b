// The table-name rule of the requests that name one existing table and nothing else
// (DescribeTable, DeleteTable), as the body reader applies it: presence, then length in
// bytes, then the character set, each failure reported alone. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tessaloy::actions {

inline constexpr std::string_view kTableNameRequired =
    "The parameter 'TableName' is required but was not present in the request";
inline constexpr std::string_view kTableNameLength =
    "TableName must be at least 3 characters long and at most 255 characters long";

// The name when it passes; otherwise the message of the first failed check (without the
// reader's validation form).
common::Result<std::string, std::string> check_named_table(std::optional<std::string> name);

}  // namespace tessaloy::actions
