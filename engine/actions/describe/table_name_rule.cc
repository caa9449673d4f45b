#include "engine/actions/describe/table_name_rule.h"

#include <utility>

#include "engine/validation/validation.h"

namespace tessaloy::actions {

namespace {
constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;
}  // namespace

namespace {
common::json::Error failed(std::string text) { return common::json::Error::validation(std::move(text)); }
}  // namespace

std::optional<common::json::Error> check_named_table(std::optional<std::string_view> name) {
  if (!name) return failed(std::string(kTableNameRequired));
  if (name->size() < kMinTableName || name->size() > kMaxTableName) return failed(std::string(kTableNameLength));
  // Within those lengths only the character set can fail: "1 validation error detected:
  // Value '...' at 'tableName' ... pattern: [a-zA-Z0-9_.-]+".
  if (auto text = validation::format_validation_errors(validation::table_name_constraint_errors(*name, false)))
    return failed(std::move(*text));
  return std::nullopt;
}

}  // namespace tessaloy::actions
