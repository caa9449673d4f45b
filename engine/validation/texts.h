// The texts the engine's request checks and operations answer clients with, each spelled
// once and grouped by subject. The fragments many of them share (the invalid-parameter
// prefix, the "Value '{}' at '{}' failed to satisfy constraint: Member must ..." family, the
// "1 validation error detected: " count) stand once at the top, and the texts built from
// them are joined at compile time, so that using one costs no more than a string literal.
// A "{}" marks what common::text::fill puts in, in order.
//
// Constants only; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tessaloy::validation::texts {

// ---- building blocks ----

// A string literal held by value, so that it can be a template argument and be joined to
// others at compile time. Reads as a std::string_view wherever one is wanted.
template <std::size_t N>
struct Literal {
  char chars[N]{};
  constexpr Literal() = default;
  constexpr Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::size_t size() const { return N - 1; }
  constexpr operator std::string_view() const { return {chars, N - 1}; }
};

namespace detail {
template <Literal... Parts>
constexpr auto concat() {
  Literal<(std::size_t{0} + ... + Parts.size()) + 1> out;
  char* at = out.chars;
  ((at = std::copy_n(Parts.chars, Parts.size(), at)), ...);
  return out;
}
}  // namespace detail

// The parts one after the other, as one literal built at compile time.
template <Literal... Parts>
inline constexpr auto join = detail::concat<Parts...>();

// ---- shared fragments ----

// The start of every refusal of a parameter value the service finds invalid.
inline constexpr Literal kInvalidParameters = "One or more parameter values were invalid: ";
// `Rest` after the invalid-parameter prefix.
template <Literal Rest>
inline constexpr auto invalid_parameters = join<kInvalidParameters, Rest>;

// The count that starts a list of constraint messages: "{n} validation error{s} detected: ".
inline constexpr Literal kValidationError = " validation error";
inline constexpr Literal kDetected = " detected: ";
inline constexpr auto kOneError = join<"1", kValidationError, kDetected>;

// The constraint messages: "Value '{}' at '{path}' failed to satisfy constraint: Member must
// {rule}", or with "Value null" for a missing member and a bare "Value" where the service
// shows none.
inline constexpr Literal kValueAt = "Value '{}' at '";
inline constexpr Literal kNullAt = "Value null at '";
inline constexpr Literal kBareValueAt = "Value at '";
inline constexpr Literal kMemberMust = "' failed to satisfy constraint: Member must ";
// The rules a constraint message names after "Member must ".
inline constexpr Literal kNotBeNull = "not be null";
inline constexpr Literal kLengthAtLeast = "have length greater than or equal to ";
inline constexpr Literal kLengthAtMost = "have length less than or equal to ";
inline constexpr Literal kValueAtLeast = "have value greater than or equal to ";
inline constexpr Literal kValueAtMost = "have value less than or equal to ";
inline constexpr Literal kMatchPattern = "satisfy regular expression pattern: ";
inline constexpr Literal kEnumValueSet = "satisfy enum value set: ";
// The pattern of table and index names.
inline constexpr Literal kNamePattern = "[a-zA-Z0-9_.-]+";

// What follows the path in a constraint message: "' failed to satisfy constraint: Member
// must {Rule...}".
template <Literal... Rule>
inline constexpr auto must = join<kMemberMust, Rule...>;
// The whole constraint message for a member at a fixed path, the value to fill in.
template <Literal Path, Literal... Rule>
inline constexpr auto value_at = join<kValueAt, Path, must<Rule...>>;

// ---- table and index names ----

inline constexpr std::string_view kTableNameEmpty = join<"Value '' at 'tableName", must<kLengthAtLeast, "1">>;
inline constexpr std::string_view kTableNamePattern = value_at<"tableName", kMatchPattern, kNamePattern>;
inline constexpr std::string_view kTableNameTooShort = value_at<"tableName", kLengthAtLeast, "3">;
inline constexpr std::string_view kTableNameTooLong = value_at<"tableName", kLengthAtMost, "255">;
// The name of a global secondary index that UpdateTable creates.
inline constexpr std::string_view kNewGsiNameLength =
    join<kOneError, value_at<"globalSecondaryIndexes.1.member.indexName", kLengthAtLeast, "3">>;
inline constexpr std::string_view kNewGsiNamePattern =
    join<kOneError, value_at<"globalSecondaryIndexes.1.member.indexName", kMatchPattern, kNamePattern>>;
// ListTables' start name and limit.
inline constexpr std::string_view kStartNamePattern =
    value_at<"exclusiveStartTableName", kMatchPattern, kNamePattern>;
inline constexpr std::string_view kStartNameTooShort = value_at<"exclusiveStartTableName", kLengthAtLeast, "3">;
inline constexpr std::string_view kStartNameTooLong = value_at<"exclusiveStartTableName", kLengthAtMost, "255">;
inline constexpr std::string_view kListLimitTooSmall = value_at<"limit", kValueAtLeast, "1">;
inline constexpr std::string_view kListLimitTooLarge = value_at<"limit", kValueAtMost, "100">;

// ---- key schemas and projections ----

inline constexpr std::string_view kKeySchemaTooLong =
    join<kOneError, kNullAt, "keySchema", must<kLengthAtMost, "2">>;
inline constexpr std::string_view kFirstKeyNotHash = "Invalid KeySchema: The first KeySchemaElement is not a HASH key type";
inline constexpr std::string_view kSecondKeyNotRange =
    "Invalid KeySchema: The second KeySchemaElement is not a RANGE key type";
inline constexpr std::string_view kHashAndRangeSameName =
    "Both the Hash Key and the Range Key element in the KeySchema have the same name";
inline constexpr std::string_view kUnknownProjectionType = invalid_parameters<"Unknown ProjectionType: null">;
inline constexpr std::string_view kAllWithNonKey =
    invalid_parameters<"ProjectionType is ALL, but NonKeyAttributes is specified">;
inline constexpr std::string_view kKeysOnlyWithNonKey =
    invalid_parameters<"ProjectionType is KEYS_ONLY, but NonKeyAttributes is specified">;
inline constexpr std::string_view kNonKeyEmpty = invalid_parameters<"NonKeyAttributes must not be empty">;
// The key names and the defined names, each comma-joined.
inline constexpr std::string_view kKeysNotDefined = invalid_parameters<
    "Some index key attributes are not defined in AttributeDefinitions. Keys: [{}], AttributeDefinitions: [{}]">;

// ---- attribute values ----

inline constexpr std::string_view kNestingTooDeep = "Nesting level exceeds limit of 32";
inline constexpr std::string_view kNullNotTrue =
    invalid_parameters<"Null attribute value types must have the value of true">;
inline constexpr std::string_view kEmptyStringSet = invalid_parameters<"An string set  may not be empty">;
inline constexpr std::string_view kEmptyNumberSet = invalid_parameters<"An number set  may not be empty">;
inline constexpr std::string_view kEmptyBinarySet = invalid_parameters<"Binary sets should not be empty">;
// The members of a string or binary set, comma-joined (binary ones in base64).
inline constexpr std::string_view kStringSetDuplicates = invalid_parameters<"Input collection [{}] contains duplicates.">;
inline constexpr std::string_view kBinarySetDuplicates =
    invalid_parameters<"Input collection [{}]of type BS contains duplicates.">;
inline constexpr std::string_view kNumberSetDuplicates = "Input collection contains duplicates";
// A value with no type or with several.
inline constexpr Literal kDatatypesSuffix = ", must contain exactly one of the supported datatypes";
inline constexpr std::string_view kSuppliedEmpty = join<"Supplied AttributeValue is empty", kDatatypesSuffix>;
inline constexpr std::string_view kMoreThanOneType =
    join<"Supplied AttributeValue has more than one datatypes set", kDatatypesSuffix>;

}  // namespace tessaloy::validation::texts
