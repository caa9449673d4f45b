/*
 * Builds capacity records from unit counts and renders them as JSON. Each builder first maps the
 * caller's choice text to an enum and returns nothing when no record was asked for; otherwise the
 * choice decides whether the per-table and per-index breakdown is filled in. Rendering has two
 * routes: text goes through the shared record writer, while the value tree is assembled by hand
 * here. A key or its position changed in one route must be changed in the other, or the two
 * outputs drift apart.
 */
#include "engine/types/capacity.h"

#include "common/json/writer.h"

namespace tessaloy::types {

namespace {

constexpr std::string_view kTotal = "TOTAL";
constexpr std::string_view kIndexes = "INDEXES";

// The ordered object keeps insertion order, and the source map iterates by name, so indexes come
// out sorted by name.
nlohmann::ordered_json index_map_value(const IndexCapacities& m) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  for (const auto& [index, detail] : m) v[index] = detail.to_json_value();
  return v;
}

enum class Choice { None, Total, Indexes };

// Compares contents exactly and with case, so "total" falls through to None just like an absent
// choice.
Choice choice_of(ReturnConsumedCapacity choice) {
  if (!choice) return Choice::None;
  if (*choice == kTotal) return Choice::Total;
  if (*choice == kIndexes) return Choice::Indexes;
  return Choice::None;
}

// Shared by the three builders without indexes. The read and write figures go only into the table
// detail, never onto the record's own top-level fields, so under TOTAL they are dropped.
std::optional<ConsumedCapacity> build(std::string_view table_name, double units, ReturnConsumedCapacity choice,
                                      std::optional<double> read, std::optional<double> write) {
  Choice c = choice_of(choice);
  if (c == Choice::None) return std::nullopt;
  ConsumedCapacity cc;
  cc.table_name = std::string(table_name);
  cc.capacity_units = units;
  if (c == Choice::Indexes) cc.table = CapacityDetail{units, read, write};
  return cc;
}

double sum(const IndexUnits& m) {
  double s = 0;
  for (const auto& [_, u] : m) s += u;
  return s;
}

}  // namespace

void CapacityDetail::write_json(std::string& out) const { common::json::write_to(out, *this); }

std::string CapacityDetail::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// Insertion order is output order here, so these statements follow the order of json_fields(). An
// unset optional adds no key rather than a null.
nlohmann::ordered_json CapacityDetail::to_json_value() const {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["CapacityUnits"] = capacity_units;
  if (read_capacity_units) v["ReadCapacityUnits"] = *read_capacity_units;
  if (write_capacity_units) v["WriteCapacityUnits"] = *write_capacity_units;
  return v;
}

void ConsumedCapacity::write_json(std::string& out) const { common::json::write_to(out, *this); }

std::string ConsumedCapacity::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// Nested details are added through their own to_json_value(), so they become objects in the tree
// and not quoted text.
nlohmann::ordered_json ConsumedCapacity::to_json_value() const {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["TableName"] = table_name;
  v["CapacityUnits"] = capacity_units;
  if (read_capacity_units) v["ReadCapacityUnits"] = *read_capacity_units;
  if (write_capacity_units) v["WriteCapacityUnits"] = *write_capacity_units;
  if (table) v["Table"] = table->to_json_value();
  if (global_secondary_indexes) v["GlobalSecondaryIndexes"] = index_map_value(*global_secondary_indexes);
  if (local_secondary_indexes) v["LocalSecondaryIndexes"] = index_map_value(*local_secondary_indexes);
  return v;
}

void ItemCollectionMetrics::write_json(std::string& out) const { common::json::write_to(out, *this); }

std::string ItemCollectionMetrics::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

nlohmann::ordered_json ItemCollectionMetrics::to_json_value() const {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  // item_to_json yields text, so it is parsed back into a tree; assigning the text directly would
  // store the key as one JSON string.
  v["ItemCollectionKey"] = nlohmann::ordered_json::parse(item_to_json(item_collection_key));
  v["SizeEstimateRangeGB"] = size_estimate_range_gb;
  return v;
}

std::optional<ConsumedCapacity> consumed_capacity(std::string_view table_name, double units,
                                                  ReturnConsumedCapacity choice) {
  return build(table_name, units, choice, std::nullopt, std::nullopt);
}

// Passes units twice: once as the total and once as the read figure of the table detail.
std::optional<ConsumedCapacity> transactional_read_capacity(std::string_view table_name, double units,
                                                            ReturnConsumedCapacity choice) {
  return build(table_name, units, choice, units, std::nullopt);
}

std::optional<ConsumedCapacity> transactional_write_capacity(std::string_view table_name, double units,
                                                             ReturnConsumedCapacity choice) {
  return build(table_name, units, choice, std::nullopt, units);
}

// Repeats the choice check instead of calling build(), because here the total and the table's own
// share differ: the total includes the indexes, the table detail does not.
std::optional<ConsumedCapacity> consumed_capacity_with_secondary_indexes(std::string_view table_name,
                                                                         double table_units,
                                                                         const IndexUnits& global_units,
                                                                         const IndexUnits& local_units,
                                                                         ReturnConsumedCapacity choice) {
  Choice c = choice_of(choice);
  if (c == Choice::None) return std::nullopt;
  ConsumedCapacity cc;
  cc.table_name = std::string(table_name);
  // The total covers index units under TOTAL as well, even though no breakdown is shown. A table
  // at 1, global indexes at 1 and 2 and a local one at 0.5 give 4.5.
  cc.capacity_units = table_units + sum(global_units) + sum(local_units);
  if (c == Choice::Indexes) {
    cc.table = CapacityDetail{table_units, std::nullopt, std::nullopt};
    auto details = [](const IndexUnits& m) {
      IndexCapacities out;
      for (const auto& [name, u] : m) out.emplace(name, CapacityDetail{u, std::nullopt, std::nullopt});
      return out;
    };
    // An empty map leaves the member unset, so the JSON has no key for it instead of an empty
    // object.
    if (!global_units.empty()) cc.global_secondary_indexes = details(global_units);
    if (!local_units.empty()) cc.local_secondary_indexes = details(local_units);
  }
  return cc;
}

// The empty local map contributes 0 to the total and leaves the local member unset.
std::optional<ConsumedCapacity> consumed_capacity_with_indexes(std::string_view table_name, double table_units,
                                                               const IndexUnits& global_units,
                                                               ReturnConsumedCapacity choice) {
  return consumed_capacity_with_secondary_indexes(table_name, table_units, global_units, {}, choice);
}

}  // namespace tessaloy::types
