// The project's one JSON value type. nlohmann::json keeps signed, unsigned and floating
// numbers apart, and its objects iterate in byte order of their member names.
#pragma once

#include <nlohmann/json.hpp>

namespace common::json {

using Value = nlohmann::json;
// For values whose members must keep the order in which they were inserted.
using OrderedValue = nlohmann::ordered_json;

}  // namespace common::json
