// The JSON Schemas (2020-12) of the assistant tools' records, made from the same member
// declarations that read and write them (common/json/record.h), so a schema cannot drift
// from its reader. A record adds, where it has them:
//   static constexpr std::string_view json_description = "...";        // the record's own
//   static constexpr auto json_docs() { return std::array{MemberDoc{"name", "..."}, ...}; }
//
// Member schemas by the member's type:
//   std::string                   {"type": "string"}
//   bool                          {"type": "boolean"}
//   std::uint64_t, usize          {"type": "integer", "minimum": 0, "maximum": 2^64 - 1}
//   std::uint32_t                 the same with "maximum": 2^32 - 1
//   Value (any plain JSON)        any_object_schema: {"type": "object", "additionalProperties": true}
//   std::vector<Value>            any_object_array_schema
//   std::map<std::string, std::string>   {"type": "object", "additionalProperties": {"type": "string"}}
//   a record                      {"$ref": "#/$defs/NAME"}, defined once per document
//   std::vector<record>           {"type": "array", "items": {"$ref": ...}}
//   std::optional<record>         {"anyOf": [{"$ref": ...}, {"type": "null"}]}
//   std::optional<plain type>     the type's schema with "null" added to "type" (in a result
//                                 record a Value stays an object schema: it is left out,
//                                 never written as null)
// A member is required unless it is optional, declared or_default() or skip_if_empty(). In
// an argument record (input direction) optional members carry "default": null (the reader
// takes null as absent, so their types admit it) and a defaulted map "default": {}; result
// records carry no defaults. Every member of an argument record has a "description": its
// record's own, else the one common_input_doc gives its name. No record schema sets
// "additionalProperties": unknown members are allowed, as the reader skips them.
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "src/dynamo/json_schema.h"
#include "src/dynamo/onetable.h"
#include "src/dynamo/saved_query.h"

namespace quorvane::mcp::data {

using Schema = dynamo::json_schema::Schema;
using dynamo::json_schema::Generator;

// A member's "description" in its record's schema.
struct MemberDoc {
  std::string_view name;
  std::string_view description;
};

// The description of an argument member that its record does not describe itself, by the
// member's name (the same name means the same thing in every tool); "" for none.
std::string_view common_input_doc(std::string_view name);

enum class Direction { Input, Output };

// {"type": "object", "additionalProperties": true}: any JSON object, written in place.
Schema any_object_schema();
// {"type": "array", "items": any_object_schema()}, written in place.
Schema any_object_array_schema();

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Records whose schemas other modules define (saved queries and OneTable models) join here
// by their own schema functions; they refer to their nested records, which are defined in
// the same document.
template <class T>
struct ForeignSchema;

template <>
struct ForeignSchema<dynamo::saved_query::SavedQueryParam> {
  static Schema build(Generator&) { return dynamo::saved_query::saved_query_param_schema(); }
};
template <>
struct ForeignSchema<dynamo::onetable::OneTableKeyTemplate> {
  static Schema build(Generator&) { return dynamo::onetable::one_table_key_template_schema(); }
};
template <>
struct ForeignSchema<dynamo::onetable::OneTableIndex> {
  static Schema build(Generator&) { return dynamo::onetable::one_table_index_schema(); }
};

template <common::json::Record T, Direction D>
Schema record_schema(Generator& g);

template <common::json::Record T, Direction D>
Schema reference(Generator& g) {
  return g.reference(T::json_name, [](Generator& inner) {
    if constexpr (requires { ForeignSchema<T>::build(inner); }) {
      return ForeignSchema<T>::build(inner);
    } else {
      return record_schema<T, D>(inner);
    }
  });
}

template <>
struct ForeignSchema<dynamo::onetable::OneTableEntity> {
  static Schema build(Generator& g) {
    reference<dynamo::onetable::OneTableKeyTemplate, Direction::Output>(g);
    return dynamo::onetable::one_table_entity_schema();
  }
};
template <>
struct ForeignSchema<dynamo::onetable::OneTableModel> {
  static Schema build(Generator& g) {
    reference<dynamo::onetable::OneTableIndex, Direction::Output>(g);
    reference<dynamo::onetable::OneTableEntity, Direction::Output>(g);
    return dynamo::onetable::one_table_model_schema();
  }
};

namespace detail {

inline Schema unsigned_schema(std::uint64_t maximum) {
  Schema s = Schema::object();
  s["type"] = "integer";
  s["minimum"] = 0;
  s["maximum"] = maximum;
  return s;
}

// The schema of a plain (non-optional) member type.
template <class M, Direction D>
Schema plain_schema(Generator& g) {
  using common::json::Value;
  if constexpr (std::is_same_v<M, std::string>) {
    return Schema{{"type", "string"}};
  } else if constexpr (std::is_same_v<M, bool>) {
    return Schema{{"type", "boolean"}};
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return unsigned_schema(UINT32_MAX);
  } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, common::json::usize>) {
    return unsigned_schema(UINT64_MAX);
  } else if constexpr (std::is_same_v<M, Value>) {
    return any_object_schema();
  } else if constexpr (std::is_same_v<M, std::vector<Value>>) {
    return any_object_array_schema();
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    Schema s = Schema::object();
    s["type"] = "object";
    s["additionalProperties"] = Schema{{"type", "string"}};
    return s;
  } else if constexpr (common::json::Record<M>) {
    return reference<M, D>(g);
  } else if constexpr (is_vector<M>::value) {
    Schema s = Schema::object();
    s["type"] = "array";
    s["items"] = reference<typename M::value_type, D>(g);
    return s;
  } else {
    static_assert(!sizeof(M*), "no schema for this member type");
  }
}

template <class M, Direction D>
Schema member_schema(Generator& g) {
  if constexpr (common::json::is_optional<M>::value) {
    using Inner = typename M::value_type;
    if constexpr (common::json::Record<Inner>) {
      return dynamo::json_schema::nullable(reference<Inner, D>(g));
    } else {
      Schema s = plain_schema<Inner, D>(g);
      if (s["type"].is_string() && (s["type"] != "object" || D == Direction::Input)) {
        s["type"] = Schema::array({s["type"], "null"});
      }
      return s;
    }
  } else {
    return plain_schema<M, D>(g);
  }
}

template <class T, Direction D>
std::string_view member_doc(std::string_view name) {
  if constexpr (requires { T::json_docs(); }) {
    for (const MemberDoc& d : T::json_docs()) {
      if (d.name == name) return d.description;
    }
  }
  if constexpr (D == Direction::Input) return common_input_doc(name);
  return {};
}

}  // namespace detail

// The record's object schema: "type", its own "description", "properties" in declaration
// order and "required" (when any member is).
template <common::json::Record T, Direction D>
Schema record_schema(Generator& g) {
  Schema s = Schema::object();
  if constexpr (requires { T::json_description; }) s["description"] = std::string(T::json_description);
  s["type"] = "object";
  Schema properties = Schema::object();
  Schema required = Schema::array();
  common::json::detail::for_each_indexed(T::json_fields(), [&](auto, const auto& f) {
    using M = typename std::decay_t<decltype(f)>::member_type;
    static_assert(!std::is_same_v<M, common::json::Extra>, "a record with a catch-all member has no schema");
    Schema p = detail::member_schema<M, D>(g);
    const std::string_view doc = detail::member_doc<T, D>(f.name);
    if (!doc.empty()) p["description"] = std::string(doc);
    const bool optional = common::json::is_optional<M>::value;
    if constexpr (D == Direction::Input) {
      if (optional) {
        p["default"] = nullptr;
      } else if constexpr (requires { typename M::mapped_type; }) {
        if (f.defaulted) p["default"] = Schema::object();
      }
    }
    properties[std::string(f.name)] = std::move(p);
    if (!optional && !f.defaulted && !f.skip_when_empty) required.push_back(std::string(f.name));
  });
  s["properties"] = std::move(properties);
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}

// The root document of a record for one direction, with its "title" (see
// dynamo::json_schema::root_document).
template <common::json::Record T, Direction D>
Schema root_document() {
  return dynamo::json_schema::root_document(T::json_name,
                                            [](Generator& g) { return record_schema<T, D>(g); });
}

}  // namespace quorvane::mcp::data
