// Key schema, attribute and index definition records: KeySchemaElement, AttributeDefinition,
// Projection, GlobalSecondaryIndex and LocalSecondaryIndex, with the enumerations KeyType,
// ScalarAttributeType and ProjectionType.
//
// One JSON form for the store's `_tables` columns, requests and responses: PascalCase JSON
// names, each member also read under its snake_case member name; written compactly in
// declaration order with absent optional members left out. The records check nothing
// beyond their JSON shape. Pure conversions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/types/table_settings.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::types {

// The numeric values are indexes into json_enum_names, HASH 0 and RANGE 1. A new enumerator needs
// its text at the same position there and a larger array size.
enum class KeyType { HASH, RANGE };
// The reader matches these texts exactly, so "SS" is refused, as is any other case or added space.
enum class ScalarAttributeType { S, N, B };
// Nothing here ties INCLUDE to a list of attributes; Projection accepts either member without the
// other.
enum class ProjectionType { ALL, KEYS_ONLY, INCLUDE };

// The texts of each enumeration in declaration order (the JSON layer's enum hook).
constexpr std::array<std::string_view, 2> json_enum_names(KeyType) { return {"HASH", "RANGE"}; }
// The unnamed parameter exists only to select the overload by type. The texts must keep the
// enumerators' order, because to_string indexes them by value.
constexpr std::array<std::string_view, 3> json_enum_names(ScalarAttributeType) { return {"S", "N", "B"}; }
constexpr std::array<std::string_view, 3> json_enum_names(ProjectionType) { return {"ALL", "KEYS_ONLY", "INCLUDE"}; }

// The enumeration texts ("HASH", "S", "KEYS_ONLY", ...).
std::string_view to_string(KeyType v);
// The view refers to a string literal, so it may be kept without copying.
std::string_view to_string(ScalarAttributeType v);
std::string_view to_string(ProjectionType v);

// One key attribute and its role. Its position in a key schema list is kept by reading and
// writing, and list equality depends on it.
struct KeySchemaElement {
  std::string attribute_name;
  // The default matters only for elements built in code: a JSON object without KeyType is an error
  // and does not fall back to HASH.
  KeyType key_type = KeyType::HASH;

  // This name shows up in reader errors, as in "expected struct KeySchemaElement", so changing it
  // changes messages.
  static constexpr std::string_view json_name = "KeySchemaElement";
  static constexpr std::string_view json_class = wire_classes::kClassKeySchemaElement;
  // The order of the fields is part of the format. It sets the order in written text and the
  // meaning of the positional form, where ["a","RANGE"] fills attribute_name and then key_type.
  // The alias is for reading only, and giving both names of a member is a duplicate.
  static constexpr auto json_fields() {
    return common::json::fields(
                           common::json::field("AttributeName", &KeySchemaElement::attribute_name).with_alias("attribute_name"),
                           common::json::field("KeyType", &KeySchemaElement::key_type).with_alias("key_type"));
  }

  static RecordResult<KeySchemaElement> from_json_value(const nlohmann::json& v);
  // Appends to out without clearing it, so the record can be written inside a larger text.
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Compares members, so records read from different JSON spellings of the same content are equal.
  bool operator==(const KeySchemaElement&) const = default;
};

struct AttributeDefinition {
  std::string attribute_name;
  // As with KeyType, the default is for values built in code and does not stand in for an unknown
  // type text, which is an error.
  ScalarAttributeType attribute_type = ScalarAttributeType::S;

  static constexpr std::string_view json_name = "AttributeDefinition";
  static constexpr std::string_view json_class = wire_classes::kClassAttributeDefinition;
  // Both members are plain types and therefore required when reading. Making one optional would
  // let it be absent from input and from output.
  static constexpr auto json_fields() {
    return common::json::fields(
                           common::json::field("AttributeName", &AttributeDefinition::attribute_name).with_alias("attribute_name"),
                           common::json::field("AttributeType", &AttributeDefinition::attribute_type).with_alias("attribute_type"));
  }

  static RecordResult<AttributeDefinition> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const AttributeDefinition&) const = default;
};

// Both members may be absent, so "{}" is a valid projection and is written back as "{}".
struct Projection {
  std::optional<ProjectionType> projection_type;  // absent is a state of its own
  // Absent and empty are different: an empty list is written as "NonKeyAttributes":[], while an
  // absent one leaves the member out.
  std::optional<std::vector<std::string>> non_key_attributes;

  static constexpr std::string_view json_name = "Projection";
  static constexpr std::string_view json_class = wire_classes::kClassProjection;
  // The optional member types decide the handling here: null reads as absent, and because absent
  // members are left out, a null does not return when the record is written.
  static constexpr auto json_fields() {
    return common::json::fields(
                           common::json::field("ProjectionType", &Projection::projection_type).with_alias("projection_type"),
                           common::json::field("NonKeyAttributes", &Projection::non_key_attributes).with_alias("non_key_attributes"));
  }

  static RecordResult<Projection> from_json_value(const nlohmann::json& v);
  // For a projection held as its own JSON text. Faults are reported as the document is read, with
  // line and column.
  static RecordResult<Projection> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const Projection&) const = default;
};

struct GlobalSecondaryIndex {
  std::string index_name;
  // Any number of elements is accepted, none or three included, so code that needs one HASH and at
  // most one RANGE has to check that itself.
  std::vector<KeySchemaElement> key_schema;
  // Not optional, so the member must be present in the JSON, though "{}" is enough.
  Projection projection;
  // Missing and null both read as absent. When present it is written with its own members, where
  // an unset capacity appears as null.
  std::optional<ProvisionedThroughput> provisioned_throughput;

  static constexpr std::string_view json_name = "GlobalSecondaryIndex";
  static constexpr std::string_view json_class = wire_classes::kClassGlobalSecondaryIndex;
  // Written text follows this order, with the throughput last, so an index without it ends after
  // its projection.
  static constexpr auto json_fields() {
    return common::json::fields(
                           common::json::field("IndexName", &GlobalSecondaryIndex::index_name).with_alias("index_name"),
                           common::json::field("KeySchema", &GlobalSecondaryIndex::key_schema).with_alias("key_schema"),
                           common::json::field("Projection", &GlobalSecondaryIndex::projection).with_alias("projection"),
                           common::json::field("ProvisionedThroughput", &GlobalSecondaryIndex::provisioned_throughput).with_alias("provisioned_throughput"));
  }

  static RecordResult<GlobalSecondaryIndex> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Goes down through the key schema, projection and throughput, and the order of the key elements
  // counts.
  bool operator==(const GlobalSecondaryIndex&) const = default;
};

// Has the same first three members as GlobalSecondaryIndex but no throughput. They are separate
// types, so a change to the shared members has to be made in both.
struct LocalSecondaryIndex {
  std::string index_name;
  std::vector<KeySchemaElement> key_schema;
  Projection projection;

  static constexpr std::string_view json_name = "LocalSecondaryIndex";
  static constexpr std::string_view json_class = wire_classes::kClassLocalSecondaryIndex;
  // Index name, key schema and projection are all required; leaving out the projection gives
  // "missing field `Projection`".
  static constexpr auto json_fields() {
    return common::json::fields(
                           common::json::field("IndexName", &LocalSecondaryIndex::index_name).with_alias("index_name"),
                           common::json::field("KeySchema", &LocalSecondaryIndex::key_schema).with_alias("key_schema"),
                           common::json::field("Projection", &LocalSecondaryIndex::projection).with_alias("projection"));
  }

  static RecordResult<LocalSecondaryIndex> from_json_value(const nlohmann::json& v);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const LocalSecondaryIndex&) const = default;
};

// ---- Lists: from a parsed value, from a whole JSON text, and back to compact text --------

RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_value(const nlohmann::json& v);
// Prefer this over parsing first when repeated members must be refused, since a parsed value has
// already dropped all but the last of them.
RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_text(std::string_view text);
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_value(const nlohmann::json& v);
// Elements may use either spelling of the names; writing the list back gives the PascalCase form.
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_text(std::string_view text);
// JSON null gives an absent list (UpdateTable's optional attribute definitions).
RecordResult<std::optional<std::vector<AttributeDefinition>>> optional_attribute_definitions_from_json_value(
    const nlohmann::json& v);
// A failure in any element makes the whole result an error, so no partial list is returned.
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_text(std::string_view text);
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_text(std::string_view text);

// The output can be fed to either reader of the same list type and gives back an equal list.
std::string key_schema_to_json(const std::vector<KeySchemaElement>& list);
std::string attribute_definitions_to_json(const std::vector<AttributeDefinition>& list);
// Indexes without throughput are written without that member, so elements of one list may have
// different members.
std::string global_secondary_indexes_to_json(const std::vector<GlobalSecondaryIndex>& list);
std::string local_secondary_indexes_to_json(const std::vector<LocalSecondaryIndex>& list);

// Writes any of the lists above into a larger record being written.
template <class T>
void write_json_list(std::string& out, const std::vector<T>& list) {
  // The brackets are written here and each element adds itself through its own write_json, so T
  // needs that method. An empty list gives "[]".
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before every element but the first, so three elements get two commas and none
    // trails.
    if (i) out.push_back(',');
    list[i].write_json(out);
  }
  out.push_back(']');
}

}  // namespace tessaloy::types
