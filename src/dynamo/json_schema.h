// Small builders for the JSON Schemas (2020-12) that the assistant tools publish for our
// records: a record's schema goes among the definitions ("$defs") under its name and is
// referred to as "#/$defs/NAME"; lists and optional texts are written inline.
//
// `Generator` builds one root document: a record's schema asks it for references to the
// records among its members, and each referred record is defined once per document.
//
// Pure functions; thread-safe. A generator belongs to the one document it builds.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.h"

namespace quorvane::dynamo::json_schema {

using Schema = common::json::OrderedValue;

inline constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

// A definition name as one JSON Pointer token: "~" as "~0", "/" as "~1".
inline std::string pointer_token(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

// {"$ref": "#/$defs/NAME"}
inline Schema ref_to(std::string_view name) {
  Schema s = Schema::object();
  s["$ref"] = "#/$defs/" + pointer_token(name);
  return s;
}

// {"type": "string"}
inline Schema string_type() { return Schema{{"type", "string"}}; }

// {"type": ["string", "null"], "default": null}
inline Schema optional_string() {
  Schema s = Schema::object();
  s["type"] = Schema::array({"string", "null"});
  s["default"] = nullptr;
  return s;
}

// {"type": "array", "items": {"$ref": ...}}
inline Schema array_of(std::string_view item_definition) {
  Schema s = Schema::object();
  s["type"] = "array";
  s["items"] = ref_to(item_definition);
  return s;
}

inline Schema with_default(Schema s, Schema value) {
  s["default"] = std::move(value);
  return s;
}

// A record's definition: description, object type, its properties in order and, when any,
// the required ones.
inline Schema record(std::string_view description,
                     std::initializer_list<std::pair<std::string_view, Schema>> properties,
                     std::initializer_list<std::string_view> required) {
  Schema s = Schema::object();
  s["description"] = std::string(description);
  s["type"] = "object";
  Schema props = Schema::object();
  for (const auto& [name, schema] : properties) props[std::string(name)] = schema;
  s["properties"] = std::move(props);
  if (required.size() > 0) {
    Schema req = Schema::array();
    for (auto r : required) req.push_back(std::string(r));
    s["required"] = std::move(req);
  }
  return s;
}

// A stand-alone document: the dialect, a title, the body's members and the definitions.
inline Schema document(std::string_view title, const Schema& body, const Schema& definitions) {
  Schema s = Schema::object();
  s["$schema"] = std::string(kDialect);
  s["title"] = std::string(title);
  for (auto it = body.begin(); it != body.end(); ++it) s[it.key()] = it.value();
  if (!definitions.empty()) s["$defs"] = definitions;
  return s;
}

// Collects the definitions of one document while its root schema is built.
class Generator {
 public:
  using Build = std::function<Schema(Generator&)>;

  // The reference to the definition `name`, built by `build` at its first use in this
  // document; later uses only refer to it. A definition under construction already counts,
  // so a record that refers back to itself ends in a reference.
  Schema reference(std::string_view name, const Build& build) {
    const std::string key(name);
    if (!definitions_.contains(key)) {
      definitions_[key] = nullptr;
      Schema built = build(*this);
      definitions_[key] = std::move(built);
    }
    return ref_to(name);
  }

  const Schema& definitions() const { return definitions_; }

 private:
  Schema definitions_ = Schema::object();
};

// {"anyOf": [{"$ref": ...}, {"type": "null"}]}: a record that may be absent.
inline Schema nullable(Schema reference) {
  Schema s = Schema::object();
  s["anyOf"] = Schema::array({std::move(reference), Schema{{"type", "null"}}});
  return s;
}

// The root document of a record: its schema, "title" (the record's name, unless the schema
// has one), the dialect, and "$defs" only when a definition was made. A fresh generator per
// document, so no definition carries over from one document to another.
inline Schema root_document(std::string_view name, const Generator::Build& build) {
  Generator generator;
  Schema s = build(generator);
  if (!s.is_object()) s = Schema::object();
  if (!s.contains("title")) s["title"] = std::string(name);
  s["$schema"] = std::string(kDialect);
  if (!generator.definitions().empty()) s["$defs"] = generator.definitions();
  return s;
}

// The published form of a root document: its top-level "title" and "description" removed
// (nested ones stay).
inline Schema published(Schema document) {
  document.erase("title");
  document.erase("description");
  return document;
}

}  // namespace quorvane::dynamo::json_schema
