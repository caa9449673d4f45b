/*
 * Splits query templates into literal text and blanks, fills the blanks, and turns filled-in text
 * into a JSON value for a key attribute. Rendering and listing of blanks both walk the output of
 * segments, so they agree on what counts as a blank. Number keys take the longest path: integer
 * text is tried as a 64-bit integer, while other text goes through parse_float and a count of its
 * digits. The sort key operator's texts and the parameter schemas are also defined here.
 */
#include "src/dynamo/saved_query.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text/ascii.h"
#include "src/aws/text.h"
#include "src/dynamo/json_schema.h"

namespace quorvane::dynamo::saved_query {

namespace {

using aws::fill;

// Floats carry 15 significant decimal digits exactly; more would be rounded on the way.
constexpr int kMaxSignificantDigits = 15;

// The position in this list is the numeric value of SortKeyOperator::Kind, and parse and text rely
// on that. A new operator must take the same place in both.
constexpr std::array<std::string_view, 7> kOperatorTexts = {"=", "<", "<=", ">", ">=", "begins_with",
                                                            "between"};

using common::text::is_digit;

bool is_name_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
}

// An optional "-" and one or more digits, nothing else.
bool is_integer_text(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Digits of the mantissa from the first one of 1 to 9 on, zeros included.
int significant_digits(std::string_view t) {
  // Trailing zeros count and the exponent does not: 0.00120e5 has 3 digits. Without an e,
  // find_first_of gives npos and substr keeps the whole text.
  std::string_view mantissa = t.substr(0, t.find_first_of("eE"));
  int count = 0;
  bool started = false;
  for (char c : mantissa) {
    if (!is_digit(c)) continue;
    if (c != '0') started = true;
    if (started) ++count;
  }
  return count;
}

// The decimal exponent of the first significant digit of a float text that from_chars found
// out of range: negative means the value is too small to represent, not too large.
long decimal_magnitude(std::string_view t) {
  std::size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      // Growth stops once exp reaches 100000, so it stays below a million however long the
      // exponent is and cannot overflow.
      if (exp < 100000) exp = exp * 10 + (c - '0');
    }
    if (negative) exp = -exp;
  }
  std::size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  // The place is the count of whole digits from the first nonzero one or, when there are none, one
  // step down for each fraction digit up to the first nonzero one. 1e-400 gives -400 + 1 = -399,
  // too small; 0.001e400 gives 400 - 3 = 397, too large.
  long place = significant_digits(whole);
  if (place == 0 && point != std::string_view::npos) {
    for (char c : mantissa.substr(point + 1)) {
      --place;
      if (c != '0') break;
    }
  }
  return exp + place;
}

// The decimal grammar of a float ("+" only before a digit or a point, "inf" and "nan" in
// any case); nothing when the text is not one.
std::optional<double> parse_float(std::string_view t) {
  std::string_view s = t;
  // from_chars takes no leading plus, so it is removed here; the look at the next character keeps
  // +-5 from passing as -5.
  if (!s.empty() && s.front() == '+') {
    if (s.size() < 2 || !(is_digit(s[1]) || s[1] == '.')) return std::nullopt;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, as any decimal reader does; too large is infinite.
    if (decimal_magnitude(s) < 0) return s.front() == '-' ? -0.0 : 0.0;
    return std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return d;
}

}  // namespace

common::Result<SortKeyOperator> SortKeyOperator::parse(std::string_view text) {
  static constexpr std::string_view kUnknownOperator = "unknown sort key operator '{}'";

  for (std::size_t i = 0; i < kOperatorTexts.size(); ++i) {
    if (kOperatorTexts[i] == text) return SortKeyOperator(static_cast<Kind>(i));
  }
  return common::Err{fill(kUnknownOperator, {text})};
}

std::string_view SortKeyOperator::text() const { return kOperatorTexts[kind]; }

std::vector<Segment> segments(std::string_view tmpl) {
  std::vector<Segment> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  const std::size_t n = tmpl.size();
  // Pushes the text since start even when it is empty, so ${id} gives an empty literal, the blank
  // id and another empty literal.
  auto literal = [&](std::size_t end) {
    out.push_back({Segment::Kind::Literal, tmpl.substr(start, end - start)});
  };
  while (pos < n) {
    if (tmpl[pos] == '$' && pos + 1 < n && tmpl[pos + 1] == '{') {
      std::size_t end = pos + 2;
      while (end < n && is_name_byte(tmpl[end])) ++end;
      // A name that is empty or not closed by a brace falls through to the plain step below, so
      // ${} and ${a b} stay literal text.
      if (end > pos + 2 && end < n && tmpl[end] == '}') {
        literal(pos);
        out.push_back({Segment::Kind::Param, tmpl.substr(pos + 2, end - pos - 2)});
        start = pos = end + 1;
        continue;
      }
    } else if (tmpl[pos] == '$' && pos + 2 < n && tmpl[pos + 1] == '$' && tmpl[pos + 2] == '{') {
      // "$${" is the text "${": keep the first dollar, drop the second.
      literal(pos + 1);
      // For $${id} the pieces are $ and {id}; stepping past the brace keeps the second dollar from
      // opening a blank.
      start = pos + 2;
      pos += 3;
      continue;
    }
    ++pos;
  }
  literal(n);
  return out;
}

common::Result<std::string> render_template(std::string_view tmpl, const ParamValues& values) {
  static constexpr std::string_view kMissingParameter = "missing parameter '{}'";

  std::string out;
  for (const Segment& s : segments(tmpl)) {
    if (s.kind == Segment::Kind::Literal) {
      out += s.text;
      continue;
    }
    auto it = values.find(s.text);
    if (it == values.end()) return common::Err{fill(kMissingParameter, {s.text})};
    // The value is appended without being split again, so a value of ${x} stays as it is.
    out += it->second;
  }
  return out;
}

std::vector<std::string> template_params(std::string_view tmpl) {
  std::vector<std::string> names;
  for (const Segment& s : segments(tmpl)) {
    if (s.kind != Segment::Kind::Param) continue;
    bool known = false;
    for (const auto& n : names) known = known || n == s.text;
    if (!known) names.emplace_back(s.text);
  }
  return names;
}

common::Result<Value> typed_key_value(std::string_view text, const KeyAttribute& key,
                                      std::string_view label) {
  static constexpr std::string_view kBinaryKey = "{} '{}' is binary; binary keys aren't supported by saved queries";
  static constexpr std::string_view kNotANumber = "{} '{}' is a number; '{}' is not a number";
  static constexpr std::string_view kTooLarge = "{} '{}': {} is too large to send without losing precision";
  static constexpr std::string_view kTooManyDigits =
      "{} '{}': {} has more digits than can be sent without losing precision";

  switch (key.kind) {
    case KeyKind::String:
      return Value(std::string(text));
    case KeyKind::Binary:
      return common::Err{fill(kBinaryKey, {label, key.name})};
    case KeyKind::Number:
      break;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (is_integer_text(text)) {
    std::int64_t i = 0;
    // Signed comes first, so the unsigned type holds just the values from 9223372036854775808 to
    // 18446744073709551615; the next one up is refused.
    if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) return Value(i);
    std::uint64_t u = 0;
    if (text.front() != '-') {
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) return Value(u);
    }
    return common::Err{fill(kTooLarge, {label, key.name, text})};
  }
  auto d = parse_float(text);
  // Empty text ends here too, as do inf, which parse_float accepts, and 1e400, which it returns as
  // infinity.
  if (!d || !std::isfinite(*d)) return common::Err{fill(kNotANumber, {label, key.name, text})};
  // The digits are counted in the text, because d has already been rounded to what a double can
  // hold.
  if (significant_digits(text) > kMaxSignificantDigits) {
    return common::Err{fill(kTooManyDigits, {label, key.name, text})};
  }
  return Value(*d);
}

common::json::OrderedValue saved_query_param_schema() {
  static constexpr std::string_view kParamDescription =
      "Describes one `${name}` blank for whoever fills it in (shown to the AI).";

  using namespace json_schema;
  // Only name is required, in step with SavedQueryParam, whose description falls back to its
  // default.
  return record(kParamDescription,
                {{"name", string_type()}, {"description", with_default(string_type(), "")}}, {"name"});
}

common::json::OrderedValue saved_query_params_schema() {
  return json_schema::array_of(SavedQueryParam::json_name);
}

}  // namespace quorvane::dynamo::saved_query
