/*
 * Small steps for requests over many items or statements: bounds on the list length, one capacity
 * entry per reported table, and the first item of a result.
 */
#include "engine/actions/multi_op_common.h"

#include <utility>

namespace tessaloy::actions::multi_op {

errors::Status check_statement_count(std::size_t count, std::size_t max, std::string_view none,
                                     std::string_view too_many) {
  if (count == 0) return common::Err{errors::TessaloyError::validation(std::string(none))};
  if (count > max) return common::Err{errors::TessaloyError::validation(std::string(too_many))};
  return {};
}

std::vector<types::ConsumedCapacity> capacity_per_table(const TableUnits& units, CapacityFor capacity_for,
                                                        types::ReturnConsumedCapacity choice) {
  std::vector<types::ConsumedCapacity> out;
  // A table for which capacity_for returns nothing is left out, so the result may be shorter than
  // units.
  for (const auto& [table, table_units] : units) {
    if (auto entry = capacity_for(table, table_units, choice)) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<types::Item> first_item(std::optional<std::vector<types::Item>>& items) {
  if (!items || items->empty()) return std::nullopt;
  // Moves the item out of the caller's vector, whose front must not be read afterwards.
  return std::move(items->front());
}

}  // namespace tessaloy::actions::multi_op
