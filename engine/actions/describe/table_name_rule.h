// The table-name rule of the requests that name one existing table and nothing else
// (DescribeTable, DeleteTable), as the body reader applies it: presence, then length in
// bytes, then the character set, each failure reported alone. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions {

// The refusals of a missing name and of a name of the wrong length.
using validation::texts::kTableNameLength;
using validation::texts::kTableNameRequired;

// Nothing when the name passes; otherwise the validation failure of the first failed check.
std::optional<common::json::Error> check_named_table(std::optional<std::string_view> name);

}  // namespace tessaloy::actions
