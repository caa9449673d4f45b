/*
 * Describes the value at the cursor for error messages, and reads numbers and enum names from it.
 * The tree is only looked at here: nothing is moved out of it, even by a taking reader, and a
 * mismatch comes back as an Err built from the same description.
 */
#include "common/json/value_reader.h"

namespace common::json {

Unexpected ValueReader::unexpected_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return Unexpected::boolean(v.get<bool>());
    case Value::value_t::number_unsigned: return Unexpected::unsigned_int(v.get<uint64_t>());
    case Value::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // A non-negative integer may be stored signed or unsigned; folding it to unsigned gives 7
      // one description either way.
      if (i >= 0) return Unexpected::unsigned_int(static_cast<uint64_t>(i));
      return Unexpected::signed_int(i);
    }
    case Value::value_t::number_float: return Unexpected::floating(v.get<double>());
    case Value::value_t::string: return Unexpected::str(v.get<std::string>());
    case Value::value_t::array: return Unexpected::seq();
    case Value::value_t::object: return Unexpected::map();
    default: return Unexpected::null();
  }
}

JResult<ParsedNumber> ValueReader::read_number(const Expected& expected) {
  ParsedNumber n;
  switch (cur_->type()) {
    case Value::value_t::number_unsigned:
      n.kind = ParsedNumber::Kind::U64;
      n.u = cur_->get<uint64_t>();
      return n;
    case Value::value_t::number_integer: {
      int64_t i = cur_->get<int64_t>();
      // The same folding as in unexpected_of, so Kind::I64 means a negative number to whoever
      // converts the result.
      if (i >= 0) {
        n.kind = ParsedNumber::Kind::U64;
        n.u = static_cast<uint64_t>(i);
      } else {
        n.kind = ParsedNumber::Kind::I64;
        n.i = i;
      }
      return n;
    }
    case Value::value_t::number_float:
      n.kind = ParsedNumber::Kind::F64;
      n.f = cur_->get<double>();
      return n;
    default:
      return Err{invalid(expected)};
  }
}

// Yields the position in `variants`, not the name. With variants A and B, both "B" and {"B": null}
// give 1; matching is exact and the first equal entry wins.
JResult<size_t> ValueReader::read_enum(std::span<const std::string_view> variants) {
  const Value* name = nullptr;
  if (cur_->is_string()) {
    name = cur_;
  } else if (cur_->is_object()) {
    // This has to come first: the lines below dereference begin(), which an empty object does not
    // allow.
    if (cur_->size() != 1)
      return Err{Error::invalid_value(Unexpected::map(), "map with a single key")};
    if (!cur_->begin().value().is_null())
      return Err{Error::invalid_type(unexpected_of(cur_->begin().value()), "unit variant")};
    const std::string& key = cur_->begin().key();
    for (size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == key) return i;
    }
    return Err{Error::unknown_variant(key, variants)};
  } else {
    return Err{invalid("string or map")};
  }
  const std::string& s = name->get_ref<const std::string&>();
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == s) return i;
  }
  return Err{Error::unknown_variant(s, variants)};
}

}  // namespace common::json
