// The texts the PartiQL tokenizer, parser and evaluators answer with, grouped by subject.
// Each fragment is spelled once here; the builders below put the full messages together
// (on failure paths only).
//
// Pure constants and functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/text/ascii.h"

namespace tessaloy::partiql::texts {

// ---- Statements --------------------------------------------------------------------------
inline constexpr std::string_view kEmptyStatement = "Empty statement";
// Texts named Prefix end in a colon and a space, so the offending text is appended directly. Texts
// named Template hold {} slots and must go through fill, or the braces would show up in the
// message.
inline constexpr std::string_view kUnsupportedStatementPrefix = "Unsupported statement type: ";
inline constexpr std::string_view kUnexpectedTokenPrefix = "Unexpected token: ";
inline constexpr std::string_view kUnexpectedCharacterTemplate = "Unexpected character: '{}'";
inline constexpr std::string_view kUpdateNeedsClause = "UPDATE requires at least one SET or REMOVE clause";

// ---- What a parser expected --------------------------------------------------------------
inline constexpr std::string_view kExpectedTemplate = "Expected {}";
// For a literal token, which gets its quotes here: filling in AND gives "Expected 'AND'".
// Descriptions such as "table name" belong in kExpectedTemplate, which adds none.
inline constexpr std::string_view kExpectedQuotedTemplate = "Expected '{}'";
// Starts with a space because it is joined straight onto a finished "Expected ..." text. The
// wording differs from kGotTemplate, and the tokenizer tests compare whole messages, so the two
// cannot be swapped.
inline constexpr std::string_view kButGotTemplate = " but got '{}'";
inline constexpr std::string_view kGotTemplate = ", got '{}'";
inline constexpr std::string_view kExpectedCommaInTemplate = "Expected ',' in {}";
inline constexpr std::string_view kNeedsPathTemplate = "Expected attribute path on left side of '{}' expression";

// The things "Expected {}" names.
inline constexpr std::string_view kWantProjection = "projection";
inline constexpr std::string_view kWantProjectionName = "projection attribute name";
// Carries its own quotes around the brackets, so it suits the unquoted template: "Expected index
// in '[]'".
inline constexpr std::string_view kWantIndex = "index in '[]'";
inline constexpr std::string_view kWantTableName = "table name";
inline constexpr std::string_view kWantSetPath = "attribute path in SET";
inline constexpr std::string_view kWantRemovePath = "attribute path in REMOVE";
inline constexpr std::string_view kWantCondition = "condition in WHERE";
inline constexpr std::string_view kWantNotFunction = "function name after NOT";
inline constexpr std::string_view kWantFunctionPath = "path in function";
inline constexpr std::string_view kWantOperator = "operator after attribute path";
// Names two alternatives, each already quoted; in kExpectedQuotedTemplate the quotes would be
// doubled.
inline constexpr std::string_view kWantInOpen = "'(' or '[' after IN";
// Differs from kWantAfterIsGot below in naming NOT alone rather than NOT MISSING; they are
// separate messages, not two spellings of one.
inline constexpr std::string_view kWantAfterIs = "MISSING or NOT after IS";
inline constexpr std::string_view kWantAfterIsGot = "MISSING or NOT MISSING after IS";
inline constexpr std::string_view kWantValue = "value";
inline constexpr std::string_view kWantNameAfterDot = "attribute name after '.'";

// ---- Conditions --------------------------------------------------------------------------
inline constexpr std::string_view kUnsupportedNotPrefix = "Unsupported NOT function: ";
inline constexpr std::string_view kUnknownOperatorPrefix = "Unknown operator: ";

// ---- Literals ----------------------------------------------------------------------------
inline constexpr std::string_view kUnexpectedEndTemplate = "Unexpected end of {}";
// What "Unexpected end of {}" names.
inline constexpr std::string_view kInList = "IN list";
// Fills the same slot as its neighbours: "Unexpected end of list". These are bare nouns, with no
// article or final stop, because they close the sentence.
inline constexpr std::string_view kList = "list";
inline constexpr std::string_view kMapLiteral = "map literal";
inline constexpr std::string_view kSetLiteral = "set literal";
inline constexpr std::string_view kItemLiteral = "item literal";

inline constexpr std::string_view kUnexpectedValueTokenPrefix = "Unexpected value token: ";
inline constexpr std::string_view kUnexpectedItemValuePrefix = "Unexpected value in item literal: ";
// The 32 is written out in the text, while the bound itself is Tokenizer::kMaxLiteralDepth.
// Changing one calls for the same change in the other.
inline constexpr std::string_view kLiteralTooDeep = "Literal nesting exceeds limit of 32";
// Complete sentences with no slot, one for each kind of container, so the answer tells the user
// which literal held the placeholder.
inline constexpr std::string_view kParameterInList =
    "Parameter placeholders inside list literals are not yet supported";
inline constexpr std::string_view kParameterInMap = "Parameter placeholders inside map literals are not yet supported";
inline constexpr std::string_view kParameterInSet = "Parameter placeholders in set literals are not supported";
inline constexpr std::string_view kParameterInNestedMap =
    "Parameter placeholders inside nested map literals are not yet fully supported";
inline constexpr std::string_view kEmptySet = "Set literals cannot be empty";
// The slot stands in the middle of the sentence, so this cannot be built by appending as the
// prefix texts are.
inline constexpr std::string_view kMixedSetTemplate = "Mixed types in {} set literal";
inline constexpr std::string_view kUnsupportedSetElementPrefix = "Unsupported element type in set literal: ";

// ---- Evaluation --------------------------------------------------------------------------
inline constexpr std::string_view kParameterOutOfRangeTemplate = "Parameter index {} out of range (have {} parameters)";
// The slot takes the word "add" or "subtract". The same text answers for a bad operand and for a
// stored value of the wrong kind.
inline constexpr std::string_view kNumericOperandsTemplate = "SET expression {} requires numeric attribute and operand";
inline constexpr std::string_view kListAppendNeedsLists = "list_append requires list operands";

// ---- Builders ----------------------------------------------------------------------------
using common::text::fill;

// "Expected {what}".
inline std::string expected(std::string_view what) { return fill(kExpectedTemplate, what); }

// "Expected {what}, got '{got}'".
inline std::string expected_got(std::string_view what, std::string_view got) {
  // Each half is filled by itself before joining, so braces inside `what` cannot take the slot
  // meant for `got`. For "value" and ")" the result is "Expected value, got ')'".
  return expected(what) + fill(kGotTemplate, got);
}

// "Expected '{token}' but got '{got}'".
inline std::string expected_token_but_got(std::string_view token, std::string_view got) {
  // The token read is shown as the tokenizer keeps it, so a quoted token brings its own quotes
  // inside these: 'a' appears as ''a''.
  return fill(kExpectedQuotedTemplate, token) + fill(kButGotTemplate, got);
}

}  // namespace tessaloy::partiql::texts
