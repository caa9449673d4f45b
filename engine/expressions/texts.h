// The texts the expression parsers and evaluators answer with, word for word as the service
// words them, grouped by subject. Each fragment is spelled once here; the builders below put
// the full messages together (on failure paths only: a refusal is rare next to a request).
//
// The shared parsers' messages carry no prefix; the caller names its expression member
// ("Invalid ConditionExpression: ..."). Update messages are the exception: every one begins
// with kInvalidUpdateExpression, so a message that already has it passes through unchanged.
//
// In a template, "{}" takes an argument and braces around it stand as written:
// "keys: {{}}" filled with "a, b" reads "keys: {a, b}".
//
// Pure constants and functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/text/ascii.h"

namespace tessaloy::expressions::texts {

// ---- The expression members refusals name ------------------------------------------------
inline constexpr std::string_view kUpdateExpression = "UpdateExpression";
inline constexpr std::string_view kConditionExpression = "ConditionExpression";
inline constexpr std::string_view kKeyConditionExpression = "KeyConditionExpression";
inline constexpr std::string_view kProjectionExpression = "ProjectionExpression";

// "Invalid {member}: {message}".
inline constexpr std::string_view kInvalidTemplate = "Invalid {}: {}";
// The start of every refusal of an update expression (kInvalidTemplate's words for it).
inline constexpr std::string_view kInvalidUpdateExpression = "Invalid UpdateExpression:";

// ---- Syntax ------------------------------------------------------------------------------
inline constexpr std::string_view kSyntaxErrorTemplate = "Syntax error; {}";
inline constexpr std::string_view kTokenTemplate = "token: \"{}\"";
inline constexpr std::string_view kNearTemplate = ", near: \"{}\"";
inline constexpr std::string_view kRedundantParens = "The expression has redundant parentheses;";
inline constexpr std::string_view kExpectedTemplate = "Expected {}";
inline constexpr std::string_view kGotTemplate = ", got {}";
inline constexpr std::string_view kEndOfExpression = "end of expression";
inline constexpr std::string_view kInvalidIndexPrefix = "Invalid index: ";
inline constexpr std::string_view kReservedKeyword = "Attribute name is a reserved keyword";
inline constexpr std::string_view kReservedKeywordDetail = "; reserved keyword: ";

// What a parser expected where "Expected {}" names it.
inline constexpr std::string_view kWantOperand = "operand";
inline constexpr std::string_view kWantComparison = "comparison operator, BETWEEN, or IN";
inline constexpr std::string_view kWantAttributeName = "attribute name";
inline constexpr std::string_view kWantNameAfterDot = "attribute name after '.'";
inline constexpr std::string_view kWantNumberInBrackets = "number in brackets";
inline constexpr std::string_view kWantSetOperand = "operand in SET";
inline constexpr std::string_view kWantAddValue = "value reference in ADD";
inline constexpr std::string_view kWantDeleteValue = "value reference in DELETE";
inline constexpr std::string_view kWantValueReference = "value reference";
inline constexpr std::string_view kWantNamedValueReference = "value reference (:name)";
inline constexpr std::string_view kWantClosingParenTemplate = "closing parenthesis in {}";

// ---- Size --------------------------------------------------------------------------------
inline constexpr std::string_view kExpressionTooLarge = "Expression size has exceeded the maximum allowed size;";
inline constexpr std::string_view kExpressionSizeTemplate = "{} expression size: {}";

// ---- Operators and functions -------------------------------------------------------------
inline constexpr std::string_view kInvalidFunctionPrefix = "Invalid function name; function: ";
inline constexpr std::string_view kOperatorTemplate = "operator: {}";
inline constexpr std::string_view kOperatorOrFunctionTemplate = "operator or function: {}";
inline constexpr std::string_view kOperandTypeTemplate =
    "Incorrect operand type for operator or function; {}, operand type: {}";
inline constexpr std::string_view kOperandCountTemplate =
    "Incorrect number of operands for operator or function; {}, number of operands: {}";
inline constexpr std::string_view kRequiresPathTemplate = "Operator or function requires a document path; {}";
inline constexpr std::string_view kDistinctOperandTemplate =
    "The first operand must be distinct from the remaining operands for this operator or function; {}, "
    "first operand: [{}]";
inline constexpr std::string_view kBetweenOrder =
    "The BETWEEN operator requires upper bound to be greater than or equal to lower bound; ";
inline constexpr std::string_view kBetweenTypes =
    "The BETWEEN operator requires same data type for lower and upper bounds; ";
inline constexpr std::string_view kBetweenBoundsTemplate =
    "lower bound operand: AttributeValue: {{}}, upper bound operand: AttributeValue: {{}}";

// ---- Key conditions and projections ------------------------------------------------------
inline constexpr std::string_view kPartitionEquality = "partition key must use equality";
inline constexpr std::string_view kUnexpectedTokenTemplate = "Unexpected token in {}: {}";
inline constexpr std::string_view kUnexpectedOperatorTemplate = "Unexpected operator in {}: {}";
inline constexpr std::string_view kUnexpectedEndTemplate = "Unexpected end of {}";
inline constexpr std::string_view kExpectedClosingParen = ", expected closing parenthesis";
inline constexpr std::string_view kTopLevelOnlyTemplate = "{} only supports top-level attributes";
inline constexpr std::string_view kNoIndexPathsTemplate = "{} cannot use index paths";

// ---- Document paths ----------------------------------------------------------------------
inline constexpr std::string_view kEmptyPath = "Empty path";
inline constexpr std::string_view kTopLevelIndex = "Cannot index into top-level item";
inline constexpr std::string_view kInvalidUpdatePath =
    "The document path provided in the update expression is invalid for update";

// ---- Placeholders ------------------------------------------------------------------------
inline constexpr std::string_view kUndefinedNamePrefix =
    "An expression attribute name used in the document path is not defined; attribute name: ";
inline constexpr std::string_view kUndefinedValuePrefix =
    "An expression attribute value used in expression is not defined; attribute value: ";
inline constexpr std::string_view kAttributeNames = "ExpressionAttributeNames";
inline constexpr std::string_view kAttributeValues = "ExpressionAttributeValues";
// "{member}" and the unused keys, already joined with kKeySeparator.
inline constexpr std::string_view kUnusedTemplate = "Value provided in {} unused in expressions: keys: {{}}";
inline constexpr std::string_view kKeySeparator = ", ";

// ---- Updates -----------------------------------------------------------------------------
inline constexpr std::string_view kSectionOnceTemplate =
    "The \"{}\" section can only be used once in an update expression;";
inline constexpr std::string_view kOverlapTemplate =
    "Two document paths overlap with each other; must remove or rewrite one of these paths; path one: {}, "
    "path two: {}";
inline constexpr std::string_view kMissingAttribute =
    "The provided expression refers to an attribute that does not exist in the item";
inline constexpr std::string_view kListAppendOperands = "list_append requires two list operands";
inline constexpr std::string_view kArithmeticOperandsTemplate = "Operands for {} must be numbers";
inline constexpr std::string_view kTypeMismatch = "Type mismatch for attribute to update";
inline constexpr std::string_view kIncorrectDataType = "An operand in the update expression has an incorrect data type";
inline constexpr std::string_view kInvalidNumberPrefix = "Invalid number: ";

// ---- Builders ----------------------------------------------------------------------------
using common::text::fill;

// "Invalid {member}: {message}".
inline std::string invalid(std::string_view member, std::string_view message) {
  return fill(kInvalidTemplate, {member, message});
}

// "Expected {what}".
inline std::string expected(std::string_view what) { return fill(kExpectedTemplate, what); }

// "Expected {what}, got {got}".
inline std::string expected_got(std::string_view what, std::string_view got) {
  return expected(what) + fill(kGotTemplate, got);
}

// "Expected {what}, got end of expression".
inline std::string expected_at_end(std::string_view what) { return expected_got(what, kEndOfExpression); }

// "Syntax error; token: \"{token}\"".
inline std::string syntax_error(std::string_view token) {
  return fill(kSyntaxErrorTemplate, fill(kTokenTemplate, token));
}

// "Syntax error; token: \"{token}\", near: \"{near}\"".
inline std::string syntax_error_near(std::string_view token, std::string_view near) {
  return fill(kSyntaxErrorTemplate, fill(kTokenTemplate, token) + fill(kNearTemplate, near));
}

// The refusal of a reserved word used as an attribute name.
inline std::string reserved_keyword(std::string_view word) {
  std::string message(kReservedKeyword);
  message.append(kReservedKeywordDetail).append(word);
  return message;
}

}  // namespace tessaloy::expressions::texts
