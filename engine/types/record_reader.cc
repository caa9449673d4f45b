/*
 * Turns parsed JSON values into strings, 64-bit integers, booleans, enumeration indexes and whole
 * records, or into an error text naming what was found and what was expected. The scalar readers
 * return their value, while read_struct matches members to Field entries and hands each value to
 * that entry's own reader, which stores it in the caller's target. Wrong-kind failures are worded
 * by invalid_type, which gets its first half from unexpected. Nothing is kept between calls, but a
 * record that fails part way leaves the targets already read with their new values.
 */
#include "engine/types/record_reader.h"

#include <limits>

namespace tessaloy::types::record_reader {

std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // The library's remaining kinds, binary and discarded values, end here.
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

Result<std::string> read_string(const nlohmann::json& v) {
  if (!v.is_string()) return common::Err{invalid_type(v, "a string")};
  return v.get<std::string>();
}

// The parser stores non-negative integers as unsigned, and is_number_integer() is true for both
// kinds, hence the exclusion: -1 takes the first branch and 5 the second. A number such as 2.5 is
// neither and fails as a wrong type.
Result<std::int64_t> read_i64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Must come before the cast: 9223372036854775807 still fits, while 9223372036854775808 would
    // turn negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return common::Err{"invalid value: integer `" + std::to_string(u) + "`, expected i64"};
    return static_cast<std::int64_t>(u);
  }
  return common::Err{invalid_type(v, "i64")};
}

Result<bool> read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return common::Err{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

namespace {

std::string expected_variants(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "expected " + quoted(names[0]);
  if (names.size() == 2) return "expected " + quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// Names are compared byte for byte and the first match wins. The result is a position in `names`,
// so reordering that list changes what a caller gets for the same text.
Result<std::size_t> variant_index(std::string_view s, const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return common::Err{"unknown variant `" + std::string(s) + "`, " + expected_variants(names)};
}

}  // namespace

Result<std::size_t> read_enum(const nlohmann::json& v, const std::vector<std::string_view>& names) {
  if (v.is_string()) return variant_index(v.get_ref<const std::string&>(), names);
  if (v.is_object()) {
    // Refuses {} as well as two or more members, which is also what makes it valid to dereference
    // begin() below.
    if (v.size() != 1) return common::Err{std::string("invalid value: map, expected map with a single key")};
    auto it = v.begin();
    std::size_t index = QV_TRY(variant_index(it.key(), names));
    if (!it.value().is_null()) return common::Err{invalid_type(it.value(), "unit variant")};
    return index;
  }
  return common::Err{invalid_type(v, "string or map")};
}

// The two forms differ in strictness. An object may leave out fields that aren't required and may
// hold unknown members; an array needs an element for each field, `required` or not, and no more.
Status read_struct(const nlohmann::json& v, std::string_view struct_name, const std::vector<Field>& fields) {
  if (v.is_object()) {
    // Indexed by field rather than by name, so json_name and alias share one slot. A parsed object
    // holds a name once, so a duplicate here means both spellings were given.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, value] : v.items()) {
      std::size_t k = 0;
      for (; k < fields.size(); ++k)
        if (name == fields[k].json_name || (!fields[k].alias.empty() && name == fields[k].alias)) break;
      if (k == fields.size()) continue;  // members with other names are skipped
      if (seen[k]) return common::Err{"duplicate field `" + std::string(fields[k].json_name) + "`"};
      seen[k] = true;
      QV_TRY(fields[k].read(value));
    }
    // Runs after the members are read, so a bad value is reported ahead of a missing field. Of
    // several missing fields the first declared is named.
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (!seen[k] && fields[k].required) return common::Err{"missing field `" + std::string(fields[k].json_name) + "`"};
    return {};
  }
  if (v.is_array()) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      // Guards v[k], which has no bounds check on a const array. It first holds when k equals the
      // array's size, so k is the length to report: [1] for two fields gives "invalid length 1".
      if (k >= v.size())
        return common::Err{"invalid length " + std::to_string(k) + ", expected struct " + std::string(struct_name) +
                           " with " + std::to_string(fields.size()) + " element" + (fields.size() == 1 ? "" : "s")};
      QV_TRY(fields[k].read(v[k]));
    }
    if (v.size() > fields.size())
      return common::Err{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    return {};
  }
  return common::Err{invalid_type(v, "struct " + std::string(struct_name))};
}

Result<nlohmann::json> parse_text(std::string_view text) {
  // The library reports bad text by throwing; catching its base exception here lets callers deal
  // with a Result alone.
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return common::Err{std::string(e.what())};
  }
}

}  // namespace tessaloy::types::record_reader
