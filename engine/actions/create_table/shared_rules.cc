/*
 * Builds the error texts and reads the raw JSON members that the checks of table creation rest on.
 * The collectors append to a vector the caller owns and carry on past a failure, so one request
 * can gather several messages, which format_first_ten then turns into a single text.
 */
#include "engine/actions/create_table/shared_rules.h"

#include <limits>
#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/request_reader.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::create_table {

namespace {

constexpr std::size_t kMaxReportedErrors = 10;

// The quote opened before the list name stays open here, so `rest` must continue the path and
// close it: "ab" in first place gives "Value 'ab' at 'localSecondaryIndexes.1" before `rest`.
std::string index_name_message(std::string_view name, std::string_view list_name, std::size_t position,
                               std::string_view rest) {
  std::string out = "Value '";
  out += name;
  out += "' at '";
  out += list_name;
  out += '.';
  out += std::to_string(position);
  out += rest;
  return out;
}

}  // namespace

std::string read_capacity_out_of_bounds(std::int64_t value) {
  return common::text::fill(kCapacityOutOfBounds, {std::to_string(value), "ReadCapacityUnits"});
}

std::string write_capacity_out_of_bounds(std::int64_t value) {
  return common::text::fill(kCapacityOutOfBounds, {std::to_string(value), "WriteCapacityUnits"});
}

// One name can add two messages: "a!" breaks the pattern and is also too short.
void collect_idx_name_errors(std::string_view name, std::string_view list_name, std::size_t position,
                             std::vector<std::string>& errors) {
  if (!validation::matches_name_pattern(name))
    errors.push_back(index_name_message(name, list_name, position, kIndexNamePattern));
  if (name.size() <= 2) {
    errors.push_back(index_name_message(name, list_name, position, kIndexNameMin3));
  } else if (name.size() >= 256) {
    errors.push_back(index_name_message(name, list_name, position, kIndexNameMax255));
  }
}

std::string format_first_ten(std::vector<std::string> errors) {
  // Cut before formatting, so of 13 errors the formatter sees only the first 10.
  if (errors.size() > kMaxReportedErrors) errors.resize(kMaxReportedErrors);
  return validation::format_validation_errors(errors).value_or(std::string());
}

bool is_table_class(std::string_view text) { return kTableClassTexts.admits(text); }

std::string table_class_message(std::string_view given) {
  return format_first_ten({request_reader::outside_message(given, kTableClassTexts)});
}

// The pointer refers into `obj`, so it must not outlive it.
const common::json::Value* member(const common::json::Value& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> whole_number(const common::json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Converting 9223372036854775808 or more would not fit the signed type, so such a value counts
    // as unreadable.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v.get<std::int64_t>();
}

// A unit of 0 gets a message and 1 passes; a present value that whole_number cannot read, such as
// a string, adds none.
void collect_capacity_errors(const common::json::Value& pt, std::string_view prefix, std::vector<std::string>& errors) {
  for (auto [json_name, path_name] : {std::pair{"WriteCapacityUnits", "writeCapacityUnits"},
                                      std::pair{"ReadCapacityUnits", "readCapacityUnits"}}) {
    std::string path(prefix);
    path += path_name;
    const common::json::Value* v = member(pt, json_name);
    if (!v) {
      errors.push_back(validation::null_member_message(path));
    } else if (auto n = whole_number(*v); n && *n < 1) {
      errors.push_back(validation::value_at_message(std::to_string(*n), path, kValueAtLeastOne));
    }
  }
}

}  // namespace tessaloy::actions::create_table
