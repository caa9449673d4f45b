// Key-condition expressions of Query: an equality on the partition key, optionally joined by
// AND with one condition on the sort key. Parsed (names resolved), then values resolved, then
// turned into comparisons on the stored sort-key text.
// Pure functions on the request's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::expressions::key_condition {

using types::AttributeValue;

enum class CondKind : std::uint8_t { Eq, Lt, Le, Gt, Ge, Between, BeginsWith };

// One parsed clause: the attribute it tests (resolved) and its value placeholders (not).
struct ParsedCond {
  CondKind kind = CondKind::Eq;
  std::string name;
  std::string value;  // the one placeholder; the low one for Between
  std::string high;   // Between only
};

struct KeyCondition {
  std::string pk_name;
  std::string pk_value;  // placeholder text
  std::optional<ParsedCond> sort;
};

struct ResolvedSortKeyCondition {
  CondKind kind = CondKind::Eq;
  std::string name;
  AttributeValue value;  // the one value; the low one for Between; the prefix for BeginsWith
  AttributeValue high;   // Between only

  const std::string& sk_name() const { return name; }
  // (operator, key text) pairs on the stored sort-key column, in order. A begins_with
  // becomes a byte range [prefix, successor(prefix)) on the key text: exact and
  // case-sensitive, and served by the key index (a LIKE would fold ASCII case). A prefix
  // whose successor does not exist gives only the lower bound.
  std::vector<std::pair<std::string, std::string>> to_sql_conditions() const;
};

struct ResolvedKeyCondition {
  std::string pk_name;
  AttributeValue pk_value;
  std::optional<ResolvedSortKeyCondition> sort;
};

common::Result<KeyCondition, std::string> parse(std::string_view text, const TrackedExpressionAttributes& tracker);
common::Result<ResolvedKeyCondition, std::string> resolve_values(const KeyCondition& cond,
                                                                 const TrackedExpressionAttributes& tracker);

// True when the bounds are in order (low <= high) by the key rules of BETWEEN.
bool between_order_valid(const AttributeValue& low, const AttributeValue& high);
// The short value form of the BETWEEN messages.
std::string format_attr_value_short(const AttributeValue& value);
// The smallest text greater than every text that starts with `prefix`, if any.
std::optional<std::string> prefix_successor(std::string_view prefix);

}  // namespace tessaloy::expressions::key_condition
