// Update expressions: SET, REMOVE, ADD and DELETE sections parsed into an UpdateExpr, the
// checks UpdateItem runs before changing anything (placeholders defined, operand kinds,
// overlapping paths), and the application of a parsed expression to one item with exact
// decimal arithmetic.
//
// Placeholders stay unresolved in the parsed form; they are resolved per use through the
// request's TrackedExpressionAttributes. Every failure is one message text; the calling
// operation reports it as a validation error. Pure functions over caller-owned values;
// safe from any thread for distinct items and trackers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/paths.h"
#include "engine/expressions/tokenizer.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"
#include "engine/types/decimal.h"

namespace tessaloy::expressions::update {

using types::AttributeValue;
using types::Item;

struct SetValue;

// One operand of a SET value. Nested operands and the grouped value are owned by their
// parent, so the type nests without limit.
struct SetOperand {
  enum class Kind : std::uint8_t { Path, Value, IfNotExists, ListAppend, Group };
  Kind kind = Kind::Path;
  Path path;                        // Path; IfNotExists: the path tested
  std::string value;                // Value: the placeholder text with its colon
  std::vector<SetOperand> args;     // IfNotExists: {default}; ListAppend: {first, second}
  std::unique_ptr<SetValue> group;  // Group: the parenthesised value

  static SetOperand of_path(Path p);
  static SetOperand of_value(std::string placeholder);
  static SetOperand if_not_exists(Path p, SetOperand fallback);
  static SetOperand list_append(SetOperand first, SetOperand second);
  static SetOperand of_group(SetValue grouped);
};

// The right side of one SET action: one operand, or two joined by + or -.
struct SetValue {
  enum class Kind : std::uint8_t { Single, Plus, Minus };
  Kind kind = Kind::Single;
  std::vector<SetOperand> operands;  // one for Single, two for Plus and Minus

  static SetValue single(SetOperand operand);
  static SetValue plus(SetOperand first, SetOperand second);
  static SetValue minus(SetOperand first, SetOperand second);
};

struct SetAction {
  Path path;
  SetValue value;
};

// ADD and DELETE: the target path and one value placeholder (with its colon).
struct AddAction {
  Path path;
  std::string value;
};
struct DeleteAction {
  Path path;
  std::string value;
};

// The four sections, each in the order written; any may be empty.
struct UpdateExpr {
  std::vector<SetAction> set_actions;
  std::vector<Path> remove_paths;
  std::vector<AddAction> add_actions;
  std::vector<DeleteAction> delete_actions;
};

// ---- Parsing ---------------------------------------------------------------------------

// The start of every refusal of an update expression.
inline constexpr std::string_view kInvalidUpdateExpression = texts::kInvalidUpdateExpression;

// Parses an update expression. Empty or blank text gives four empty sections. Every
// message begins with kInvalidUpdateExpression.
common::Result<UpdateExpr, std::string> parse(std::string_view text);

// The item parsers, reading from the stream and leaving it behind what they consumed.
// Their messages are the raw ones; parse passes them through wrap_syntax_error.
common::Result<SetAction, std::string> parse_set_action(tokenizer::TokenStream& ts);
common::Result<SetValue, std::string> parse_set_value(tokenizer::TokenStream& ts);
common::Result<SetOperand, std::string> parse_set_operand(tokenizer::TokenStream& ts);
common::Result<AddAction, std::string> parse_add_action(tokenizer::TokenStream& ts);
common::Result<DeleteAction, std::string> parse_delete_action(tokenizer::TokenStream& ts);

// A message that already begins with "Invalid UpdateExpression:" stays; a reserved-word
// message gets that prefix; any other becomes "Invalid UpdateExpression: Syntax error; {}".
std::string wrap_syntax_error(std::string message);

// The body shared by the update and projection parsers for a tokenizer failure:
// Syntax error; token: "{}", near: "{}" with the offending character and, unless white
// space or the end follows, the character after it.
std::string tokenize_error_text(std::string_view text, const tokenizer::TokenizeError& error);

// ---- Checks ----------------------------------------------------------------------------

// UpdateItem's checks, in order, stopping at the first failure: every placeholder resolves
// (recorded as used), ADD values are N, SS, NS or BS and DELETE values SS, NS or BS, SET
// operands have fitting kinds, and no two paths overlap. Changes nothing but the tracker's
// record of used placeholders.
common::Status track_references(const UpdateExpr& expr, const TrackedExpressionAttributes& tracker);

common::Status track_set_operand_refs(const SetOperand& operand,
                                      const TrackedExpressionAttributes& tracker);
common::Status validate_set_value_types(const SetValue& value,
                                        const TrackedExpressionAttributes& tracker);
common::Status validate_set_operand_types(const SetOperand& operand,
                                          const TrackedExpressionAttributes& tracker);
common::Status validate_arithmetic_operand(const SetOperand& operand, std::string_view op,
                                           const TrackedExpressionAttributes& tracker);

// The path with each '#' step replaced by its name; an undefined one stays as written.
Path resolve_tracked_path(const Path& path, const TrackedExpressionAttributes& tracker);

// Paths in the overlap message: [a, b, [2]] (shared with the other path operations).
using expressions::format_path_for_error;

// The service's name of a kind in operand-type messages ("STRING", "NUMBER", "SS", ...).
std::string_view type_name(types::Kind kind);

// ---- Recording walks -------------------------------------------------------------------
// Mark placeholders as used without resolving them (update actions of transactions).
// They never fail and record whatever the tracker's tracking flag says.

void walk_set_operand(const TrackedExpressionAttributes& tracker, const SetOperand& operand);
void track_update_expr(const TrackedExpressionAttributes& tracker, const UpdateExpr& expr);

// ---- Application -----------------------------------------------------------------------

// Applies the expression to the item in place: SET values are evaluated against a
// snapshot taken at the start, then REMOVE, ADD and DELETE act on the item as the earlier
// actions left it. After a failure the item is partly changed and should be discarded.
common::Status apply(Item& item, const UpdateExpr& expr, const TrackedExpressionAttributes& tracker);

common::Result<AttributeValue, std::string> evaluate_set_value(
    const SetValue& value, const Item& snapshot, const TrackedExpressionAttributes& tracker);
common::Result<AttributeValue, std::string> evaluate_set_operand(
    const SetOperand& operand, const Item& snapshot, const TrackedExpressionAttributes& tracker);

// ADD of one value at a resolved path: creates the attribute, adds numbers exactly, unites
// sets or concatenates lists.
common::Status apply_add(Item& item, const Path& path, AttributeValue value);
// DELETE of set members at a resolved path; removes the attribute when no member remains.
common::Status apply_delete(Item& item, const Path& path, AttributeValue value);

// The number text of an arithmetic result: plain positional notation (integers without
// exponent), except magnitudes below 0.000001, written as 1E-7 or 1.5E-7.
std::string format_number(const types::Decimal& value);

// Success when the value can be stored as a number (at most 38 significant digits, within
// the magnitude range), else the matching number message.
common::Status check_number_limits(const types::Decimal& value);

}  // namespace tessaloy::expressions::update
