#include "engine/actions/describe/table_name_rule.h"

#include <utility>

#include "engine/validation/validation.h"

namespace tessaloy::actions {

namespace {
constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;
}  // namespace

common::Result<std::string, std::string> check_named_table(std::optional<std::string> name) {
  if (!name) return common::Err{std::string(kTableNameRequired)};
  if (name->size() < kMinTableName || name->size() > kMaxTableName) return common::Err{std::string(kTableNameLength)};
  // Within those lengths only the character set can fail: "1 validation error detected:
  // Value '...' at 'tableName' ... pattern: [a-zA-Z0-9_.-]+".
  if (auto text = validation::format_validation_errors(validation::table_name_constraint_errors(*name, false)))
    return common::Err{std::move(*text)};
  return std::move(*name);
}

}  // namespace tessaloy::actions
