// Key schema, attribute and index definition records: KeySchemaElement, AttributeDefinition,
// Projection, GlobalSecondaryIndex and LocalSecondaryIndex, with the enumerations KeyType,
// ScalarAttributeType and ProjectionType.
//
// One JSON form for the store's `_tables` columns, requests and responses: PascalCase JSON
// names, each member also read under its snake_case member name; written compactly in
// declaration order with absent optional members left out. The records check nothing
// beyond their JSON shape. Pure conversions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "engine/types/table_settings.h"

namespace tessaloy::types {

enum class KeyType { HASH, RANGE };
enum class ScalarAttributeType { S, N, B };
enum class ProjectionType { ALL, KEYS_ONLY, INCLUDE };

// The enumeration texts ("HASH", "S", "KEYS_ONLY", ...).
std::string_view to_string(KeyType v);
std::string_view to_string(ScalarAttributeType v);
std::string_view to_string(ProjectionType v);

struct KeySchemaElement {
  std::string attribute_name;
  KeyType key_type = KeyType::HASH;

  static RecordResult<KeySchemaElement> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const KeySchemaElement&) const = default;
};

struct AttributeDefinition {
  std::string attribute_name;
  ScalarAttributeType attribute_type = ScalarAttributeType::S;

  static RecordResult<AttributeDefinition> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const AttributeDefinition&) const = default;
};

struct Projection {
  std::optional<ProjectionType> projection_type;  // absent is a state of its own
  std::optional<std::vector<std::string>> non_key_attributes;

  static RecordResult<Projection> from_json_value(const nlohmann::json& v);
  static RecordResult<Projection> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const Projection&) const = default;
};

struct GlobalSecondaryIndex {
  std::string index_name;
  std::vector<KeySchemaElement> key_schema;
  Projection projection;
  std::optional<ProvisionedThroughput> provisioned_throughput;

  static RecordResult<GlobalSecondaryIndex> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const GlobalSecondaryIndex&) const = default;
};

struct LocalSecondaryIndex {
  std::string index_name;
  std::vector<KeySchemaElement> key_schema;
  Projection projection;

  static RecordResult<LocalSecondaryIndex> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const LocalSecondaryIndex&) const = default;
};

// ---- Lists: from a parsed value, from a whole JSON text, and back to compact text --------

RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_text(std::string_view text);
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_text(std::string_view text);
// JSON null gives an absent list (UpdateTable's optional attribute definitions).
RecordResult<std::optional<std::vector<AttributeDefinition>>> optional_attribute_definitions_from_json_value(
    const nlohmann::json& v);
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_text(std::string_view text);
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_text(std::string_view text);

std::string key_schema_to_json(const std::vector<KeySchemaElement>& list);
std::string attribute_definitions_to_json(const std::vector<AttributeDefinition>& list);
std::string global_secondary_indexes_to_json(const std::vector<GlobalSecondaryIndex>& list);
std::string local_secondary_indexes_to_json(const std::vector<LocalSecondaryIndex>& list);

// Writes any of the lists above into a larger record being written.
template <class T>
void write_json_list(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    list[i].write_json(out);
  }
  out.push_back(']');
}

}  // namespace tessaloy::types
