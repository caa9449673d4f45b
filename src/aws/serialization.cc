/*
 * Converts between typed DynamoDB attribute values and plain JSON in both directions. Plain JSON
 * has no sets or binary, so these leave as arrays and base64 strings, and a plain conversion back
 * would make them lists and strings. typed_like and json_to_item_like therefore take the stored
 * value as a model and give an edited value its old type where it still fits, while same_as_plain
 * spots parts that did not change. Maps and lists recurse through the same functions.
 */
#include "src/aws/serialization.h"

#include <charconv>
#include <cstdlib>

#include "common/encoding/base64.h"
#include "common/json/exact_number.h"
#include "common/json/writer.h"
#include "engine/types/number.h"

namespace quorvane::aws::serialization {

namespace {

// A number text as plain JSON: an integer when 64 bits hold it, a float when a double has
// exactly its value, else the digits themselves, so no number changes on its way out.
Value number_to_plain(const std::string& text) {
  if (auto v = common::json::number_from_text(text)) return std::move(*v);
  return Value(text);
}

// The DynamoDB number text of a plain number (nothing for any other value).
std::optional<std::string> plain_number_text(const Value& v) {
  // Asked first: an exact number is carried in a binary JSON value, for which is_number() is
  // false.
  if (common::json::is_exact_number(v)) return common::json::exact_number_text(v);
  if (v.is_number()) return common::json::to_string(v);
  return std::nullopt;
}

// Two number texts with the same value (1.50 and 1.5); texts that are not valid numbers
// only when they are the same text.
bool same_number(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!tessaloy::types::validate_dynamo_number(a) || !tessaloy::types::validate_dynamo_number(b)) return false;
  return tessaloy::types::normalize_dynamo_number(a) == tessaloy::types::normalize_dynamo_number(b);
}

std::optional<std::string> canonical_base64(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  auto bytes = common::encoding::decode(v.get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// Set members against an array of plain values, in any order, each used once.
template <class Same>
bool same_members(const std::vector<std::string>& members, const Value& plain, Same same) {
  // With equal sizes and each member used at most once, a match for every element is a one-to-one
  // pairing. ["a","a"] against the members a and b fails: the first element takes a and the second
  // finds nothing left.
  if (!plain.is_array() || plain.size() != members.size()) return false;
  std::vector<bool> used(members.size(), false);
  for (const auto& e : plain) {
    bool found = false;
    for (std::size_t i = 0; i < members.size() && !found; ++i) {
      if (!used[i] && same(members[i], e)) used[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// The members of a set of `kind` that the plain array makes, when it fits that kind.
std::optional<std::vector<std::string>> set_members(tessaloy::types::Kind kind, const Value& plain) {
  using tessaloy::types::Kind;
  // DynamoDB has no empty sets, so an empty array cannot become one.
  if (!plain.is_array() || plain.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(plain.size());
  for (const auto& e : plain) {
    std::optional<std::string> member;
    if (kind == Kind::SS && e.is_string()) member = e.get<std::string>();
    if (kind == Kind::NS) member = plain_number_text(e);
    if (kind == Kind::BS) member = canonical_base64(e);
    if (!member) return std::nullopt;
    for (const auto& seen : out) {
      // A set cannot hold a value twice. Numbers are compared by value, so 1 and 1.0 clash even if
      // their texts differ; binary members are compared as decoded bytes.
      if (kind == Kind::NS ? same_number(seen, *member) : seen == *member) return std::nullopt;
    }
    out.push_back(std::move(*member));
  }
  return out;
}

}  // namespace

// Goes by the JSON type alone: an array becomes L and a string becomes S, even one that looks like
// base64, so sets and binary never come out of here.
AttributeValue plain_to_attribute_value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      return AttributeValue::s(value.get<std::string>());
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return AttributeValue::n(common::json::to_string(value));
    case Value::value_t::boolean:
      return AttributeValue::boolean(value.get<bool>());
    case Value::value_t::binary:
      // Exact numbers use the JSON binary type; any other binary value turns into Null.
      if (common::json::is_exact_number(value)) return AttributeValue::n(common::json::exact_number_text(value));
      return AttributeValue::null(true);
    case Value::value_t::array: {
      AttributeValue::List list;
      list.reserve(value.size());
      for (const auto& e : value) list.push_back(plain_to_attribute_value(e));
      return AttributeValue::l(std::move(list));
    }
    case Value::value_t::object: {
      Item m;
      for (auto it = value.begin(); it != value.end(); ++it) m.emplace(it.key(), plain_to_attribute_value(it.value()));
      return AttributeValue::m(std::move(m));
    }
    default:
      return AttributeValue::null(true);
  }
}

// Some kinds share an output form: SS and a list of strings give the same array, and B and S both
// give strings. The result alone does not tell which it was.
Value attribute_value_to_plain(const AttributeValue& v) {
  using tessaloy::types::Kind;
  switch (v.kind()) {
    case Kind::S: return Value(v.text());
    case Kind::N: return number_to_plain(v.text());
    case Kind::B: return Value(common::encoding::encode(v.text()));
    case Kind::Bool: return Value(v.flag());
    case Kind::Null: return Value(nullptr);
    case Kind::SS: {
      Value arr = Value::array();
      for (const auto& m : v.members()) arr.push_back(m);
      return arr;
    }
    case Kind::NS: {
      Value arr = Value::array();
      for (const auto& m : v.members()) arr.push_back(number_to_plain(m));
      return arr;
    }
    case Kind::BS: {
      Value arr = Value::array();
      for (const auto& m : v.members()) arr.push_back(common::encoding::encode(m));
      return arr;
    }
    case Kind::L: {
      Value arr = Value::array();
      for (const auto& e : v.list()) arr.push_back(attribute_value_to_plain(e));
      return arr;
    }
    case Kind::M: return serialization::item_to_json(v.map());
  }
  return Value(nullptr);
}

common::Result<Item, std::string> json_to_item(const Value& value) {
  if (!value.is_object()) return common::Err{std::string(kItemNotObject)};
  Item out;
  for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), plain_to_attribute_value(it.value()));
  return out;
}

Value item_to_json(const Item& item) {
  Value out = Value::object();
  for (const auto& [name, v] : item) out[name] = attribute_value_to_plain(v);
  return out;
}

// Tests whether plain still says what v says, so that an unedited value is recognised after a
// round trip. Numbers compare by value, sets in any order, lists by position.
bool same_as_plain(const AttributeValue& v, const Value& plain) {
  using tessaloy::types::Kind;
  switch (v.kind()) {
    case Kind::S: return plain.is_string() && plain.get_ref<const std::string&>() == v.text();
    case Kind::N: {
      auto text = plain_number_text(plain);
      return text && same_number(v.text(), *text);
    }
    // The stored bytes are encoded and the texts compared, so another base64 spelling of the same
    // bytes does not count as equal.
    case Kind::B: return plain.is_string() && plain.get_ref<const std::string&>() == common::encoding::encode(v.text());
    case Kind::Bool: return plain.is_boolean() && plain.get<bool>() == v.flag();
    case Kind::Null: return plain.is_null();
    case Kind::SS:
      return same_members(v.members(), plain, [](const std::string& m, const Value& e) {
        return e.is_string() && e.get_ref<const std::string&>() == m;
      });
    case Kind::NS:
      return same_members(v.members(), plain, [](const std::string& m, const Value& e) {
        auto text = plain_number_text(e);
        return text && same_number(m, *text);
      });
    case Kind::BS:
      return same_members(v.members(), plain, [](const std::string& m, const Value& e) {
        return e.is_string() && e.get_ref<const std::string&>() == common::encoding::encode(m);
      });
    case Kind::L: {
      if (!plain.is_array() || plain.size() != v.list().size()) return false;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (!same_as_plain(v.list()[i], plain[i])) return false;
      }
      return true;
    }
    case Kind::M: return same_item_as_plain(v.map(), plain);
  }
  return false;
}

bool same_item_as_plain(const Item& stored, const Value& plain) {
  // Keys are unique on both sides, so equal sizes plus each plain key being found means the key
  // sets are the same.
  if (!plain.is_object() || plain.size() != stored.size()) return false;
  for (auto it = plain.begin(); it != plain.end(); ++it) {
    auto found = stored.find(it.key());
    if (found == stored.end() || !same_as_plain(found->second, it.value())) return false;
  }
  return true;
}

AttributeValue typed_like(const Value& plain, const AttributeValue* stored) {
  using tessaloy::types::Kind;
  if (!stored) return plain_to_attribute_value(plain);
  // Returning the stored value keeps details that plain JSON loses: a stored number 1.50 stays
  // 1.50 when 1.5 comes back, and a reordered set keeps its old order.
  if (same_as_plain(*stored, plain)) return *stored;
  switch (stored->kind()) {
    case Kind::SS:
    case Kind::NS:
    case Kind::BS:
      // A stored NS of 1 and 2 with plain [1, 2, 3] stays an NS. With [1, "x"] or [] set_members
      // gives nothing, and the break leads to the plain conversion, a list.
      if (auto members = set_members(stored->kind(), plain)) {
        if (stored->kind() == Kind::SS) return AttributeValue::ss(std::move(*members));
        if (stored->kind() == Kind::NS) return AttributeValue::ns(std::move(*members));
        return AttributeValue::bs(std::move(*members));
      }
      break;
    case Kind::B:
      if (auto bytes = canonical_base64(plain)) return AttributeValue::b(std::move(*bytes));
      break;
    case Kind::M:
      // value() cannot fail here: not being an object is the one error json_to_item_like returns,
      // and that was just checked.
      if (plain.is_object()) return AttributeValue::m(json_to_item_like(plain, stored->map()).value());
      break;
    case Kind::L:
      if (plain.is_array()) {
        const auto& was = stored->list();
        AttributeValue::List list;
        list.reserve(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) list.push_back(typed_like(plain[i], i < was.size() ? &was[i] : nullptr));
        return AttributeValue::l(std::move(list));
      }
      break;
    // The other kinds are not kept by force: a stored S with plain 5 becomes N.
    default:
      break;
  }
  return plain_to_attribute_value(plain);
}

common::Result<Item, std::string> json_to_item_like(const Value& value, const Item& stored) {
  if (!value.is_object()) return common::Err{std::string(kItemNotObject)};
  Item out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The result has the keys of value alone. A stored key missing from it is dropped, and a new
    // key gets no model.
    auto found = stored.find(it.key());
    out.emplace(it.key(), typed_like(it.value(), found == stored.end() ? nullptr : &found->second));
  }
  return out;
}

// True when plain conversion might lose a type: an array may have been a set, and a string that
// decodes as base64 may have been binary. "abcd" counts, though it may be ordinary text; numbers,
// booleans and null do not.
bool may_hide_types(const Value& plain) {
  if (plain.is_array()) return true;
  if (plain.is_string()) return canonical_base64(plain).has_value();
  if (plain.is_object()) {
    for (const auto& member : plain) {
      if (may_hide_types(member)) return true;
    }
  }
  return false;
}

}  // namespace quorvane::aws::serialization
