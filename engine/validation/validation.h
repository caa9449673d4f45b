// The checks that several engine operations share, each failing with the DynamoDB service's
// wording as a Validation error: table and index names, a new global secondary index's
// definition (key schema, projection, key attributes), the rules every attribute value of an
// item or key must meet, the joining of several constraint messages, and the normalisation of
// numbers and sets before an item is stored.
//
// Pure functions; only the normalisers change their argument, in place. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"
#include "engine/types/definitions.h"

namespace tessaloy::validation {

// Nesting deeper than this many lists and maps is refused.
inline constexpr int kMaxNestingDepth = 32;

// "Value null at '{path}' failed to satisfy constraint: Member must not be null".
std::string null_member_message(std::string_view path);
// "Value '{value}' at '{path}" followed by `rest`, which starts right after the path
// (usually "' failed to satisfy constraint: ...").
std::string value_at_message(std::string_view value, std::string_view path, std::string_view rest);
// "Value '{value}' at '{path}' failed to satisfy constraint: Member must satisfy enum value
// set: {set_text}", `set_text` being the list as the message shows it, e.g. "[ALL_OLD, NONE]".
std::string enum_value_message(std::string_view value, std::string_view path, std::string_view set_text);

// True when every byte is an ASCII letter, digit, "_", "." or "-" (the name pattern
// [a-zA-Z0-9_.-]+ of tables and indexes, length aside). Any non-ASCII byte belongs to a
// non-ASCII character, which breaks the pattern.
bool matches_name_pattern(std::string_view name);

// The constraint messages a table name breaks, in order (possibly none). With
// `for_existing_table` the name needs 1 to 255 bytes, otherwise (CreateTable) 3 to 255.
std::vector<std::string> table_name_constraint_errors(std::optional<std::string_view> name, bool for_existing_table);

// "{n} validation error{s} detected: " and the messages joined with "; "; nothing for none.
std::optional<std::string> format_validation_errors(const std::vector<std::string>& messages);

// The name of an existing table: fails with the joined constraint messages.
errors::Status validate_table_name(std::string_view name);

// The definition of a global secondary index added by UpdateTable.
errors::Status validate_gsi(const types::GlobalSecondaryIndex& index,
                            const std::vector<types::AttributeDefinition>& attribute_definitions);
errors::Status validate_key_schema(const std::vector<types::KeySchemaElement>& key_schema);
errors::Status validate_projection(const types::Projection& projection);
// "One or more parameter values were invalid: Some index key attributes are not defined in
// AttributeDefinitions. Keys: [..], AttributeDefinitions: [..]" with both lists comma-joined.
std::string keys_not_defined_message(const std::vector<std::string>& keys, const std::vector<std::string>& definitions);
errors::Status validate_key_attributes_in_definitions(const std::vector<types::KeySchemaElement>& key_schema,
                                                      const std::vector<types::AttributeDefinition>& definitions);

// One value and everything inside it; `depth` is 0 for an attribute's own value.
errors::Status validate_attribute_value(const types::AttributeValue& value, int depth = 0);
// Every attribute value of an item, first failure deciding.
errors::Status validate_item_attribute_values(const types::Item& item);
// The top-level rules only (no look inside L or M, no depth limit), for key maps.
errors::Status validate_key_attribute_values(const types::Item& values);
// The same rules for one value.
errors::Status validate_top_level_attribute_value(const types::AttributeValue& value);

// Canonical numbers in N and NS, duplicate set members removed (first occurrences kept in
// order), recursively through L and M. Never fails. True when anything changed.
bool normalize_attribute_sets(types::AttributeValue& value);
bool normalize_item_sets(types::Item& item);

// The duplicate key of an NS member: equal for numerically equal texts.
std::string normalize_number_for_dedup(std::string_view number_text);

}  // namespace tessaloy::validation
