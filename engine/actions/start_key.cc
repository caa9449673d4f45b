/*
 * Turns the raw JSON of a start key into an item and compares that item with the key attributes
 * held in a table's metadata. Parsing maps each reader failure to a validation text, then judges
 * the attributes one at a time. The two checks take the parsed item, rebuild the key names and
 * declared types from the metadata on each call and share no state. The count check looks at the
 * types of index keys but not of keys that belong to the table alone, so a full check needs both.
 */
#include "engine/actions/start_key.h"

#include <algorithm>
#include <vector>

#include "common/json/record.h"
#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/read_op_common.h"
#include "engine/types/definitions.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::start_key {

using common::Err;
using errors::TessaloyError;
using types::Kind;

namespace {

constexpr std::string_view kInvalidPrefix = "The provided starting key is invalid: ";

using read_op::clean_reader_text;
using read_op::value_fault;
using read_op::ValueFault;
using read_op::kMoreThanOneType;
using read_op::kSuppliedEmpty;

std::string invalid(std::string_view rest) { return std::string(kInvalidPrefix) + std::string(rest); }

struct TableKeys {
  std::vector<std::string> names;  // key-schema order
  std::vector<types::AttributeDefinition> definitions;
};

// The names come from the table's key schema alone, while the definitions are taken whole, so
// attributes that only an index uses can be type-checked too.
errors::Result<TableKeys> read_table_keys(const storage::TableMetadata& meta) {
  helpers::StoredKeyDefinitions stored = QV_TRY(helpers::read_key_definitions(meta));
  TableKeys out;
  for (const auto& e : stored.key_schema) out.names.push_back(e.attribute_name);
  out.definitions = std::move(stored.attribute_definitions);
  return out;
}

// True when the value fits the attribute's declared key type, or nothing is declared.
bool matches_declared(const TableKeys& keys, const std::string& name, const types::AttributeValue& value) {
  for (const auto& d : keys.definitions) {
    if (d.attribute_name != name) continue;
    switch (d.attribute_type) {
      case types::ScalarAttributeType::S: return value.kind() == Kind::S;
      case types::ScalarAttributeType::N: return value.kind() == Kind::N;
      case types::ScalarAttributeType::B: return value.kind() == Kind::B;
    }
    // Reached only when the stored type is none of the three above; such a declaration fits no
    // value.
    return false;
  }
  return true;
}

// The key attributes of the local or global index of that name (local first), if any.
std::optional<std::vector<std::string>> index_key_names(const storage::TableMetadata& meta,
                                                        const std::string& index_name) {
  auto from = [&](const errors::Result<std::vector<IndexDef>>& defs) -> std::optional<std::vector<std::string>> {
    if (!defs) return std::nullopt;  // unreadable definitions count as none
    const IndexDef* def = find_index_def(*defs, index_name);
    if (!def) return std::nullopt;
    std::vector<std::string> names{def->hash_key};
    if (def->range_key) names.push_back(*def->range_key);
    return names;
  };
  // Unreadable local definitions and a name not found among them look the same here, so both go on
  // to the global ones.
  if (auto lsi = from(lsi::parse_lsi_defs(meta))) return lsi;
  return from(gsi::parse_gsi_defs(meta));
}

}  // namespace

errors::Result<types::Item> parse_exclusive_start_key(const common::json::Value& raw) {
  auto read = common::json::from_value<types::Item>(raw);
  if (!read) {
    // Cleaned before the switch because both the bad-number answer and the general one at the end
    // use it.
    std::string text = clean_reader_text(read.error());
    switch (value_fault(read.error())) {
      case ValueFault::kEmpty: return Err{TessaloyError::validation(invalid(kSuppliedEmpty))};
      case ValueFault::kMoreThanOneType: return Err{TessaloyError::validation(invalid(kMoreThanOneType))};
      // The one reader failure answered without the prefix.
      case ValueFault::kBadNumber: return Err{TessaloyError::validation(std::move(text))};
      case ValueFault::kOther: break;
    }
    return Err{TessaloyError::validation(invalid(text))};
  }
  types::Item key = std::move(read).value();
  for (const auto& [name, value] : key) {
    // Each attribute is validated in an item of its own, so a failure is known to belong to this
    // value, whose kind then decides the prefix.
    types::Item one;
    one.emplace(name, value);
    auto st = validation::validate_key_attribute_values(one);
    if (st) continue;
    // The service words these three with the start-key prefix, the others without.
    const bool prefixed = value.kind() == Kind::Null ||
                          ((value.kind() == Kind::SS || value.kind() == Kind::BS) && value.members().empty());
    // An empty SS gets the prefix, but an SS of x and x has members and an empty NS is of another
    // kind, so both of those keep the validator's text unchanged.
    if (prefixed) return Err{TessaloyError::validation(invalid(st.error().message()))};
    return Err{std::move(st).error()};
  }
  return key;
}

errors::Status validate_esk_count_and_index_keys(const types::Item& start_key, const storage::TableMetadata& meta,
                                                 const std::optional<std::string>& index_name,
                                                 std::string_view count_message) {
  const TableKeys keys = QV_TRY(read_table_keys(meta));
  std::vector<std::string> names = keys.names;
  std::optional<std::vector<std::string>> index_keys;
  if (index_name) index_keys = index_key_names(meta, *index_name);
  // Also empty when the named index is not found; the count then rests on the table's keys alone.
  if (index_keys) {
    for (const auto& k : *index_keys) {
      // A key shared by table and index counts once: table keys pk and sk with index keys gpk and
      // sk make three names, not four.
      if (std::find(names.begin(), names.end(), k) == names.end()) names.push_back(k);
    }
  }
  if (start_key.size() != names.size()) return Err{TessaloyError::validation(std::string(count_message))};
  if (index_keys) {
    for (const auto& k : *index_keys) {
      auto it = start_key.find(k);
      // With the count already right, a missing index key means some other name took its place:
      // pk, sk, gpk and x match the expected four but fail here on gsk.
      if (it == start_key.end()) return Err{TessaloyError::validation(std::string(kStartKeyInvalid))};
      if (!matches_declared(keys, k, it->second)) return Err{TessaloyError::validation(std::string(helpers::kKeyMismatch))};
    }
  }
  return {};
}

errors::Status validate_esk_table_keys(const types::Item& start_key, const storage::TableMetadata& meta) {
  const TableKeys keys = QV_TRY(read_table_keys(meta));
  // Attributes beyond the table's keys pass unnoticed here, and a missing key gets the same answer
  // as one of the wrong type.
  for (const auto& k : keys.names) {
    auto it = start_key.find(k);
    if (it == start_key.end() || !matches_declared(keys, k, it->second))
      return Err{TessaloyError::validation(std::string(kStartKeyDoesNotMatch))};
  }
  return {};
}

}  // namespace tessaloy::actions::start_key
