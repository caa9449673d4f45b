// OneTable data models: what an AI assistant needs of a OneTable schema document (its
// format and version, the key attributes of every index, the key-value templates of every
// entity), read from the document and kept in a connection's context.
//
//   auto model = parse_onetable(document);          // only a non-object fails
//   std::string reply = common::json::to_string(*model);
//
// Pure functions and plain records; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::dynamo::onetable {

using common::json::field;

// One index of the document, by its key in `indexes`; an absent key is written as null.
struct OneTableIndex {
  std::string name;
  std::optional<std::string> hash;
  std::optional<std::string> sort;

  bool operator==(const OneTableIndex&) const = default;
  static constexpr std::string_view json_name = "OneTableIndex";
  static constexpr auto json_fields() {
    return common::json::fields(field("name", &OneTableIndex::name),
                           field("hash", &OneTableIndex::hash).or_default().write_null(),
                           field("sort", &OneTableIndex::sort).or_default().write_null());
  }
};

// A key-attribute value template of an entity, exactly as the document gives it.
struct OneTableKeyTemplate {
  std::string field_name;
  std::string value;

  bool operator==(const OneTableKeyTemplate&) const = default;
  static constexpr std::string_view json_name = "OneTableKeyTemplate";
  static constexpr auto json_fields() {
    return common::json::fields(field("field", &OneTableKeyTemplate::field_name),
                           field("value", &OneTableKeyTemplate::value));
  }
};

// One model (entity type); templates ascending by field.
struct OneTableEntity {
  std::string name;
  std::vector<OneTableKeyTemplate> key_templates;

  bool operator==(const OneTableEntity&) const = default;
  static constexpr std::string_view json_name = "OneTableEntity";
  static constexpr auto json_fields() {
    return common::json::fields(field("name", &OneTableEntity::name),
                           field("keyTemplates", &OneTableEntity::key_templates).or_default());
  }
};

// The imported model; lists ascending by name, byte-wise.
struct OneTableModel {
  std::string format;
  std::string version;
  std::vector<OneTableIndex> indexes;
  std::vector<OneTableEntity> entities;

  bool operator==(const OneTableModel&) const = default;
  static constexpr std::string_view json_name = "OneTableModel";
  static constexpr auto json_fields() {
    return common::json::fields(field("format", &OneTableModel::format).or_default(),
                           field("version", &OneTableModel::version).or_default(),
                           field("indexes", &OneTableModel::indexes).or_default(),
                           field("entities", &OneTableModel::entities).or_default());
  }
};

inline constexpr std::string_view kNotAnObject = "OneTable schema must be a JSON object";

// Reads a OneTable schema document; fails only when it is not a JSON object. Whatever else
// is missing or of another type gives empty texts, absent keys or dropped fields.
common::Result<OneTableModel> parse_onetable(const common::json::Value& document);

// The "$defs" entries of the four records (JSON Schema 2020-12), by record name.
common::json::OrderedValue one_table_index_schema();
common::json::OrderedValue one_table_key_template_schema();
common::json::OrderedValue one_table_entity_schema();
common::json::OrderedValue one_table_model_schema();
// All four, under their names, for a document's "$defs".
common::json::OrderedValue onetable_definitions();

}  // namespace quorvane::dynamo::onetable
