#include "src/aws/serialization.h"

#include <charconv>
#include <cstdlib>

#include "common/encoding/base64.h"
#include "common/json/writer.h"

namespace quorvane::aws::serialization {

namespace {

// An integer text that fits in 64 bits, as a JSON integer.
bool integer_value(const std::string& text, Value& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text[0] == '-') {
    int64_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last) return false;
    out = v;
    return true;
  }
  uint64_t v = 0;
  auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return false;
  out = v;
  return true;
}

Value number_to_plain(const std::string& text) {
  Value out;
  if (integer_value(text, out)) return out;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return Value(text);
  return Value(d);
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
