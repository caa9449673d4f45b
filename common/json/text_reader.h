// Reads JSON text the way serde_json's deserializer does: records are read straight from
// the text, with no intermediate tree, and every failure carries serde_json's wording and
// position. Most code does not use this class directly: it declares records (record.h) and
// calls from_str<T>.
//
// A reader is used by one thread at a time. Nesting is limited (128 open arrays/objects,
// the outermost counting as the first); skipped values are not limited and are skipped
// without recursion, so no input can exhaust the stack.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json/error.h"
#include "common/json/unexpected.h"
#include "common/json/value.h"
#include "common/result.h"

namespace common::json {

template <class T>
using JResult = Result<T, Error>;
using JStatus = Result<void, Error>;

// A number as the parser found it: non-negative integers as u64, negative as i64, the rest
// (fractions, exponents, integers beyond 64 bits) as f64.
struct ParsedNumber {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  Unexpected unexpected() const;
};

// Converts a parsed number to the integer type T, with serde's texts on failure.
template <class T>
Result<T, Error> number_to_integer(const ParsedNumber& n, const Expected& expected) {
  if (n.kind == ParsedNumber::Kind::U64) {
    if (n.u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n.u);
    return Err{Error::invalid_value(Unexpected::unsigned_int(n.u), expected)};
  }
  if (n.kind == ParsedNumber::Kind::I64) {
    if constexpr (std::is_signed_v<T>) {
      if (n.i >= static_cast<int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(n.i);
    }
    return Err{Error::invalid_value(Unexpected::signed_int(n.i), expected)};
  }
  return Err{Error::invalid_type(Unexpected::floating(n.f), expected)};
}

// The expectations of the plain types, as records read them.
namespace expect {
inline constexpr Expected kBoolean{"a boolean", Shape::Boolean};
inline constexpr Expected kString{"a string", Shape::Text};
inline constexpr Expected kSequence{"a sequence", Shape::Sequence};
inline constexpr Expected kMap{"a map", Shape::Map};
}  // namespace expect

inline double number_to_f64(const ParsedNumber& n) {
  switch (n.kind) {
    case ParsedNumber::Kind::U64: return static_cast<double>(n.u);
    case ParsedNumber::Kind::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

class TextReader {
 public:
  static constexpr int kDefaultDepth = 128;

  explicit TextReader(std::string_view text, int depth_limit = kDefaultDepth)
      : text_(text), remaining_depth_(depth_limit) {}

  // ---- position and errors ----
  // A failure in the caller's own words, of no kind (Fault::Other, own 0) and without
  // position; the reader call that returns it adds the position then.
  static Error custom(std::string message) { return Error::other(std::move(message), 0); }
  // A syntax error here, or just past here.
  Error error(std::string message) const { return at(Error::syntax(std::move(message)), index_); }
  Error peek_error(std::string message) const {
    return at(Error::syntax(std::move(message)), std::min(text_.size(), index_ + 1));
  }
  void fix_position(Error& e) const {
    if (!e.positioned()) e = at(std::move(e), index_);
  }
  size_t offset() const { return index_; }
  std::string_view text() const { return text_; }

  // A place in the text to read again from: a reader that tries a quick form of a value
  // and meets something it does not take rewinds and reads the value the general way.
  struct Mark {
    size_t index;
    int remaining_depth;
  };
  Mark mark() const { return {index_, remaining_depth_}; }
  void rewind(Mark m) {
    index_ = m.index;
    remaining_depth_ = m.remaining_depth;
  }

  // Skips whitespace; the next byte, or -1 at the end.
  int peek_ws() {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++index_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // ---- values ----
  // For optional members: consumes a null and answers true, else leaves the value.
  JResult<bool> take_null();
  JResult<bool> read_bool(const Expected& expected = expect::kBoolean);
  JResult<std::string> read_string(const Expected& expected = expect::kString);
  JResult<ParsedNumber> read_number(const Expected& expected);
  template <class T>
  JResult<T> read_integer(const Expected& expected) {
    auto n = read_number(expected);
    if (!n) return Err{std::move(n).error()};
    auto v = number_to_integer<T>(*n, expected);
    if (!v) return Err{at(std::move(v).error(), index_)};
    return *v;
  }
  JResult<double> read_f64(const Expected& expected = "f64") {
    auto n = read_number(expected);
    if (!n) return Err{std::move(n).error()};
    return number_to_f64(*n);
  }
  // Any JSON value, as a tree.
  JResult<Value> read_value();
  // Reads and drops one value of any shape (no depth limit, no recursion).
  JStatus skip_value();
  // A unit-variant enum: a string naming one of `variants` (or {"NAME": null}); the index.
  JResult<size_t> read_enum(std::span<const std::string_view> variants);
  // After the top-level value: only whitespace may follow.
  JStatus end();

  // ---- compound values ----
  class SeqAccess {
   public:
    explicit SeqAccess(TextReader& r) : r_(r) {}
    // True when another element follows; its value is then read from reader().
    JResult<bool> has_next();
    TextReader& reader() { return r_; }

   private:
    TextReader& r_;
    bool first_ = true;
  };

  class MapAccess {
   public:
    explicit MapAccess(TextReader& r) : r_(r) {}
    // The next member's name, or nullopt at the end of the object.
    JResult<std::optional<std::string>> next_key();
    // As next_key, without making a string of the name: a view into the text when the name
    // has no escapes, else into a buffer of this object. Valid until the next call.
    JResult<std::optional<std::string_view>> next_key_view();
    // Consumes the ":" before a member's value; then read the value from reader().
    JStatus begin_value();
    JStatus skip_value() {
      auto s = begin_value();
      if (!s) return s;
      return r_.skip_value();
    }
    TextReader& reader() { return r_; }

   private:
    // Past the separator and the opening quote of the next name: true, or false at the end.
    JResult<bool> start_key();

    TextReader& r_;
    bool first_ = true;
    std::string unescaped_;
  };

  // body(SeqAccess&) -> JStatus. Fails with "invalid type" unless the value is an array.
  template <class F>
  JStatus read_seq(const Expected& expected, F&& body) {
    NoBody none;
    return read_compound(expected, "[", none, body);
  }

  // body(MapAccess&) -> JStatus. Fails with "invalid type" unless the value is an object.
  template <class F>
  JStatus read_map(const Expected& expected, F&& body) {
    NoBody none;
    return read_compound(expected, "{", body, none);
  }

  // A record: from an object (map_body) or from an array of its members (seq_body).
  template <class FM, class FS>
  JStatus read_struct(const Expected& expected, FM&& map_body, FS&& seq_body) {
    return read_compound(expected, "{[", map_body, seq_body);
  }

  // Builds the "invalid type" error for the value ahead (consuming scalars), or the syntax
  // error met while looking at it.
  Error peek_invalid_type(const Expected& expected);

 private:
  // The body of a shape the caller does not accept (never called).
  struct NoBody {};

  // Reads an array or object whose opening bracket is one of `accepted`: the nesting
  // check, the body, then the closing bracket; any other value is an "invalid type".
  template <class FM, class FS>
  JStatus read_compound(const Expected& expected, std::string_view accepted, FM& map_body, FS& seq_body) {
    int peek = peek_ws();
    if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
    JStatus ret;
    if (accepted.find(static_cast<char>(peek)) != std::string_view::npos) {
      if (--remaining_depth_ == 0) return Err{peek_error(msg::kRecursionLimitExceeded)};
      ++index_;
      JStatus end;
      if (peek == '{') {
        if constexpr (!std::is_same_v<FM, NoBody>) {
          MapAccess map(*this);
          ret = map_body(map);
        }
        ++remaining_depth_;
        end = end_map();
      } else {
        if constexpr (!std::is_same_v<FS, NoBody>) {
          SeqAccess seq(*this);
          ret = seq_body(seq);
        }
        ++remaining_depth_;
        end = end_seq();
      }
      if (ret.ok() && !end.ok()) ret = std::move(end);
    } else {
      ret = Err{peek_invalid_type(expected)};
    }
    if (!ret) fix_position(ret.error());
    return ret;
  }

  // The error with the position of `index`.
  Error at(Error e, size_t index) const;
  JStatus end_seq();
  JStatus end_map();
  JStatus parse_ident(std::string_view rest);
  // Parses a string whose opening quote is already consumed.
  JResult<std::string> parse_str();
  // As parse_str, a view into the text when the string has no escapes; else parse_str's
  // result, kept in `unescaped`.
  JResult<std::string_view> parse_str_view(std::string& unescaped);
  JStatus skip_str();
  JResult<uint32_t> decode_hex_escape();
  // Parses a number; `index_` is at its first byte ('-' or a digit).
  JResult<ParsedNumber> parse_any_number();
  JResult<Value> parse_value_inner();

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_;
};

}  // namespace common::json
