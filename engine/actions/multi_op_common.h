// What the operations over many items or statements share: the first checks of a
// BatchGetItem or BatchWriteItem request over its tables, the tally of its requests that
// the over-limit texts name, the consumed capacity reported per table, and the length
// checks and one-item answers of the PartiQL statement lists (BatchExecuteStatement,
// ExecuteTransaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::multi_op {

// The number of requests over all tables, and the table with the most of them (the last
// in name order among equals), which the refusal of too many requests names.
template <class Entry>
struct RequestTally {
  std::size_t total = 0;
  const std::string* largest_table = nullptr;
  const Entry* largest_entry = nullptr;
};

// `count` gives the number of requests an entry holds.
template <class Entry, class Count>
RequestTally<Entry> tally_requests(const std::map<std::string, Entry>& items, Count count) {
  RequestTally<Entry> tally;
  std::size_t largest_count = 0;
  for (const auto& [table, entry] : items) {
    const std::size_t n = count(entry);
    tally.total += n;
    if (tally.largest_table == nullptr || n >= largest_count) {
      tally.largest_table = &table;
      tally.largest_entry = &entry;
      largest_count = n;
    }
  }
  return tally;
}

// The texts of the first checks over the tables of a batch request.
struct TableCheckTexts {
  std::string_view no_tables;     // the request names no table
  std::string_view empty_prefix;  // a table with no requests: prefix, table name, suffix
  std::string_view empty_suffix;
};

// In the service's order: a request naming no table, then a table with no requests, then
// every table name. `count` gives the number of requests an entry holds.
template <class Entry, class Count>
errors::Status check_tables(const std::map<std::string, Entry>& items, const TableCheckTexts& texts, Count count) {
  if (items.empty()) return common::Err{errors::TessaloyError::validation(std::string(texts.no_tables))};
  for (const auto& [table, entry] : items) {
    if (count(entry) == 0)
      return common::Err{errors::TessaloyError::validation(std::string(texts.empty_prefix) + table +
                                                           std::string(texts.empty_suffix))};
  }
  for (const auto& [table, _] : items) QV_TRY(validation::validate_table_name(table));
  return {};
}

// The units each table consumed, by table name.
using TableUnits = std::map<std::string, double, std::less<>>;

// How one table's units are reported (consumed_capacity, transactional_read_capacity, ...).
using CapacityFor = std::optional<types::ConsumedCapacity> (*)(std::string_view table_name, double units,
                                                               types::ReturnConsumedCapacity choice);

// One entry per table, in name order, for each table `capacity_for` reports under `choice`.
std::vector<types::ConsumedCapacity> capacity_per_table(const TableUnits& units, CapacityFor capacity_for,
                                                        types::ReturnConsumedCapacity choice);

// A statement list's length: `none` when empty, `too_many` when longer than `max`.
errors::Status check_statement_count(std::size_t count, std::size_t max, std::string_view none,
                                     std::string_view too_many);

// Each statement of a list is answered with its first matching item only, so a SELECT
// stops reading after it.
inline constexpr std::optional<std::uint64_t> kFirstItemOnly = 1;

// The one item a statement answers with: the first of those it produced, if any.
std::optional<types::Item> first_item(std::optional<std::vector<types::Item>>& items);

}  // namespace tessaloy::actions::multi_op
