/*
 * Converts between plain JSON and engine items through aws::serialization, and turns a JSON object
 * into a map of names.
 */
#include "src/dynamo/local/marshall.h"

#include "src/aws/serialization.h"

namespace quorvane::dynamo::local::marshall {

common::Result<tessaloy::types::Item, std::string> json_object_to_tessaloy_item(const common::json::Value& value) {
  if (!value.is_object()) return common::Err{std::string(kNotAnObject)};
  return aws::serialization::json_to_item(value);
}

common::json::Value tessaloy_item_to_json(const tessaloy::types::Item& item) {
  return aws::serialization::item_to_json(item);
}

std::optional<std::map<std::string, std::string>> json_to_name_map(const common::json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Members that are not strings are left out without an error, so {"a":"x","b":1} gives only a.
    if (it.value().is_string()) out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

}  // namespace quorvane::dynamo::local::marshall
