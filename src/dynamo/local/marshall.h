// Plain JSON to and from the engine's items, for the local-database path. The value rule is
// the one of aws::serialization, so a local database and the cloud give the same plain JSON.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"

namespace quorvane::dynamo::local::marshall {

inline constexpr std::string_view kNotAnObject = "Expected a JSON object of attributes";

common::Result<tessaloy::types::Item, std::string> json_object_to_tessaloy_item(const common::json::Value& value);
common::json::Value tessaloy_item_to_json(const tessaloy::types::Item& item);
// The string-valued members of an object (placeholder to attribute name); nothing for a
// value that is not an object. Never fails.
std::optional<std::map<std::string, std::string>> json_to_name_map(const common::json::Value& value);

}  // namespace quorvane::dynamo::local::marshall
