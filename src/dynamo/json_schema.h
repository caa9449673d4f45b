// Small builders for the JSON Schemas (2020-12) that the assistant tools publish for our
// records: a record's schema goes among the definitions ("$defs") under its name and is
// referred to as "#/$defs/NAME"; lists and optional texts are written inline.
//
// Pure functions; thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.h"

namespace quorvane::dynamo::json_schema {

using Schema = common::json::OrderedValue;

inline constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

// {"$ref": "#/$defs/NAME"}
inline Schema ref_to(std::string_view name) {
  Schema s = Schema::object();
  s["$ref"] = "#/$defs/" + std::string(name);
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

}  // namespace quorvane::dynamo::json_schema
