#include "engine/types/definitions.h"

#include "engine/types/json_out.h"
#include "engine/types/record_reader.h"

namespace tessaloy::types {

namespace rr = record_reader;

namespace {

const std::vector<std::string_view> kKeyTypes = {"HASH", "RANGE"};
const std::vector<std::string_view> kScalarTypes = {"S", "N", "B"};
const std::vector<std::string_view> kProjectionTypes = {"ALL", "KEYS_ONLY", "INCLUDE"};

template <class E>
auto enum_reader(const std::vector<std::string_view>& names) {
  return [&names](const nlohmann::json& v) -> rr::Result<E> {
    auto r = rr::read_enum(v, names);
    if (!r) return common::Err{std::move(r).error()};
    return static_cast<E>(*r);
  };
}

rr::Result<std::vector<std::string>> read_strings(const nlohmann::json& v) {
  return rr::read_list<std::string>(v, rr::read_string);
}

template <class T>
RecordResult<std::vector<T>> list_from_value(const nlohmann::json& v) {
  return rr::read_list<T>(v, &T::from_json_value);
}

template <class T>
RecordResult<std::vector<T>> list_from_text(std::string_view text) {
  auto v = rr::parse_text(text);
  if (!v) return common::Err{std::move(v).error()};
  return list_from_value<T>(*v);
}

template <class T>
std::string list_to_json(const std::vector<T>& list) {
  std::string out;
  write_json_list(out, list);
  return out;
}

void write_member_name(std::string& out, std::string_view name, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += name;
  out += "\":";
}

}  // namespace

std::string_view to_string(KeyType v) { return kKeyTypes[static_cast<std::size_t>(v)]; }
std::string_view to_string(ScalarAttributeType v) { return kScalarTypes[static_cast<std::size_t>(v)]; }
std::string_view to_string(ProjectionType v) { return kProjectionTypes[static_cast<std::size_t>(v)]; }

// ---- KeySchemaElement --------------------------------------------------------------------

RecordResult<KeySchemaElement> KeySchemaElement::from_json_value(const nlohmann::json& v) {
  KeySchemaElement r;
  QV_TRY(rr::read_struct(v, "KeySchemaElement",
                         {{"AttributeName", "attribute_name", true, rr::into(r.attribute_name, rr::read_string)},
                          {"KeyType", "key_type", true, rr::into(r.key_type, enum_reader<KeyType>(kKeyTypes))}}));
  return r;
}

void KeySchemaElement::write_json(std::string& out) const {
  out += "{\"AttributeName\":";
  json_out::write_string(out, attribute_name);
  out += ",\"KeyType\":\"";
  out += to_string(key_type);
  out += "\"}";
}

std::string KeySchemaElement::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- AttributeDefinition -----------------------------------------------------------------

RecordResult<AttributeDefinition> AttributeDefinition::from_json_value(const nlohmann::json& v) {
  AttributeDefinition r;
  QV_TRY(rr::read_struct(
      v, "AttributeDefinition",
      {{"AttributeName", "attribute_name", true, rr::into(r.attribute_name, rr::read_string)},
       {"AttributeType", "attribute_type", true,
        rr::into(r.attribute_type, enum_reader<ScalarAttributeType>(kScalarTypes))}}));
  return r;
}

void AttributeDefinition::write_json(std::string& out) const {
  out += "{\"AttributeName\":";
  json_out::write_string(out, attribute_name);
  out += ",\"AttributeType\":\"";
  out += to_string(attribute_type);
  out += "\"}";
}

std::string AttributeDefinition::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- Projection --------------------------------------------------------------------------

RecordResult<Projection> Projection::from_json_value(const nlohmann::json& v) {
  Projection r;
  QV_TRY(rr::read_struct(
      v, "Projection",
      {{"ProjectionType", "projection_type", false,
        rr::optional_into(r.projection_type, enum_reader<ProjectionType>(kProjectionTypes))},
       {"NonKeyAttributes", "non_key_attributes", false, rr::optional_into(r.non_key_attributes, read_strings)}}));
  return r;
}

RecordResult<Projection> Projection::from_json_text(std::string_view text) {
  auto v = rr::parse_text(text);
  if (!v) return common::Err{std::move(v).error()};
  return from_json_value(*v);
}

void Projection::write_json(std::string& out) const {
  out.push_back('{');
  bool first = true;
  if (projection_type) {
    write_member_name(out, "ProjectionType", first);
    first = false;
    out.push_back('"');
    out += to_string(*projection_type);
    out.push_back('"');
  }
  if (non_key_attributes) {
    write_member_name(out, "NonKeyAttributes", first);
    out.push_back('[');
    for (std::size_t i = 0; i < non_key_attributes->size(); ++i) {
      if (i) out.push_back(',');
      json_out::write_string(out, (*non_key_attributes)[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

std::string Projection::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- Secondary indexes -------------------------------------------------------------------

RecordResult<GlobalSecondaryIndex> GlobalSecondaryIndex::from_json_value(const nlohmann::json& v) {
  GlobalSecondaryIndex r;
  QV_TRY(rr::read_struct(
      v, "GlobalSecondaryIndex",
      {{"IndexName", "index_name", true, rr::into(r.index_name, rr::read_string)},
       {"KeySchema", "key_schema", true, rr::into(r.key_schema, list_from_value<KeySchemaElement>)},
       {"Projection", "projection", true, rr::into(r.projection, &Projection::from_json_value)},
       {"ProvisionedThroughput", "provisioned_throughput", false,
        rr::optional_into(r.provisioned_throughput, &ProvisionedThroughput::from_json_value)}}));
  return r;
}

void GlobalSecondaryIndex::write_json(std::string& out) const {
  out += "{\"IndexName\":";
  json_out::write_string(out, index_name);
  out += ",\"KeySchema\":";
  write_json_list(out, key_schema);
  out += ",\"Projection\":";
  projection.write_json(out);
  if (provisioned_throughput) {
    out += ",\"ProvisionedThroughput\":";
    provisioned_throughput->write_json(out);
  }
  out.push_back('}');
}

std::string GlobalSecondaryIndex::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

RecordResult<LocalSecondaryIndex> LocalSecondaryIndex::from_json_value(const nlohmann::json& v) {
  LocalSecondaryIndex r;
  QV_TRY(rr::read_struct(
      v, "LocalSecondaryIndex",
      {{"IndexName", "index_name", true, rr::into(r.index_name, rr::read_string)},
       {"KeySchema", "key_schema", true, rr::into(r.key_schema, list_from_value<KeySchemaElement>)},
       {"Projection", "projection", true, rr::into(r.projection, &Projection::from_json_value)}}));
  return r;
}

void LocalSecondaryIndex::write_json(std::string& out) const {
  out += "{\"IndexName\":";
  json_out::write_string(out, index_name);
  out += ",\"KeySchema\":";
  write_json_list(out, key_schema);
  out += ",\"Projection\":";
  projection.write_json(out);
  out.push_back('}');
}

std::string LocalSecondaryIndex::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- Lists -------------------------------------------------------------------------------

RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_value(const nlohmann::json& v) {
  return list_from_value<KeySchemaElement>(v);
}
RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_text(std::string_view text) {
  return list_from_text<KeySchemaElement>(text);
}
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_value(const nlohmann::json& v) {
  return list_from_value<AttributeDefinition>(v);
}
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_text(std::string_view text) {
  return list_from_text<AttributeDefinition>(text);
}
RecordResult<std::optional<std::vector<AttributeDefinition>>> optional_attribute_definitions_from_json_value(
    const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::vector<AttributeDefinition>>{};
  auto r = list_from_value<AttributeDefinition>(v);
  if (!r) return common::Err{std::move(r).error()};
  return std::optional<std::vector<AttributeDefinition>>{std::move(r).value()};
}
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_value(const nlohmann::json& v) {
  return list_from_value<GlobalSecondaryIndex>(v);
}
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_text(std::string_view text) {
  return list_from_text<GlobalSecondaryIndex>(text);
}
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_value(const nlohmann::json& v) {
  return list_from_value<LocalSecondaryIndex>(v);
}
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_text(std::string_view text) {
  return list_from_text<LocalSecondaryIndex>(text);
}

std::string key_schema_to_json(const std::vector<KeySchemaElement>& list) { return list_to_json(list); }
std::string attribute_definitions_to_json(const std::vector<AttributeDefinition>& list) { return list_to_json(list); }
std::string global_secondary_indexes_to_json(const std::vector<GlobalSecondaryIndex>& list) {
  return list_to_json(list);
}
std::string local_secondary_indexes_to_json(const std::vector<LocalSecondaryIndex>& list) {
  return list_to_json(list);
}

}  // namespace tessaloy::types
