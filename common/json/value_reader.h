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
  // A reader of a tree its caller gives up: strings and values are moved out of it instead
  // of copied, and what is left of each member read is unspecified.
  static ValueReader taking(Value& v) {
    ValueReader r(v);
    r.take_ = true;
    return r;
  }

  // A failure in the caller's own words, of no kind (Fault::Other, own 0).
  static Error custom(std::string message) { return Error::other(std::move(message), 0); }
  const Value& current() const { return *cur_; }

  JResult<bool> take_null() { return cur_->is_null(); }
  JResult<bool> read_bool(const Expected& expected = expect::kBoolean) {
    if (cur_->is_boolean()) return cur_->get<bool>();
    return Err{invalid(expected)};
  }
  JResult<std::string> read_string(const Expected& expected = expect::kString) {
    if (!cur_->is_string()) return Err{invalid(expected)};
    if (take_) return std::move(owned()->get_ref<std::string&>());
    return cur_->get_ref<const std::string&>();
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
  JResult<Value> read_value() {
    if (take_) return std::move(*owned());
    return *cur_;
  }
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
  // Only a taking reader writes: its tree was given as a non-const Value.
  Value* owned() const { return const_cast<Value*>(cur_); }
  // A reader for a member of this one's tree, taking when this one takes.
  ValueReader child(const Value& v) const {
    ValueReader r(v);
    r.take_ = take_;
    return r;
  }

  const Value* cur_;
  bool take_ = false;
};

class ValueReader::SeqAccess {
 public:
  explicit SeqAccess(const ValueReader& parent) : arr_(*parent.cur_), child_(parent) {}
  JResult<bool> has_next() {
    if (next_ >= arr_.size()) return false;
    child_ = child_.child(arr_[next_++]);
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
  explicit MapAccess(const ValueReader& parent) : obj_(*parent.cur_), it_(obj_.begin()), child_(parent) {}
  JResult<std::optional<std::string>> next_key() {
    if (it_ == obj_.end()) return std::optional<std::string>();
    child_ = child_.child(it_.value());
    std::optional<std::string> k(it_.key());
    ++it_;
    return k;
  }
  // The name as a view of the tree's own key (the tree outlives the reading).
  JResult<std::optional<std::string_view>> next_key_view() {
    if (it_ == obj_.end()) return std::optional<std::string_view>();
    child_ = child_.child(it_.value());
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
  SeqAccess seq(*this);
  auto ret = body(seq);
  if (ret && seq.remaining() != 0)
    return Err{Error::invalid_length(cur_->size(), "fewer elements in array")};
  return ret;
}

template <class F>
JStatus ValueReader::read_map(const Expected& expected, F&& body) {
  if (!cur_->is_object()) return Err{invalid(expected)};
  MapAccess map(*this);
  return body(map);
}

template <class FM, class FS>
JStatus ValueReader::read_struct(const Expected& expected, FM&& map_body, FS&& seq_body) {
  if (cur_->is_object()) {
    MapAccess map(*this);
    return map_body(map);
  }
  if (cur_->is_array()) {
    SeqAccess seq(*this);
    auto ret = seq_body(seq);
    if (ret && seq.remaining() != 0)
      return Err{Error::invalid_length(cur_->size(), "fewer elements in array")};
    return ret;
  }
  return Err{invalid(expected)};
}

}  // namespace common::json
