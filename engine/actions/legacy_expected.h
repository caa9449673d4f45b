// The legacy `Expected` write condition: read from the request's JSON, checked with the
// service's messages and turned into condition-expression text with placeholders of its
// own, which the operation then evaluates as an ordinary ConditionExpression. Pure
// functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::legacy_expected {

struct ExpectedCondition {
  std::optional<types::AttributeValue> value;
  std::optional<bool> exists;
  std::optional<std::string> comparison_operator;
  std::optional<std::vector<types::AttributeValue>> attribute_value_list;

  static constexpr std::string_view json_name = "ExpectedCondition";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Value", &ExpectedCondition::value).or_default(),
                           common::json::field("Exists", &ExpectedCondition::exists).or_default(),
                           common::json::field("ComparisonOperator", &ExpectedCondition::comparison_operator).or_default(),
                           common::json::field("AttributeValueList", &ExpectedCondition::attribute_value_list).or_default());
  }
};

// Attribute name to its condition; visited in byte order of the names.
using ExpectedMap = std::map<std::string, ExpectedCondition>;

// Reads the `Expected` member of a request. A value that is not such a map fails the
// request: a misshapen attribute value as a ValidationException with the value reader's
// wording, anything else as a SerializationException with the JSON reader's text.
errors::Result<ExpectedMap> read_expected(const common::json::Value& expected);

errors::Status validate_expected_conditions(const ExpectedMap& expected);

struct ConvertedCondition {
  std::string text;   // empty when the map gave no clause
  types::Item values; // value placeholder to value
};
errors::Result<ConvertedCondition> convert_expected_to_condition(const ExpectedMap& expected,
                                                                 const std::optional<std::string>& conditional_operator);

// The name placeholder of the attribute at `index` in the map's order. Numbered, so that
// every attribute name, whatever characters it holds, is reached through its placeholder.
std::string expected_name_placeholder(size_t index);
// Placeholder to attribute name, for every attribute of the map.
std::map<std::string, std::string> expected_attr_names(const ExpectedMap& expected);

}  // namespace tessaloy::actions::legacy_expected
