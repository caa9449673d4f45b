/*
 * Turns a table description in JSON into a typed create request, with a default or an unset field
 * wherever a member is absent or of another type. aws_table_to_create_request checks the name
 * first, then fills keys, attributes and both kinds of index through elements_of, which walks an
 * array and hands each entry to a small reader. The index reader in turn relies on the key schema
 * reader and unmap_projection. A missing or non-text table name is the one error, and no state is
 * kept between calls.
 */
#include "src/dynamo/local/schema.h"

#include <string>
#include <type_traits>
#include <vector>

namespace quorvane::dynamo::local::schema {

namespace {

using common::json::Value;
using namespace tessaloy::types;

// A JSON null counts as absent, so callers test one pointer for both cases. The pointer leads into
// `object` and holds only while that value lives unchanged.
const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text_of(const Value& object, const char* name) {
  const Value* v = member(object, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Each element of the array `name` of `object` as `read` makes it; none when there is no
// such array.
template <class Read>
auto elements_of(const Value& object, const char* name, Read read) {
  // The element type is whatever `read` returns, so one walker serves key elements, attribute
  // definitions and both index types.
  std::vector<std::invoke_result_t<Read, const Value&>> out;
  const Value* list = member(object, name);
  if (!list || !list->is_array()) return out;
  for (const Value& e : *list) out.push_back(read(e));
  return out;
}

std::vector<KeySchemaElement> key_schema_of(const Value& object) {
  return elements_of(object, "KeySchema", [](const Value& e) {
    KeySchemaElement k;
    k.attribute_name = text_of(e, "AttributeName");
    // Any text but an exact "RANGE" gives HASH, including the empty text that text_of returns for
    // an absent member.
    k.key_type = text_of(e, "KeyType") == "RANGE" ? KeyType::RANGE : KeyType::HASH;
    return k;
  });
}

std::vector<AttributeDefinition> attribute_definitions_of(const Value& table) {
  return elements_of(table, "AttributeDefinitions", [](const Value& e) {
    AttributeDefinition d;
    d.attribute_name = text_of(e, "AttributeName");
    std::string type = text_of(e, "AttributeType");
    // "N" and "B" are matched exactly; anything else falls to S, so "BOOL" or a missing type
    // becomes a string attribute.
    d.attribute_type = type == "N" ? ScalarAttributeType::N : type == "B" ? ScalarAttributeType::B : ScalarAttributeType::S;
    return d;
  });
}

// The indexes listed under `name` (each its name, key schema and projection); nothing when
// there are none.
template <class Index>
std::optional<std::vector<Index>> indexes_of(const Value& table, const char* name) {
  auto out = elements_of(table, name, [](const Value& index) {
    Index i;
    i.index_name = text_of(index, "IndexName");
    i.key_schema = key_schema_of(index);
    i.projection = unmap_projection(member(index, "Projection"));
    return i;
  });
  // An absent list and an empty array end up alike: the request's optional stays unset instead of
  // holding an empty list.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

Projection unmap_projection(const Value* projection) {
  Projection out;
  // Without a projection object the type is ALL, while an object that merely lacks ProjectionType
  // leaves the type unset below.
  if (projection == nullptr || !projection->is_object()) {
    out.projection_type = ProjectionType::ALL;
    return out;
  }
  if (const Value* type = member(*projection, "ProjectionType")) {
    std::string t = type->is_string() ? type->get<std::string>() : std::string();
    out.projection_type = t == "KEYS_ONLY" ? ProjectionType::KEYS_ONLY
                          : t == "INCLUDE" ? ProjectionType::INCLUDE
                                           : ProjectionType::ALL;
  }
  // An empty array leaves the names unset, so KEYS_ONLY with [] equals KEYS_ONLY with no list at
  // all.
  if (const Value* list = member(*projection, "NonKeyAttributes"); list && list->is_array() && !list->empty()) {
    std::vector<std::string> names;
    for (const Value& n : *list) {
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
    out.non_key_attributes = std::move(names);
  }
  return out;
}

common::Result<tessaloy::actions::create_table::CreateTableRequest> aws_table_to_create_request(const Value& table) {
  const Value* name = member(table, "TableName");
  if (!name || !name->is_string()) return common::Err{std::string(kSourceTableNoName)};
  tessaloy::actions::create_table::CreateTableRequest request;
  request.table_name = name->get<std::string>();
  request.key_schema = key_schema_of(table);
  request.attribute_definitions = attribute_definitions_of(table);
  request.global_secondary_indexes = indexes_of<GlobalSecondaryIndex>(table, "GlobalSecondaryIndexes");
  request.local_secondary_indexes = indexes_of<LocalSecondaryIndex>(table, "LocalSecondaryIndexes");
  request.billing_mode = std::string(kPayPerRequest);
  return request;
}

}  // namespace quorvane::dynamo::local::schema
