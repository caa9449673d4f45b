// Reads records from an already parsed Value with the same declarations as TextReader, the
// way serde reads from a serde_json::Value: same texts, no positions, object members visited
// in byte order of their names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/text_reader.h"
#include "common/json/value.h"

namespace common::json {

class ValueReader {
 public:
  explicit ValueReader(const Value& v) : cur_(&v) {}

  static Error custom(std::string message) { return Error::from_text(std::move(message)); }
  const Value& current() const { return *cur_; }

  JResult<bool> take_null() { return cur_->is_null(); }
  JResult<bool> read_bool(const Expected& expected = expect::kBoolean) {
    if (cur_->is_boolean()) return cur_->get<bool>();
    return Err{invalid(expected)};
  }
  JResult<std::string> read_string(const Expected& expected = expect::kString) {
    if (cur_->is_string()) return cur_->get_ref<const std::string&>();
    return Err{invalid(expected)};
  }
  JResult<ParsedNumber> read_number(const Expected& expected);
  template <class T>
  JResult<T> read_integer(const Expected& expected) {
    auto n = read_number(expected);
    if (!n) return Err{std::move(n).error()};
    auto v = number_to_integer<T>(*n, expected);
    if (!v) return Err{std::move(v).error()};
    return *v;
  }
  JResult<double> read_f64(const Expected& expected = "f64") {
    auto n = read_number(expected);
    if (!n) return Err{std::move(n).error()};
    return number_to_f64(*n);
  }
  JResult<Value> read_value() { return *cur_; }
  JStatus skip_value() { return {}; }
  JResult<size_t> read_enum(std::span<const std::string_view> variants);
  JStatus end() { return {}; }

  class SeqAccess;
  class MapAccess;
  template <class F>
  JStatus read_seq(const Expected& expected, F&& body);
  template <class F>
  JStatus read_map(const Expected& expected, F&& body);
  template <class FM, class FS>
  JStatus read_struct(const Expected& expected, FM&& map_body, FS&& seq_body);

  // The serde description of a value ("integer `7`", "map", ...).
  static Unexpected unexpected_of(const Value& v);

 private:
  Error invalid(const Expected& expected) const { return Error::invalid_type(unexpected_of(*cur_), expected); }

  const Value* cur_;
};

class ValueReader::SeqAccess {
 public:
  explicit SeqAccess(const Value& arr) : arr_(arr), child_(arr) {}
  JResult<bool> has_next() {
    if (next_ >= arr_.size()) return false;
    child_ = ValueReader(arr_[next_++]);
    return true;
  }
  ValueReader& reader() { return child_; }
  size_t remaining() const { return arr_.size() - next_; }

 private:
  const Value& arr_;
  ValueReader child_;
  size_t next_ = 0;
};

class ValueReader::MapAccess {
 public:
  explicit MapAccess(const Value& obj) : obj_(obj), it_(obj.begin()), child_(obj) {}
  JResult<std::optional<std::string>> next_key() {
    if (it_ == obj_.end()) return std::optional<std::string>();
    child_ = ValueReader(it_.value());
    std::optional<std::string> k(it_.key());
    ++it_;
    return k;
  }
  // The name as a view of the tree's own key (the tree outlives the reading).
  JResult<std::optional<std::string_view>> next_key_view() {
    if (it_ == obj_.end()) return std::optional<std::string_view>();
    child_ = ValueReader(it_.value());
    std::string_view k(it_.key());
    ++it_;
    return std::optional<std::string_view>(k);
  }
  JStatus begin_value() { return {}; }
  JStatus skip_value() { return {}; }
  ValueReader& reader() { return child_; }

 private:
  const Value& obj_;
  Value::const_iterator it_;
  ValueReader child_;
};


template <class F>
JStatus ValueReader::read_seq(const Expected& expected, F&& body) {
  if (!cur_->is_array()) return Err{invalid(expected)};
  SeqAccess seq(*cur_);
  auto ret = body(seq);
  if (ret && seq.remaining() != 0)
    return Err{Error::invalid_length(cur_->size(), "fewer elements in array")};
  return ret;
}

template <class F>
JStatus ValueReader::read_map(const Expected& expected, F&& body) {
  if (!cur_->is_object()) return Err{invalid(expected)};
  MapAccess map(*cur_);
  return body(map);
}

template <class FM, class FS>
JStatus ValueReader::read_struct(const Expected& expected, FM&& map_body, FS&& seq_body) {
  if (cur_->is_object()) {
    MapAccess map(*cur_);
    return map_body(map);
  }
  if (cur_->is_array()) {
    SeqAccess seq(*cur_);
    auto ret = seq_body(seq);
    if (ret && seq.remaining() != 0)
      return Err{Error::invalid_length(cur_->size(), "fewer elements in array")};
    return ret;
  }
  return Err{invalid(expected)};
}

}  // namespace common::json
