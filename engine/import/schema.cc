/*
 * Turns table descriptions in JSON into typed schemas, and adapts such a description for use as a
 * CreateTable request. load_schemas reads the file, checks its encoding, parses it and hands each
 * table object to parse_describe_table_response, which builds the request through the smaller
 * element parsers. The first error found at any level is passed straight up and ends the load, so
 * a caller never gets a partial list. as_create_table_value stands apart from that path and edits
 * a JSON value directly. The functions share no state.
 */
#include "engine/import/schema.h"

#include <fstream>
#include <sstream>

#include "common/json/record.h"
#include "engine/import/text.h"

namespace tessaloy::import::schema {
using text::fill;
using text::valid_utf8;
using common::Err;
using common::json::Value;

namespace {

// Gives null for a non-object as well as for an absent name, so callers can look into a value
// without checking its type first. A member holding JSON null is still found. The pointer refers
// into object and is valid only while that value lives unchanged.
const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// An absent member and one of another type look the same to callers: a TableName of 5 is reported
// as missing TableName.
const std::string* string_member(const Value& object, const char* name) {
  const Value* v = member(object, name);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Expects an array, which both callers check beforehand. Order is kept, the first bad element ends
// the parse, and an empty array gives an empty list without an error.
common::Result<std::vector<types::KeySchemaElement>> parse_key_schema(const Value& keys) {
  std::vector<types::KeySchemaElement> out;
  for (const auto& e : keys) {
    auto k = parse_key_schema_element(e);
    if (!k) return Err{std::move(k).error()};
    out.push_back(std::move(k).value());
  }
  return out;
}


// Both units must be present as numbers equal to zero. Reading them as double lets 0 and 0.0 count
// alike; a missing unit counts as not zero, so 0 read units with no write units gives false.
bool zero_units(const Value& throughput) {
  auto zero = [&](const char* name) {
    const Value* v = member(throughput, name);
    return v && v->is_number() && v->get<double>() == 0;
  };
  return zero("ReadCapacityUnits") && zero("WriteCapacityUnits");
}

// A value that is not an object passes through untouched, so an odd entry in an index array is
// left alone.
void drop_zero_throughput(Value& object) {
  if (!object.is_object()) return;
  auto it = object.find("ProvisionedThroughput");
  if (it != object.end() && zero_units(*it)) object.erase(it);
}

}  // namespace

std::vector<std::string> TableSchema::key_attribute_names() const {
  std::vector<std::string> names;
  for (const auto& k : request.key_schema) names.push_back(k.attribute_name);
  return names;
}

// Type names are matched exactly, case included, so hash in lower case fails with unknown KeyType:
// 'hash'. The name is checked before the type, and an element lacking both is reported for its
// name.
common::Result<types::KeySchemaElement> parse_key_schema_element(const Value& element) {
  const std::string* name = string_member(element, "AttributeName");
  if (!name) return Err{std::string("KeySchema element missing AttributeName")};
  const std::string* type = string_member(element, "KeyType");
  if (!type) return Err{std::string("KeySchema element missing KeyType")};
  types::KeySchemaElement k;
  k.attribute_name = *name;
  if (*type == "HASH") k.key_type = types::KeyType::HASH;
  else if (*type == "RANGE") k.key_type = types::KeyType::RANGE;
  else return Err{"unknown KeyType: '" + *type + "'"};
  return k;
}

// Only the scalar kinds S, N and B are accepted; BOOL, for one, gives unknown AttributeType:
// 'BOOL'.
common::Result<types::AttributeDefinition> parse_attribute_definition(const Value& element) {
  const std::string* name = string_member(element, "AttributeName");
  if (!name) return Err{std::string("AttributeDefinition missing AttributeName")};
  const std::string* type = string_member(element, "AttributeType");
  if (!type) return Err{std::string("AttributeDefinition missing AttributeType")};
  types::AttributeDefinition d;
  d.attribute_name = *name;
  if (*type == "S") d.attribute_type = types::ScalarAttributeType::S;
  else if (*type == "N") d.attribute_type = types::ScalarAttributeType::N;
  else if (*type == "B") d.attribute_type = types::ScalarAttributeType::B;
  else return Err{"unknown AttributeType: '" + *type + "'"};
  return d;
}

// Both members are optional, so an empty object yields a default Projection. The one failure is a
// ProjectionType string outside the three known names; a type that is not a string is treated as
// absent.
common::Result<types::Projection> parse_projection(const Value& projection) {
  types::Projection p;
  if (const std::string* type = string_member(projection, "ProjectionType")) {
    if (*type == "ALL") p.projection_type = types::ProjectionType::ALL;
    else if (*type == "KEYS_ONLY") p.projection_type = types::ProjectionType::KEYS_ONLY;
    else if (*type == "INCLUDE") p.projection_type = types::ProjectionType::INCLUDE;
    else return Err{"unknown ProjectionType: '" + *type + "'"};
  }
  // Entries that are not strings are skipped without an error: ["a", 1, "b"] gives a and b. An
  // empty array still assigns an empty list, whereas an absent member leaves the field at its
  // default.
  if (const Value* non_key = member(projection, "NonKeyAttributes"); non_key && non_key->is_array()) {
    std::vector<std::string> names;
    for (const auto& n : *non_key)
      if (n.is_string()) names.push_back(n.get<std::string>());
    p.non_key_attributes = std::move(names);
  }
  return p;
}

// IndexName and KeySchema are required and checked in that order. A missing Projection is accepted
// and leaves the default in place.
common::Result<types::GlobalSecondaryIndex> parse_gsi(const Value& element) {
  const std::string* name = string_member(element, "IndexName");
  if (!name) return Err{std::string("GSI missing IndexName")};
  const Value* keys = member(element, "KeySchema");
  if (!keys || !keys->is_array()) return Err{std::string("GSI missing KeySchema")};
  types::GlobalSecondaryIndex g;
  g.index_name = *name;
  auto ks = parse_key_schema(*keys);
  if (!ks) return Err{std::move(ks).error()};
  g.key_schema = std::move(ks).value();
  if (const Value* projection = member(element, "Projection")) {
    auto p = parse_projection(*projection);
    if (!p) return Err{std::move(p).error()};
    g.projection = std::move(p).value();
  }
  return g;
}

common::Result<TableSchema> parse_describe_table_response(const Value& object) {
  const Value* wrapped = member(object, "Table");
  // Binds to one of two existing values, so nothing is copied. When a Table member exists it is
  // used whatever its type, and names beside it in the outer object are ignored.
  const Value& table = wrapped ? *wrapped : object;
  const std::string* name = string_member(table, "TableName");
  if (!name) return Err{std::string("missing TableName")};
  const Value* keys = member(table, "KeySchema");
  if (!keys || !keys->is_array()) return Err{std::string("missing KeySchema")};
  TableSchema s;
  s.table_name = *name;
  s.request.table_name = *name;
  auto ks = parse_key_schema(*keys);
  if (!ks) return Err{std::move(ks).error()};
  s.request.key_schema = std::move(ks).value();
  // Required even when the table has no indexes, though an empty array is accepted. Definitions
  // are not compared with the key schema here.
  const Value* defs = member(table, "AttributeDefinitions");
  if (!defs || !defs->is_array()) return Err{std::string("missing AttributeDefinitions")};
  for (const auto& e : *defs) {
    auto d = parse_attribute_definition(e);
    if (!d) return Err{std::move(d).error()};
    s.request.attribute_definitions.push_back(std::move(d).value());
  }
  // Unlike the members above, this one may be absent or of another type, and the request field is
  // then left untouched. An empty array assigns an empty list.
  if (const Value* gsis = member(table, "GlobalSecondaryIndexes"); gsis && gsis->is_array()) {
    std::vector<types::GlobalSecondaryIndex> list;
    for (const auto& e : *gsis) {
      auto g = parse_gsi(e);
      if (!g) return Err{std::move(g).error()};
      list.push_back(std::move(g).value());
    }
    s.request.global_secondary_indexes = std::move(list);
  }
  return s;
}

common::Result<LoadedSchemas> load_schemas(const std::filesystem::path& path) {
  auto read_failure = [&](const std::string& why) {
    return Err{"Failed to read schema file " + path.string() + ": " + why};
  };
  std::ifstream in(path, std::ios::binary);
  // errno is read directly after the failed open, before another library call can overwrite it.
  if (!in) return read_failure(std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return read_failure(std::error_code(errno, std::generic_category()).message());
  const std::string content = text.str();
  // Runs before the JSON parser, so bad bytes are reported as a read failure with the file's path
  // and not as a JSON syntax error.
  if (!valid_utf8(content)) return read_failure(std::string(text::kNotUtf8));

  auto parsed = common::json::parse(content);
  if (!parsed) return Err{"Failed to parse schema JSON: " + parsed.error().to_string()};
  LoadedSchemas loaded;
  loaded.document = std::move(parsed).value();
  // In the array form, schemas[i] comes from document[i]. Positions in errors count from 1, so a
  // fault in the second table reads Schema 2: missing KeySchema. An empty array loads successfully
  // with no schemas.
  if (loaded.document.is_array()) {
    std::size_t position = 0;
    for (const auto& element : loaded.document) {
      ++position;
      auto s = parse_describe_table_response(element);
      if (!s) return Err{"Schema " + std::to_string(position) + ": " + s.error()};
      loaded.schemas.push_back(std::move(s).value());
    }
  } else if (loaded.document.is_object()) {
    // A lone object has no position to report, so its error is passed on without the Schema
    // prefix.
    auto s = parse_describe_table_response(loaded.document);
    if (!s) return Err{std::move(s).error()};
    loaded.schemas.push_back(std::move(s).value());
  } else {
    return Err{std::string("Schema file must contain a JSON object or array")};
  }
  return loaded;
}

Value as_create_table_value(Value table) {
  if (!table.is_object()) return table;
  // An existing BillingMode wins over the summary, whatever its value.
  if (!table.contains("BillingMode")) {
    if (const Value* summary = member(table, "BillingModeSummary")) {
      if (const std::string* mode = string_member(*summary, "BillingMode")) table["BillingMode"] = *mode;
    }
  }
  drop_zero_throughput(table);
  // The lookup comes after the table's own throughput may have been erased, since an iterator
  // taken earlier might not survive that. Each index is judged separately: units of 0 and 0 are
  // dropped, 5 and 0 are kept.
  if (auto it = table.find("GlobalSecondaryIndexes"); it != table.end() && it->is_array())
    for (auto& index : *it) drop_zero_throughput(index);
  return table;
}

}  // namespace tessaloy::import::schema
