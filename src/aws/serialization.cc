#include "src/aws/serialization.h"

#include <charconv>
#include <cstdlib>

#include "common/encoding/base64.h"
#include "common/json/exact_number.h"
#include "common/json/writer.h"

namespace quorvane::aws::serialization {

namespace {

// A number text as plain JSON: an integer when 64 bits hold it, a float when a double has
// exactly its value, else the digits themselves, so no number changes on its way out.
Value number_to_plain(const std::string& text) {
  if (auto v = common::json::number_from_text(text)) return std::move(*v);
  return Value(text);
}

}  // namespace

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

}  // namespace quorvane::aws::serialization
