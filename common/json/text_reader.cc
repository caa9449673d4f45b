/*
 * Reads JSON from a text held in memory, with index_ as the cursor that every method here moves
 * forward. Callers look at the next byte with peek_ws, choose a branch by it, and leave the cursor
 * just past what was accepted. Lists and objects are walked through SeqAccess and MapAccess, which
 * handle commas, quotes and colons while the caller reads the elements; end_seq and end_map then
 * take the closing bracket. Failures come back as values rather than exceptions, and message and
 * cursor place are both part of the result, so the order of checks matters. Values that nobody
 * wants go through skip_value, which checks syntax without building anything.
 */
#include "common/json/text_reader.h"

#include "common/json/exact_number.h"
#include "common/json/plain_run.h"

#include "common/encoding/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace common::json {

// Reads only the union-like field that kind names, since parse_any_number sets just that one; any
// kind other than U64 and I64 is described as a float.
Unexpected ParsedNumber::unexpected() const {
  switch (kind) {
    case Kind::U64: return Unexpected::unsigned_int(u);
    case Kind::I64: return Unexpected::signed_int(i);
    default: return Unexpected::floating(f);
  }
}

namespace {

// Takes an int so that the negative end-of-text result of peek_ws can be passed straight in and
// simply counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte; decode_hex_escape relies
// on the negative result to detect a bad escape.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the code point as one to four UTF-8 bytes. For example 0xE9 takes the two-byte branch:
// 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9. Surrogates are not checked here, so the caller must
// have joined or refused them first.
void push_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

using detail::needs_escape_stop;
using detail::plain_run_end;

}  // namespace

Error TextReader::at(Error e, size_t index) const {
  size_t start_of_line = 0;
  size_t line = 1;
  for (size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  e.set_position(static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(index - start_of_line));
  return e;
}

// Expects the caller to have consumed the first letter already, so rest is "ull" for null. A wrong
// byte is consumed before the error is built, which puts the cursor past it; running out of text
// is reported as end of input instead.
JStatus TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return Err{error(msg::kEofWhileParsingValue)};
    char c = text_[index_++];
    if (c != expected) return Err{error(msg::kExpectedSomeIdent)};
  }
  return {};
}

// Starts just after the "u" of an escape and consumes four hex digits, so "00e9" gives 0xE9. The
// result may be half of a surrogate pair, which the caller has to deal with.
JResult<uint32_t> TextReader::decode_hex_escape() {
  // The length is checked before any digit, so a cut-off escape is an end-of-input failure even
  // when the bytes that remain are not hex.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return Err{error(msg::kEofWhileParsingString)};
  }
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_val(static_cast<unsigned char>(text_[index_]));
    // Step over the digit before testing it, so that on failure the cursor stands past the bad
    // byte.
    ++index_;
    if (v < 0) return Err{error(msg::kInvalidEscape)};
    n = (n << 4) | static_cast<uint32_t>(v);
  }
  return n;
}

// Starts just after the opening quote. A string without escapes comes back as a view into the text
// with no copy; otherwise it is decoded into unescaped and the view points there. The caller must
// therefore keep that buffer alive and unchanged while it uses the view.
JResult<std::string_view> TextReader::parse_str_view(std::string& unescaped) {
  const size_t start = index_;
  const size_t end = plain_run_end(text_, index_);
  if (end < text_.size() && text_[end] == '"') {
    // Where parse_str stands after the same string, failures included.
    index_ = end + 1;
    std::string_view s = text_.substr(start, end - start);
    if (!common::encoding::is_valid_utf8(s)) return Err{error(msg::kInvalidUnicodeCodePoint)};
    return s;
  }
  // index_ has not moved yet, so parse_str reads the same string again from its first byte and
  // reports any failure itself.
  auto s = parse_str();
  if (!s) return Err{std::move(s).error()};
  unescaped = std::move(*s);
  return std::string_view(unescaped);
}

// Starts just after the opening quote and ends just past the closing one. Plain runs are copied in
// one piece: start marks the first byte not yet copied, and each escape or the closing quote
// flushes the run before it.
JResult<std::string> TextReader::parse_str() {
  std::string out;
  size_t start = index_;
  const size_t n = text_.size();
  for (;;) {
    index_ = plain_run_end(text_, index_);
    if (index_ == n) return Err{error(msg::kEofWhileParsingString)};
    char c = text_[index_];
    if (c == '"') {
      out.append(text_.data() + start, index_ - start);
      ++index_;
      // UTF-8 is checked once, over the finished string, so a bad escape or control character
      // further on is reported ahead of invalid bytes that came earlier.
      if (!common::encoding::is_valid_utf8(out)) return Err{error(msg::kInvalidUnicodeCodePoint)};
      return out;
    }
    if (c == '\\') {
      out.append(text_.data() + start, index_ - start);
      ++index_;
      if (index_ >= n) return Err{error(msg::kEofWhileParsingString)};
      char e = text_[index_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto first = decode_hex_escape();
          if (!first) return Err{std::move(first).error()};
          uint32_t cp = *first;
          // A low surrogate cannot come first, since it only has meaning as the second half of a
          // pair.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return Err{error(msg::kLoneLeadingSurrogate)};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (index_ >= n) return Err{error(msg::kEofWhileParsingString)};
            if (text_[index_] != '\\') {
              ++index_;
              return Err{error(msg::kUnexpectedEndOfHexEscape)};
            }
            ++index_;
            if (index_ >= n) return Err{error(msg::kEofWhileParsingString)};
            if (text_[index_] != 'u') {
              ++index_;
              return Err{error(msg::kUnexpectedEndOfHexEscape)};
            }
            ++index_;
            auto second = decode_hex_escape();
            if (!second) return Err{std::move(second).error()};
            if (*second < 0xDC00 || *second > 0xDFFF) return Err{error(msg::kLoneLeadingSurrogate)};
            cp = (((cp - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000;
          }
          push_utf8(out, cp);
          break;
        }
        default:
          return Err{error(msg::kInvalidEscape)};
      }
      // The next plain run begins after the escape; without this the raw escape would be copied as
      // well.
      start = index_;
      continue;
    }
    // Quote and backslash are handled above, so the byte that stopped the run is a control
    // character, which JSON allows in strings only in escaped form.
    ++index_;
    return Err{error(msg::kControlCharacter)};
  }
}

JStatus TextReader::skip_str() {
  const size_t n = text_.size();
  for (;;) {
    while (index_ < n && !needs_escape_stop(static_cast<unsigned char>(text_[index_]))) ++index_;
    if (index_ == n) return Err{error(msg::kEofWhileParsingString)};
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (index_ >= n) return Err{error(msg::kEofWhileParsingString)};
      char e = text_[index_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          auto h = decode_hex_escape();
          if (!h) return Err{std::move(h).error()};
          break;
        }
        default:
          return Err{error(msg::kInvalidEscape)};
      }
      continue;
    }
    ++index_;
    return Err{error(msg::kControlCharacter)};
  }
}

// The cursor must be on '-' or a digit, which callers check first; the first byte is read without
// a bounds test. Integers are gathered exactly in 64 bits, and anything with a fraction, an
// exponent or too many digits is converted from its text as a double.
JResult<ParsedNumber> TextReader::parse_any_number() {
  const size_t n = text_.size();
  const size_t begin = index_;
  bool positive = true;
  if (text_[index_] == '-') {
    positive = false;
    ++index_;
  }
  if (index_ >= n) return Err{error(msg::kEofWhileParsingValue)};
  char first = text_[index_++];
  if (!is_digit(first)) return Err{error(msg::kInvalidNumber)};
  uint64_t significand = static_cast<uint64_t>(first - '0');
  bool overflowed = false;
  if (first == '0') {
    // JSON forbids leading zeros, so "01" fails while "0", "0.5" and "0e1" go on.
    if (index_ < n && is_digit(text_[index_])) return Err{peek_error(msg::kInvalidNumber)};
  } else {
    while (index_ < n && is_digit(text_[index_])) {
      uint64_t digit = static_cast<uint64_t>(text_[index_] - '0');
      if (!overflowed) {
        // Tests for overflow before multiplying. With 1844674407370955161 gathered so far, a next
        // digit 5 still fits and gives the largest uint64_t, while 6 does not. After an overflow
        // the loop keeps consuming digits, so that the slice converted below holds the whole
        // number.
        if (significand > (UINT64_MAX - digit) / 10) {
          overflowed = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++index_;
    }
  }
  // An integer too large for uint64_t, such as 18446744073709551616, is not an error but is read
  // as a float.
  bool is_float = overflowed;
  if (index_ < n && text_[index_] == '.') {
    is_float = true;
    ++index_;
    bool any = false;
    while (index_ < n && is_digit(text_[index_])) {
      ++index_;
      any = true;
    }
    // At least one digit must follow the point: "1." at the end of the text is an end-of-input
    // failure, "1.x" an invalid number.
    if (!any) {
      if (index_ < n) return Err{peek_error(msg::kInvalidNumber)};
      return Err{peek_error(msg::kEofWhileParsingValue)};
    }
  }
  if (index_ < n && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < n && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= n) return Err{error(msg::kEofWhileParsingValue)};
    char d = text_[index_++];
    if (!is_digit(d)) return Err{error(msg::kInvalidNumber)};
    while (index_ < n && is_digit(text_[index_])) ++index_;
  }
  ParsedNumber out;
  if (!is_float) {
    if (positive) {
      out.kind = ParsedNumber::Kind::U64;
      out.u = significand;
      return out;
    }
    // Negates in unsigned arithmetic, which wraps without undefined behaviour. A significand of
    // 2^63 becomes INT64_MIN and is accepted; 2^63 + 1 wraps to a positive value, so the test
    // below sends it to the float branch.
    int64_t neg = static_cast<int64_t>(0ULL - significand);
    if (significand != 0 && neg < 0) {
      out.kind = ParsedNumber::Kind::I64;
      out.i = neg;
      return out;
    }
    // "-0" and negatives beyond 64 bits become floats.
    out.kind = ParsedNumber::Kind::F64;
    out.f = -static_cast<double>(significand);
    return out;
  }
  // strtod needs a terminating null, which a slice of the text does not have, hence the copy.
  std::string buf(text_.substr(begin, index_ - begin));
  errno = 0;
  double v = std::strtod(buf.c_str(), nullptr);
  // Only overflow is refused, as with 1e999; a number too small for a double is accepted as
  // whatever strtod rounds it to.
  if (std::isinf(v)) return Err{error(msg::kNumberOutOfRange)};
  out.kind = ParsedNumber::Kind::F64;
  out.f = v;
  return out;
}

// Builds the error for a value of the wrong type. Scalars are consumed in full so that the message
// can show them, and a syntax error inside one replaces the type error. Lists and objects are
// named without being entered, so the cursor stays on the bracket. Type errors leave here without
// a place in the text; callers run fix_position on the result.
Error TextReader::peek_invalid_type(const Expected& expected) {
  int peek = peek_ws();
  if (peek < 0) return peek_error(msg::kEofWhileParsingValue);
  switch (peek) {
    case 'n': {
      ++index_;
      auto s = parse_ident("ull");
      if (!s) return std::move(s).error();
      return Error::invalid_type(Unexpected::null(), expected);
    }
    case 't': {
      ++index_;
      auto s = parse_ident("rue");
      if (!s) return std::move(s).error();
      return Error::invalid_type(Unexpected::boolean(true), expected);
    }
    case 'f': {
      ++index_;
      auto s = parse_ident("alse");
      if (!s) return std::move(s).error();
      return Error::invalid_type(Unexpected::boolean(false), expected);
    }
    case '"': {
      ++index_;
      auto s = parse_str();
      if (!s) return std::move(s).error();
      return Error::invalid_type(Unexpected::str(std::move(*s)), expected);
    }
    case '[':
      return Error::invalid_type(Unexpected::seq(), expected);
    case '{':
      return Error::invalid_type(Unexpected::map(), expected);
    default:
      if (peek == '-' || is_digit(peek)) {
        auto num = parse_any_number();
        if (!num) return std::move(num).error();
        return Error::invalid_type(num->unexpected(), expected);
      }
      return peek_error(msg::kExpectedSomeValue);
  }
}

// False means the value is not null and is still to be read, with at most whitespace passed. Once
// an 'n' is seen the choice is made: "nope" is a failure, not false.
JResult<bool> TextReader::take_null() {
  if (peek_ws() != 'n') return false;
  ++index_;
  auto s = parse_ident("ull");
  if (!s) return Err{std::move(s).error()};
  return true;
}

JResult<bool> TextReader::read_bool(const Expected& expected) {
  int peek = peek_ws();
  if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
  Error e;
  if (peek == 't' || peek == 'f') {
    // peek still holds the first letter after the cursor moves, so it picks the remaining letters
    // here and the result below.
    ++index_;
    auto s = parse_ident(peek == 't' ? "rue" : "alse");
    if (s) return peek == 't';
    e = std::move(s).error();
  } else {
    e = peek_invalid_type(expected);
  }
  fix_position(e);
  return Err{std::move(e)};
}

// Only an opening quote leads to parse_str, whose errors are returned as they are; any other value
// is described by peek_invalid_type.
JResult<std::string> TextReader::read_string(const Expected& expected) {
  int peek = peek_ws();
  if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
  if (peek == '"') {
    ++index_;
    return parse_str();
  }
  Error e = peek_invalid_type(expected);
  fix_position(e);
  return Err{std::move(e)};
}

JResult<ParsedNumber> TextReader::read_number(const Expected& expected) {
  int peek = peek_ws();
  if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
  if (peek == '-' || is_digit(peek)) return parse_any_number();
  Error e = peek_invalid_type(expected);
  fix_position(e);
  return Err{std::move(e)};
}

// Builds a tree by calling itself for each element. The nesting limit applies on this path, unlike
// in skip_value, so the depth of the recursion stays bounded.
JResult<Value> TextReader::parse_value_inner() {
  int peek = peek_ws();
  if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
  switch (peek) {
    case 'n': {
      ++index_;
      auto s = parse_ident("ull");
      if (!s) return Err{std::move(s).error()};
      return Value(nullptr);
    }
    case 't':
    case 'f': {
      ++index_;
      auto s = parse_ident(peek == 't' ? "rue" : "alse");
      if (!s) return Err{std::move(s).error()};
      return Value(peek == 't');
    }
    case '"': {
      ++index_;
      auto s = parse_str();
      if (!s) return Err{std::move(s).error()};
      return Value(std::move(*s));
    }
    case '[': {
      Value arr = Value::array();
      auto st = read_seq("any valid JSON value", [&](SeqAccess& seq) -> JStatus {
        for (;;) {
          auto more = seq.has_next();
          if (!more) return Err{std::move(more).error()};
          // At the end of the list the closing bracket is still unread; has_next only looks at it.
          if (!*more) return {};
          auto v = parse_value_inner();
          if (!v) return Err{std::move(v).error()};
          arr.push_back(std::move(*v));
        }
      });
      if (!st) return Err{std::move(st).error()};
      return arr;
    }
    case '{': {
      Value obj = Value::object();
      auto st = read_map("any valid JSON value", [&](MapAccess& map) -> JStatus {
        for (;;) {
          auto key = map.next_key();
          if (!key) return Err{std::move(key).error()};
          if (!*key) return {};
          // The colon has to be consumed between key and value, otherwise the recursive call would
          // meet it as the start of a value.
          auto c = map.begin_value();
          if (!c) return c;
          auto v = parse_value_inner();
          if (!v) return Err{std::move(v).error()};
          // Assignment through the key means that a repeated key keeps its last value.
          obj[std::move(**key)] = std::move(*v);
        }
      });
      if (!st) return Err{std::move(st).error()};
      return obj;
    }
    default:
      if (peek == '-' || is_digit(peek)) {
        // Remembered so that the number's own text can be cut out after parsing, when its digits
        // are compared with the double.
        const size_t begin = index_;
        auto num = parse_any_number();
        if (!num) return Err{std::move(num).error()};
        switch (num->kind) {
          case ParsedNumber::Kind::U64: return Value(num->u);
          case ParsedNumber::Kind::I64: return Value(num->i);
          default: {
            // A tree keeps the digits a double would lose (records read f64 as asked).
            std::string_view text = text_.substr(begin, index_ - begin);
            if (f64_holds(text, num->f)) return Value(num->f);
            return exact_number(text);
          }
        }
      }
      return Err{peek_error(msg::kExpectedSomeValue)};
  }
}

JResult<Value> TextReader::read_value() { return parse_value_inner(); }

// Checks and passes over one value with a loop instead of recursion, so depth costs heap memory
// rather than call stack. enclosing holds the innermost open bracket and stack the ones outside
// it, so a container without nested ones needs no allocation. For {"a":[1]}: '{' is opened and the
// key passed, '[' pushes '{', the 1 is followed by ']' which pops '{', and '}' then finds the
// stack empty and ends the value.
JStatus TextReader::skip_value() {
  const size_t n = text_.size();
  std::vector<char> stack;
  char enclosing = 0;
  // The null byte stands for the end of the text; as it is no digit, sign, point or exponent
  // letter, the digit loops stop there without a bounds test of their own.
  auto peek_or_null = [&]() -> char { return index_ < n ? text_[index_] : '\0'; };
  auto ignore_exponent = [&]() -> JStatus {
    ++index_;
    char c = peek_or_null();
    if (c == '+' || c == '-') ++index_;
    char d = index_ < n ? text_[index_++] : '\0';
    if (!is_digit(d)) return Err{error(msg::kInvalidNumber)};
    while (is_digit(peek_or_null())) ++index_;
    return {};
  };
  // Starts at the first digit, with any minus sign already consumed. Only the form is checked, not
  // the range, so 1e999 can be skipped although reading it fails.
  auto ignore_integer = [&]() -> JStatus {
    char c = index_ < n ? text_[index_++] : '\0';
    if (c == '0') {
      if (is_digit(peek_or_null())) return Err{peek_error(msg::kInvalidNumber)};
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_or_null())) ++index_;
    } else {
      return Err{error(msg::kInvalidNumber)};
    }
    char p = peek_or_null();
    if (p == '.') {
      ++index_;
      bool any = false;
      while (is_digit(peek_or_null())) {
        ++index_;
        any = true;
      }
      if (!any) return Err{peek_error(msg::kInvalidNumber)};
      p = peek_or_null();
    }
    if (p == 'e' || p == 'E') return ignore_exponent();
    return {};
  };
  for (;;) {
    int peek = peek_ws();
    if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
    char frame = 0;
    switch (peek) {
      case 'n': {
        ++index_;
        auto s = parse_ident("ull");
        if (!s) return s;
        break;
      }
      case 't': {
        ++index_;
        auto s = parse_ident("rue");
        if (!s) return s;
        break;
      }
      case 'f': {
        ++index_;
        auto s = parse_ident("alse");
        if (!s) return s;
        break;
      }
      case '-': {
        ++index_;
        auto s = ignore_integer();
        if (!s) return s;
        break;
      }
      case '"': {
        ++index_;
        auto s = skip_str();
        if (!s) return s;
        break;
      }
      case '[':
      case '{':
        // The former innermost container moves to the stack, since the new one takes its place
        // once its first element is due.
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(peek);
        break;
      default:
        if (is_digit(peek)) {
          auto s = ignore_integer();
          if (!s) return s;
          break;
        }
        return Err{peek_error(msg::kExpectedSomeValue)};
    }
    // A comma may follow only a finished element. Right after an opening bracket it is not
    // accepted, so "[,1]" fails when the comma is taken for a value.
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return {};
    }
    // Runs once for each container that closes here, so "]]}" is handled without going back to the
    // outer loop. It leaves on a comma or on the first element of a new container.
    for (;;) {
      int c = peek_ws();
      if (c == ',' && accept_comma) {
        ++index_;
        break;
      } else if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        // closes the frame
      } else if (c >= 0) {
        if (accept_comma) {
          return Err{peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd
                                             : msg::kExpectedObjectCommaOrEnd)};
        }
        break;
      } else {
        return Err{peek_error(frame == '[' ? msg::kEofWhileParsingList
                                           : msg::kEofWhileParsingObject)};
      }
      ++index_;
      // enclosing is 0 at this point and frame was the innermost container, so an empty stack
      // means the whole skipped value has just closed.
      if (stack.empty()) return {};
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // In an object a key and colon come before every value. After a comma this also refuses '}',
    // with the message about keys; in a list a bracket after a comma fails as a missing value at
    // the top of the loop.
    if (frame == '{') {
      int c = peek_ws();
      if (c == '"') {
        ++index_;
      } else if (c >= 0) {
        return Err{peek_error(msg::kKeyMustBeAString)};
      } else {
        return Err{peek_error(msg::kEofWhileParsingObject)};
      }
      auto s = skip_str();
      if (!s) return s;
      c = peek_ws();
      if (c == ':') {
        ++index_;
      } else if (c >= 0) {
        return Err{peek_error(msg::kExpectedColon)};
      } else {
        return Err{peek_error(msg::kEofWhileParsingObject)};
      }
    }
    enclosing = frame;
  }
}

// Returns the position in variants of the name read. Two forms are accepted: the plain string
// "HASH", and an object with that name as its single key and null as value, {"HASH":null}.
JResult<size_t> TextReader::read_enum(std::span<const std::string_view> variants) {
  auto identify = [&]() -> JResult<size_t> {
    int peek = peek_ws();
    if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
    Error e;
    if (peek == '"') {
      ++index_;
      auto s = parse_str();
      if (!s) return Err{std::move(s).error()};
      // Compares exactly, case included, so "hash" does not match HASH and yields the
      // unknown-variant error that lists the accepted names.
      for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == *s) return i;
      }
      e = Error::unknown_variant(*s, variants);
    } else {
      e = peek_invalid_type("variant identifier");
    }
    fix_position(e);
    return Err{std::move(e)};
  };
  int peek = peek_ws();
  if (peek == '"') return identify();
  if (peek == '{') {
    // The object form uses up one level of nesting like any other object; the level is given back
    // once its value has been read.
    if (--remaining_depth_ == 0) return Err{peek_error(msg::kRecursionLimitExceeded)};
    ++index_;
    auto idx = identify();
    if (!idx) return idx;
    int c = peek_ws();
    if (c == ':') {
      ++index_;
    } else if (c >= 0) {
      return Err{peek_error(msg::kExpectedColon)};
    } else {
      return Err{peek_error(msg::kEofWhileParsingObject)};
    }
    // null has to be tried first, because peek_invalid_type would report it as a wrong type too.
    auto isnull = take_null();
    if (!isnull) return Err{std::move(isnull).error()};
    if (!*isnull) {
      Error e = peek_invalid_type("unit");
      fix_position(e);
      return Err{std::move(e)};
    }
    ++remaining_depth_;
    c = peek_ws();
    if (c == '}') {
      ++index_;
      return idx;
    }
    // Anything but the closing brace is refused here, including a comma that would start a second
    // member.
    if (c >= 0) return Err{error(msg::kExpectedSomeValue)};
    return Err{error(msg::kEofWhileParsingObject)};
  }
  if (peek < 0) return Err{peek_error(msg::kEofWhileParsingValue)};
  return Err{peek_error(msg::kExpectedSomeValue)};
}

// Whitespace after the value is fine, any other byte is not. Call it once the outermost value has
// been read.
JStatus TextReader::end() {
  if (peek_ws() >= 0) return Err{peek_error(msg::kTrailingCharacters)};
  return {};
}

// Consumes the bracket that has_next leaves unread. It also covers a caller that stopped early:
// after a comma it looks one step further to tell "[1,]", a trailing comma, from "[1,2]" with
// elements left over.
JStatus TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    if (peek_ws() == ']') return Err{peek_error(msg::kTrailingComma)};
    return Err{peek_error(msg::kTrailingCharacters)};
  }
  if (c >= 0) return Err{peek_error(msg::kTrailingCharacters)};
  return Err{peek_error(msg::kEofWhileParsingList)};
}

// Consumes the brace that start_key leaves unread. Unlike end_seq it does not look past a comma,
// so any comma here is reported as a trailing one.
JStatus TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return Err{peek_error(msg::kTrailingComma)};
  if (c >= 0) return Err{peek_error(msg::kTrailingCharacters)};
  return Err{peek_error(msg::kEofWhileParsingObject)};
}

// On true the cursor stands at the start of an element, which the caller must read or skip before
// calling again; otherwise the next call finds no comma and fails. On false the closing bracket is
// still unread.
JResult<bool> TextReader::SeqAccess::has_next() {
  int peek = r_.peek_ws();
  if (peek < 0) return Err{r_.peek_error(msg::kEofWhileParsingList)};
  if (peek == ']') return false;
  // No comma is due before the first element. A stray one, as in "[,1]", is left for the element's
  // own reader to refuse.
  if (first_) {
    first_ = false;
    return true;
  }
  if (peek == ',') {
    ++r_.index_;
    int c = r_.peek_ws();
    if (c == ']') return Err{r_.peek_error(msg::kTrailingComma)};
    if (c >= 0) return true;
    return Err{r_.peek_error(msg::kEofWhileParsingValue)};
  }
  return Err{r_.peek_error(msg::kExpectedListCommaOrEnd)};
}

// Shared by both key readers. On true the opening quote has been consumed, which is where
// parse_str and parse_str_view expect to start; on false the closing brace is still unread.
JResult<bool> TextReader::MapAccess::start_key() {
  int peek = r_.peek_ws();
  if (peek < 0) return Err{r_.peek_error(msg::kEofWhileParsingObject)};
  if (peek == '}') return false;
  if (first_) {
    first_ = false;
    if (peek != '"') return Err{r_.peek_error(msg::kKeyMustBeAString)};
  } else if (peek == ',') {
    ++r_.index_;
    int c = r_.peek_ws();
    if (c == '}') return Err{r_.peek_error(msg::kTrailingComma)};
    if (c < 0) return Err{r_.peek_error(msg::kEofWhileParsingValue)};
    if (c != '"') return Err{r_.peek_error(msg::kKeyMustBeAString)};
  } else {
    return Err{r_.peek_error(msg::kExpectedObjectCommaOrEnd)};
  }
  ++r_.index_;
  return true;
}

// An empty optional means the end of the object, which is distinct from an empty key, a valid
// name. The string is the caller's own and outlives the next call.
JResult<std::optional<std::string>> TextReader::MapAccess::next_key() {
  auto more = start_key();
  if (!more) return Err{std::move(more).error()};
  if (!*more) return std::optional<std::string>();
  auto s = r_.parse_str();
  if (!s) return Err{std::move(s).error()};
  return std::optional<std::string>(std::move(*s));
}

// Same walk as next_key without the copy for plain names. A name with escapes lives in unescaped_,
// which a later escaped name overwrites, so copy the view if it must last beyond the next key.
JResult<std::optional<std::string_view>> TextReader::MapAccess::next_key_view() {
  auto more = start_key();
  if (!more) return Err{std::move(more).error()};
  if (!*more) return std::optional<std::string_view>();
  auto s = r_.parse_str_view(unescaped_);
  if (!s) return Err{std::move(s).error()};
  return std::optional<std::string_view>(*s);
}

// Call it after a key and before reading the value; it takes the colon and leaves any whitespace
// after it to the value's reader.
JStatus TextReader::MapAccess::begin_value() {
  int c = r_.peek_ws();
  if (c == ':') {
    ++r_.index_;
    return {};
  }
  if (c >= 0) return Err{r_.peek_error(msg::kExpectedColon)};
  return Err{r_.peek_error(msg::kEofWhileParsingObject)};
}

}  // namespace common::json
