// What both validation stages of CreateTable share (the raw collecting pass and the typed
// first-failure check), and UpdateTable's checks with them: texts (texts.h), fixed values, the
// capacity and index name rules, and the reading of raw request members. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/describe/table_description.h"
#include "common/json/one_of.h"
#include "common/json/value.h"
#include "engine/actions/create_table/texts.h"
#include "engine/actions/describe/table_name_rule.h"

namespace tessaloy::actions::create_table {

using actions::kPayPerRequest;
inline constexpr std::string_view kProvisioned = "PROVISIONED";
inline constexpr std::array<std::string_view, 2> kBillingModes{kProvisioned, kPayPerRequest};
inline constexpr common::json::OneOf kBillingModeTexts{kBillingModes, kBillingModeSet, "billingMode"};

// The two table classes a table may have.
inline constexpr std::string_view kStandardClass = "STANDARD";
inline constexpr std::string_view kInfrequentAccessClass = "STANDARD_INFREQUENT_ACCESS";
inline constexpr std::array<std::string_view, 2> kTableClasses{kStandardClass, kInfrequentAccessClass};
inline constexpr common::json::OneOf kTableClassTexts{kTableClasses, kTableClassSet, "tableClass"};
bool is_table_class(std::string_view text);
// "1 validation error detected: Value '{given}' at 'tableClass' failed to satisfy
// constraint: Member must satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]".
std::string table_class_message(std::string_view given);

// The greatest capacity units of a table's ProvisionedThroughput.
inline constexpr std::int64_t kMaxTableCapacityUnits = 1000000000000;

// A member of a raw JSON object; JSON null counts as absent.
const common::json::Value* member(const common::json::Value& obj, const char* name);
// A JSON number written as an integer within the signed 64-bit range.
std::optional<std::int64_t> whole_number(const common::json::Value& v);

// The messages of one raw capacity object, WriteCapacityUnits first, then ReadCapacityUnits:
// the null message for a missing unit, the at-least-1 message for an integer below 1; the
// paths are `prefix` followed by "writeCapacityUnits" or "readCapacityUnits".
void collect_capacity_errors(const common::json::Value& pt, std::string_view prefix, std::vector<std::string>& errors);

// "Given value {} for ReadCapacityUnits is out of bounds" and its WriteCapacityUnits twin.
std::string read_capacity_out_of_bounds(std::int64_t value);
std::string write_capacity_out_of_bounds(std::int64_t value);

// The index name rules of the collecting pass, given the name, the list name
// ("localSecondaryIndexes" or "globalSecondaryIndexes") and the 1-based position.
// Appends the pattern message (at most one; none for an empty name), then the length
// message for a name of 2 bytes or less or of 256 bytes or more.
void collect_idx_name_errors(std::string_view name, std::string_view list_name, std::size_t position,
                             std::vector<std::string>& errors);

// "{n} validation error{s} detected: " and the first ten messages joined with "; ".
std::string format_first_ten(std::vector<std::string> errors);

}  // namespace tessaloy::actions::create_table
