// Condition and filter expressions: one grammar, one parser, and the checks and evaluation
// of a parsed tree against items. Placeholders are not resolved while parsing, so one tree
// serves every item of a request; they are resolved per use through the request's
// TrackedExpressionAttributes.
//
// Messages carry no prefix; the calling operation adds "Invalid ConditionExpression: " or
// "Invalid FilterExpression: " (except the two BETWEEN-bound messages, which carry theirs).
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/tokenizer.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::expressions::condition {

using types::AttributeValue;
using types::Item;

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Operand {
  enum class Kind : std::uint8_t { Path, Value, Size };
  Kind kind = Kind::Path;
  Path path;          // Path and Size
  std::string value;  // Value: the placeholder text with its colon

  static Operand of_path(Path p) { return {Kind::Path, std::move(p), {}}; }
  static Operand of_value(std::string v) { return {Kind::Value, {}, std::move(v)}; }
  static Operand of_size(Path p) { return {Kind::Size, std::move(p), {}}; }
  bool operator==(const Operand&) const = default;
};

struct ConditionExpr {
  enum class Kind : std::uint8_t {
    Comparison,
    Between,
    In,
    AttributeExists,
    AttributeNotExists,
    AttributeType,
    BeginsWith,
    Contains,
    And,
    Or,
    Not,
  };
  Kind kind = Kind::Comparison;
  CompareOp op = CompareOp::Eq;  // Comparison
  // Comparison: left, right. Between: value, low, high. In: value, then the candidates.
  // AttributeType: the type operand. BeginsWith: subject, prefix. Contains: subject, sought.
  std::vector<Operand> operands;
  Path path;  // AttributeExists, AttributeNotExists, AttributeType
  std::unique_ptr<ConditionExpr> left;   // And, Or; Not's inner condition
  std::unique_ptr<ConditionExpr> right;  // And, Or
};

// Parses a condition or filter expression.
common::Result<ConditionExpr, std::string> parse(std::string_view text);

// Reads one document path from the stream, leaving it on the first token after the path.
// Shared with the update and key-condition parsers.
common::Result<Path, std::string> parse_raw_path(tokenizer::TokenStream& ts);

// The BETWEEN bounds given as value placeholders: same kind, low not above high.
common::Status validate_static(const ConditionExpr& cond, const ExpressionAttributeValues* values);
// Every #name of every path is defined in the names map.
common::Status validate_name_refs(const ConditionExpr& cond, const ExpressionAttributeNames* names);
// begins_with prefix kinds and contains with identical operands.
common::Status validate_operand_semantics(const ConditionExpr& cond, const ExpressionAttributeNames* names,
                                          const ExpressionAttributeValues* values);
// The first path of two or more steps whose top-level name is in `first` (flag 0) or, failing
// that, in `second` (flag 1).
std::optional<std::pair<std::string, int>> check_non_scalar_key_access(
    const ConditionExpr& cond, const ExpressionAttributeNames* names, const std::vector<std::string>& first,
    const std::vector<std::string>& second);
// Top-level attribute names of the condition's paths, sorted, without duplicates.
std::vector<std::string> extract_top_level_attributes(const ConditionExpr& cond,
                                                      const ExpressionAttributeNames* names);
// Resolves every placeholder of the condition once, recording it as used.
common::Status track_references(const ConditionExpr& cond, const TrackedExpressionAttributes& resolver);

// Recording walks: mark every placeholder of an operand or condition as used without
// resolving it (for operations that check usage without evaluating).
void walk_operand(const Operand& operand, const TrackedExpressionAttributes& tracker);
void walk_condition(const ConditionExpr& cond, const TrackedExpressionAttributes& tracker);

// The operand's value for one item: absent when the path leads nowhere or size() has no size.
common::Result<std::optional<AttributeValue>, std::string> resolve_operand(
    const Operand& operand, const Item& item, const TrackedExpressionAttributes& resolver);
common::Result<bool, std::string> evaluate(const ConditionExpr& cond, const Item& item,
                                           const TrackedExpressionAttributes& resolver);
bool compare_values(const AttributeValue& left, CompareOp op, const AttributeValue& right);
// Evaluates with a resolver that records nothing.
common::Result<bool, std::string> evaluate_without_tracking(const ConditionExpr& cond, const Item& item,
                                                            const ExpressionAttributeNames* names,
                                                            const ExpressionAttributeValues* values);
// The short form of a value in the BETWEEN messages ("S:x", "N:10", "SS:[\"a\", \"b\"]").
std::string format_av_for_error(const AttributeValue& value);
// The refusal of a BETWEEN in the expression member `expression` ("ConditionExpression",
// "KeyConditionExpression") whose bounds differ in type (`same_type` false) or are out of
// order, naming both bounds.
std::string between_bounds_error(std::string_view expression, bool same_type, const AttributeValue& low,
                                 const AttributeValue& high);

}  // namespace tessaloy::expressions::condition
