// What both validation stages of CreateTable share (the raw collecting pass and the typed
// first-failure check): texts, fixed values and the index name rules. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/describe/table_description.h"
#include "engine/actions/describe/table_name_rule.h"

namespace tessaloy::actions::create_table {

using actions::kPayPerRequest;
inline constexpr std::string_view kProvisioned = "PROVISIONED";
// The billing modes as the enum constraint message lists them.
inline constexpr std::string_view kBillingModeSet = "[PROVISIONED, PAY_PER_REQUEST]";

// The greatest capacity units of a table's ProvisionedThroughput.
inline constexpr std::int64_t kMaxTableCapacityUnits = 1000000000000;

inline constexpr std::string_view kNeitherCapacityOnDemand =
    "One or more parameter values were invalid: Neither ReadCapacityUnits nor WriteCapacityUnits can be specified "
    "when BillingMode is PAY_PER_REQUEST";
inline constexpr std::string_view kBothCapacitiesProvisioned =
    "One or more parameter values were invalid: ReadCapacityUnits and WriteCapacityUnits must both be specified "
    "when BillingMode is PROVISIONED";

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
