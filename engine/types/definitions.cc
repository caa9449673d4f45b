/*
 * Binds the definition records and their lists to the shared JSON record layer. Every reader
 * passes its target type to read_record_value or read_record_text, and the layer works from the
 * fields and enumeration names declared with the types. In the other direction, single records and
 * whole lists go through to_text, which collects the written JSON in a new string. No state is
 * kept between calls, and read failures come back in the RecordResult.
 */
#include "engine/types/definitions.h"

namespace tessaloy::types {

namespace {

// One template serves records and vectors alike, because write_to is chosen by the type of v.
template <class T>
std::string to_text(const T& v) {
  std::string out;
  common::json::write_to(out, v);
  return out;
}

}  // namespace

// The argument to json_enum_names only selects the overload; the enumerator's numeric value is the
// index, so RANGE, value 1, gives the second text. The array is a temporary, but its views point
// at string literals, so the returned view stays valid. v must be a declared enumerator, since the
// index is not checked.
std::string_view to_string(KeyType v) { return json_enum_names(v)[static_cast<std::size_t>(v)]; }
std::string_view to_string(ScalarAttributeType v) { return json_enum_names(v)[static_cast<std::size_t>(v)]; }
std::string_view to_string(ProjectionType v) { return json_enum_names(v)[static_cast<std::size_t>(v)]; }

// A wrong shape comes back as an error text, such as "missing field `KeyType`", and not as a
// partly filled record.
RecordResult<KeySchemaElement> KeySchemaElement::from_json_value(const nlohmann::json& v) {
  return read_record_value<KeySchemaElement>(v);
}
// Adds to what out already holds; write_json_list depends on this to put brackets and commas
// around the elements.
void KeySchemaElement::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string KeySchemaElement::to_json() const { return to_text(*this); }

RecordResult<AttributeDefinition> AttributeDefinition::from_json_value(const nlohmann::json& v) {
  return read_record_value<AttributeDefinition>(v);
}
// The text written here uses the PascalCase names even when the record was read under snake_case
// ones.
void AttributeDefinition::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string AttributeDefinition::to_json() const { return to_text(*this); }

RecordResult<Projection> Projection::from_json_value(const nlohmann::json& v) { return read_record_value<Projection>(v); }
// Reading the text directly is not the same as parsing it first and calling from_json_value:
// errors then carry a line and column, and a repeated member is refused.
RecordResult<Projection> Projection::from_json_text(std::string_view text) { return read_record_text<Projection>(text); }
void Projection::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string Projection::to_json() const { return to_text(*this); }

// The nested key schema, projection and throughput are read in the same call, so a fault in one of
// them fails the whole index.
RecordResult<GlobalSecondaryIndex> GlobalSecondaryIndex::from_json_value(const nlohmann::json& v) {
  return read_record_value<GlobalSecondaryIndex>(v);
}
void GlobalSecondaryIndex::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string GlobalSecondaryIndex::to_json() const { return to_text(*this); }

RecordResult<LocalSecondaryIndex> LocalSecondaryIndex::from_json_value(const nlohmann::json& v) {
  return read_record_value<LocalSecondaryIndex>(v);
}
void LocalSecondaryIndex::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string LocalSecondaryIndex::to_json() const { return to_text(*this); }

// The value must be a JSON array; an object gives "invalid type: map, expected a sequence".
RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_value(const nlohmann::json& v) {
  return read_record_value<std::vector<KeySchemaElement>>(v);
}
// The text must hold one list and nothing else but white space around it: "[] x" fails.
RecordResult<std::vector<KeySchemaElement>> key_schema_from_json_text(std::string_view text) {
  return read_record_text<std::vector<KeySchemaElement>>(text);
}
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_value(const nlohmann::json& v) {
  return read_record_value<std::vector<AttributeDefinition>>(v);
}
RecordResult<std::vector<AttributeDefinition>> attribute_definitions_from_json_text(std::string_view text) {
  return read_record_text<std::vector<AttributeDefinition>>(text);
}
RecordResult<std::optional<std::vector<AttributeDefinition>>> optional_attribute_definitions_from_json_value(
    const nlohmann::json& v) {
  // The optional in the target type is what lets null through. A successful result then holds an
  // empty optional, so callers have two levels to test: the result, then the optional.
  return read_record_value<std::optional<std::vector<AttributeDefinition>>>(v);
}
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_value(const nlohmann::json& v) {
  return read_record_value<std::vector<GlobalSecondaryIndex>>(v);
}
RecordResult<std::vector<GlobalSecondaryIndex>> global_secondary_indexes_from_json_text(std::string_view text) {
  // One faulty element fails the whole list, since the result holds either the full vector or an
  // error.
  return read_record_text<std::vector<GlobalSecondaryIndex>>(text);
}
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_value(const nlohmann::json& v) {
  return read_record_value<std::vector<LocalSecondaryIndex>>(v);
}
RecordResult<std::vector<LocalSecondaryIndex>> local_secondary_indexes_from_json_text(std::string_view text) {
  return read_record_text<std::vector<LocalSecondaryIndex>>(text);
}

// List order is kept in the text, and an empty list is written as "[]".
std::string key_schema_to_json(const std::vector<KeySchemaElement>& list) { return to_text(list); }
std::string attribute_definitions_to_json(const std::vector<AttributeDefinition>& list) { return to_text(list); }
std::string global_secondary_indexes_to_json(const std::vector<GlobalSecondaryIndex>& list) { return to_text(list); }
std::string local_secondary_indexes_to_json(const std::vector<LocalSecondaryIndex>& list) { return to_text(list); }

}  // namespace tessaloy::types
