// The legacy condition members of Query and Scan: KeyConditions, QueryFilter and ScanFilter
// (attribute name to ComparisonOperator and AttributeValueList), joined by
// ConditionalOperator. They are checked in their raw JSON form with the service's messages,
// read into maps, and turned into expression text with placeholders of their own, which the
// operation then treats as its own KeyConditionExpression or FilterExpression. Pure
// functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::legacy_conditions {

// One entry of QueryFilter or ScanFilter; KeyConditions entries have the same shape.
struct FilterCondition {
  std::string comparison_operator;  // absent reads as the empty text
  std::optional<std::vector<types::AttributeValue>> attribute_value_list;

  static constexpr std::string_view json_name = "FilterCondition";
  static constexpr auto json_fields() {
    return common::json::fields(
        common::json::field("ComparisonOperator", &FilterCondition::comparison_operator).or_default(),
        common::json::field("AttributeValueList", &FilterCondition::attribute_value_list).or_default());
  }
};
using KeyCondition = FilterCondition;

// Attribute name to condition, in byte order of the names.
using FilterConditionMap = std::map<std::string, FilterCondition>;
using KeyConditionMap = std::map<std::string, KeyCondition>;

// Every value of every AttributeValueList of a raw condition map is a well-formed value
// (kind, number, set rules). Anything but a non-empty object passes.
errors::Status validate_filter_conditions_raw(const std::optional<common::json::Value>& raw,
                                              std::string_view member);
// Value counts and value kinds per operator. Anything but a non-empty object passes.
errors::Status validate_filter_condition_args(const std::optional<common::json::Value>& raw);

// Reads a condition map. A value that is not such a map fails the request (it is never
// dropped): a misshapen attribute value as a ValidationException with the value reader's
// wording, anything else as a SerializationException with the JSON reader's text.
errors::Result<FilterConditionMap> read_filter_conditions(const common::json::Value& raw);

// Every entry gives a clause: an entry that the conversion would leave out (an operator it
// does not know, or a value count that does not fit the operator in any letter case) fails
// here, so that no condition of the request is ever skipped. `member` names the
// parameter in the unknown-operator message.
errors::Status check_conditions_convertible(const FilterConditionMap& conditions, std::string_view member);

struct ConvertedConditions {
  std::string text;                            // empty when no entry gave a clause
  types::Item values;                          // value placeholder to value
  std::map<std::string, std::string> names;    // name placeholder to attribute name
};

// The name placeholder of an attribute: "{prefix}{name}" when the name is a word the
// expression tokenizer reads whole (letters, digits, "_"), else a numbered placeholder of
// a separate form, so that every attribute name is reached.
std::string legacy_name_placeholder(std::string_view prefix, std::string_view numbered_prefix,
                                    const std::string& name, size_t& numbered);

// QueryFilter / ScanFilter to filter text ("#qf_" and ":qf_v" placeholders), clauses in
// byte order, joined by OR when ConditionalOperator is "or" in any case, else AND.
ConvertedConditions convert_filter_conditions(const FilterConditionMap& conditions,
                                              const std::optional<std::string>& conditional_operator);

// KeyConditions to key-condition text ("#kc_" and ":kc_v" placeholders), the partition key
// first; fails with "Unsupported KeyConditions ComparisonOperator: {}".
errors::Result<ConvertedConditions> convert_key_conditions(const KeyConditionMap& conditions,
                                                           const std::optional<std::string>& partition_key);

}  // namespace tessaloy::actions::legacy_conditions
