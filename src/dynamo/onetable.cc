/*
 * Reads a OneTable schema document into sorted plain records and builds the JSON Schemas that
 * describe those records. parse_onetable walks the indexes and models objects, takes names from
 * their keys and picks out text members through text_of, which turns a wrong type into an absent
 * value instead of an error. The schema functions are separate from parsing, and
 * onetable_definitions gathers their results under the record names. Required members and defaults
 * there have to stay in step with the records' json_fields.
 */
#include "src/dynamo/onetable.h"

#include <algorithm>
#include <utility>

#include "src/dynamo/json_schema.h"

namespace quorvane::dynamo::onetable {

namespace {

using common::json::Value;

constexpr std::string_view kIndexDescription =
    "A primary/secondary index from a OneTable schema (attribute names only).";
// A raw literal, because the text contains quotes; it ends at the first closing parenthesis
// directly followed by a quote, so that pair must not appear inside the text.
constexpr std::string_view kKeyTemplateDescription =
    R"(A key-attribute value template for an entity (e.g. field "PK" = "account#${name}").)";
constexpr std::string_view kEntityDescription = "One model/entity's key-attribute templates.";
constexpr std::string_view kModelDescription = "The AI-relevant subset of an imported OneTable schema.";

// The member's text when `object` is an object whose member `name` is a string.
std::optional<std::string> text_of(const Value& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Gives null for a missing member and for one of another type, so the caller skips the whole
// section in both cases. The pointer leads into `object`, which must outlive its use.
const Value* object_member(const Value& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Byte-wise order of names; std::string compares as unsigned bytes, a prefix first.
template <class T, class Key>
void sort_by(std::vector<T>& list, Key key) {
  // std::sort is not stable, which does no harm here because the names are keys of one JSON object
  // and so do not repeat. The callers' key functions return references, which spares a string copy
  // in each comparison. Upper case sorts before lower case: "User" comes before "account".
  std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

}  // namespace

common::Result<OneTableModel> parse_onetable(const Value& document) {
  if (!document.is_object()) return common::Err{std::string(kNotAnObject)};
  OneTableModel model;
  // Only a string is taken: a version given as the number 1 becomes an empty text, not "1".
  model.format = text_of(document, "format").value_or("");
  model.version = text_of(document, "version").value_or("");
  if (const Value* indexes = object_member(document, "indexes")) {
    for (auto it = indexes->begin(); it != indexes->end(); ++it) {
      // The index is kept even when its value is not an object; text_of then leaves hash and sort
      // absent.
      model.indexes.push_back({it.key(), text_of(it.value(), "hash"), text_of(it.value(), "sort")});
    }
  }
  if (const Value* models = object_member(document, "models")) {
    for (auto it = models->begin(); it != models->end(); ++it) {
      // A model whose value is not an object still yields an entity, with no templates.
      OneTableEntity entity{it.key(), {}};
      if (it.value().is_object()) {
        for (auto f = it.value().begin(); f != it.value().end(); ++f) {
          // Fields without a text `value` are dropped. For {"pk": {"value": "user#${id}"}, "age":
          // {"type": "number"}} only pk gives a template. An empty text is kept, since the test is
          // for presence.
          if (auto value = text_of(f.value(), "value")) entity.key_templates.push_back({f.key(), *value});
        }
      }
      sort_by(entity.key_templates, [](const OneTableKeyTemplate& t) -> const std::string& { return t.field_name; });
      model.entities.push_back(std::move(entity));
    }
  }
  // Object members already come in byte order; sorting keeps the rule independent of that.
  sort_by(model.indexes, [](const OneTableIndex& i) -> const std::string& { return i.name; });
  sort_by(model.entities, [](const OneTableEntity& e) -> const std::string& { return e.name; });
  return model;
}

common::json::OrderedValue one_table_index_schema() {
  using namespace json_schema;
  // Only the name is required, matching json_fields, where hash and sort may be left out.
  return record(kIndexDescription,
                {{"name", string_type()}, {"hash", optional_string()}, {"sort", optional_string()}}, {"name"});
}

common::json::OrderedValue one_table_key_template_schema() {
  using namespace json_schema;
  return record(kKeyTemplateDescription, {{"field", string_type()}, {"value", string_type()}},
                {"field", "value"});
}

common::json::OrderedValue one_table_entity_schema() {
  using namespace json_schema;
  return record(kEntityDescription,
                {{"name", string_type()},
                 {"keyTemplates", with_default(array_of(OneTableKeyTemplate::json_name), Schema::array())}},
                {"name"});
}

common::json::OrderedValue one_table_model_schema() {
  using namespace json_schema;
  // Nothing is required: each member has a default, the same empty text or list that
  // parse_onetable leaves when the document lacks it.
  return record(kModelDescription,
                {{"format", with_default(string_type(), "")},
                 {"version", with_default(string_type(), "")},
                 {"indexes", with_default(array_of(OneTableIndex::json_name), Schema::array())},
                 {"entities", with_default(array_of(OneTableEntity::json_name), Schema::array())}},
                {});
}

common::json::OrderedValue onetable_definitions() {
  // The array members above name their element record by json_name, so the entries must be stored
  // under those same names for the references to match.
  common::json::OrderedValue defs = common::json::OrderedValue::object();
  defs[std::string(OneTableIndex::json_name)] = one_table_index_schema();
  defs[std::string(OneTableKeyTemplate::json_name)] = one_table_key_template_schema();
  defs[std::string(OneTableEntity::json_name)] = one_table_entity_schema();
  defs[std::string(OneTableModel::json_name)] = one_table_model_schema();
  return defs;
}

}  // namespace quorvane::dynamo::onetable
