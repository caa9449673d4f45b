/*
 * Exact decimal arithmetic on a sign, a big-integer coefficient and a power of ten. Parsed text,
 * integers, sums and differences are built through the private constructor, which normalises them,
 * so a value has just one representation. Equality depends on that to compare fields directly, and
 * ordering depends on the digit count that normalising stores. Addition and close comparisons
 * first scale both operands to the smaller exponent, while subtraction is addition of the negated
 * operand. The plain text is produced by placing a point among the coefficient's digits, or zeros
 * around them.
 */
#include "engine/types/decimal.h"

#include <algorithm>

#include "common/text/ascii.h"

namespace tessaloy::types {

namespace {

constexpr std::string_view kEmptyText = "Failed to parse empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kExponentRange = "exponent out of range";
// Far beyond any DynamoDB number, and small enough that aligning two values stays cheap.
constexpr std::int64_t kMaxExponent = 1'000'000;

using common::text::is_digit;

// 10^n as a coefficient.
Decimal::Coefficient pow10(std::int64_t n) {
  Decimal::Coefficient r = 1;
  Decimal::Coefficient ten = 10;
  // Square-and-multiply keeps long alignments cheap.
  while (n > 0) {
    // For n = 5, binary 101, r takes 10 on the first pass and 10^4 on the third, giving 10^5. An n
    // of zero skips the loop and leaves 1.
    if (n & 1) r *= ten;
    ten *= ten;
    n >>= 1;
  }
  return r;
}

}  // namespace

// The coefficient must not be negative, because the sign is held apart from it. Callers may pass
// trailing zeros or a negative zero, since the body removes both.
Decimal::Decimal(bool negative, Coefficient coefficient, std::int64_t exponent)
    : negative_(negative), coefficient_(std::move(coefficient)), exponent_(exponent) {
  normalise();
}

// Decimal digits of a positive coefficient, from its bit length and one comparison.
static std::size_t count_digits(const Decimal::Coefficient& c) {
  // msb has no answer for zero, so the caller must deal with zero first, as normalise does.
  std::size_t bits = boost::multiprecision::msb(c) + 1;
  // 2^(bits-1) <= c < 2^bits, so c has floor((bits-1) * log10(2)) + 1 digits or one more.
  std::size_t d = static_cast<std::size_t>(static_cast<double>(bits - 1) * 0.30102999566398120) + 1;
  // For 99, bits is 7 and d is 2, and 99 is below 10^2, so the answer is 2. For 101, bits is also
  // 7 and d is 2, but 101 reaches 10^2, so the answer is 3.
  return c >= pow10(static_cast<std::int64_t>(d)) ? d + 1 : d;
}

void Decimal::normalise() {
  // Zero has to leave here: it divides by ten without remainder for ever, so the loop below would
  // not end. Clearing the sign and exponent makes "-0" and "0.000" the same value as "0".
  if (coefficient_ == 0) {
    negative_ = false;
    exponent_ = 0;
    digits_ = 0;
    return;
  }
  while (true) {
    Coefficient q, r;
    // One division gives both the quotient to keep and the remainder that decides whether to keep
    // it. 2500 with exponent -2 becomes 250 with -1, then 25 with 0, and stops at remainder 5.
    boost::multiprecision::divide_qr(coefficient_, Coefficient(10), q, r);
    if (r != 0) break;
    coefficient_ = std::move(q);
    ++exponent_;
  }
  // Counted after the zeros are gone, so 10 has one significant digit.
  digits_ = count_digits(coefficient_);
}

common::Result<Decimal, std::string> Decimal::parse(std::string_view text) {
  if (text.empty()) return common::Err{std::string(kEmptyText)};
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  // Digits are accumulated 18 at a time in a machine word, so no text reaches a
  // string-to-integer conversion (whose leading-zero octal rule would misread "025").
  Coefficient coefficient = 0;
  std::uint64_t chunk = 0;
  int chunk_len = 0;
  std::size_t digits = 0;
  std::int64_t fraction_digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (is_digit(c)) {
      chunk = chunk * 10 + static_cast<std::uint64_t>(c - '0');
      if (++chunk_len == 18) {
        // 18 digits stay below 10^18, which fits the 64-bit chunk, and big-integer work happens
        // once per 18 digits.
        coefficient = coefficient * 1000000000000000000ULL + chunk;
        chunk = 0;
        chunk_len = 0;
      }
      ++digits;
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // A second point also ends the digits. The exponent check below then rejects it, as in
      // "1.2.3".
      break;
    }
  }
  // The last chunk is shorter, so the shift matches its length: with 20 digits, 18 are already in
  // the coefficient and the remaining two shift it by 100.
  if (chunk_len > 0) coefficient = coefficient * pow10(chunk_len) + chunk;
  // Counts digits on both sides of the point, so ".5" and "5." pass while "." and a lone sign
  // fail.
  if (digits == 0) return common::Err{std::string(kInvalidDigit)};
  std::int64_t exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return common::Err{std::string(kInvalidDigit)};
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i == text.size()) return common::Err{std::string(kInvalidDigit)};
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) return common::Err{std::string(kInvalidDigit)};
      // Capping at every step keeps a long run of exponent digits from overflowing: even ten times
      // the cap is far inside 64 bits, and the cap itself is well above kMaxExponent.
      exponent = std::min(kCap, exponent * 10 + (text[i] - '0'));
    }
    if (exp_negative) exponent = -exponent;
  }
  // "12.50" has coefficient 1250 and two fraction digits, so its exponent is -2; normalising then
  // gives 125 and -1.
  exponent -= fraction_digits;
  // The lower bound is widened by the digit count because fraction digits have already lowered the
  // exponent: "0.5e-1000000" arrives as -1000001 and is accepted.
  if (exponent > kMaxExponent || exponent < -kMaxExponent - static_cast<std::int64_t>(digits))
    return common::Err{std::string(kExponentRange)};
  return Decimal(negative, std::move(coefficient), exponent);
}

Decimal Decimal::from_int(std::int64_t value) {
  bool negative = value < 0;
  // Through unsigned arithmetic so that the most negative value negates cleanly.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return Decimal(negative, Coefficient(magnitude), 0);
}

Decimal Decimal::operator-() const {
  Decimal r = *this;
  // Zero keeps its non-negative sign, and flipping the sign alone leaves any other value
  // normalised.
  if (!r.is_zero()) r.negative_ = !r.negative_;
  return r;
}

Decimal Decimal::operator+(const Decimal& other) const {
  if (is_zero()) return other;
  if (other.is_zero()) return *this;
  // The smaller exponent makes both shifts non-negative, so nothing is rounded. For 10 + (-0.25),
  // e is -2, the coefficients become 1000 and 25, and the result is 975 with exponent -2, or 9.75.
  std::int64_t e = std::min(exponent_, other.exponent_);
  Coefficient a = coefficient_ * pow10(exponent_ - e);
  Coefficient b = other.coefficient_ * pow10(other.exponent_ - e);
  if (negative_ == other.negative_) return Decimal(negative_, a + b, e);
  // Opposite signs subtract the smaller magnitude from the larger and take the larger one's sign.
  // Equal magnitudes give zero, whose sign the constructor clears.
  if (a >= b) return Decimal(negative_, a - b, e);
  return Decimal(other.negative_, b - a, e);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
  // Zero is not negative, so a negative number against zero is settled here.
  if (negative_ != other.negative_) return negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  if (is_zero() || other.is_zero()) {
    if (is_zero() && other.is_zero()) return std::strong_ordering::equal;
    // Same sign here, so a zero side means the other is positive.
    return is_zero() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Compare magnitudes: first by the position of the leading digit, then aligned.
  std::int64_t lead_a = exponent_ + static_cast<std::int64_t>(digit_count());
  std::int64_t lead_b = other.exponent_ + static_cast<std::int64_t>(other.digit_count());
  std::strong_ordering magnitude = std::strong_ordering::equal;
  // 1.5 is 15 with exponent -1, leading position 1, and 10 is 1 with exponent 1, leading position
  // 2, so 1.5 is smaller without any scaling.
  if (lead_a != lead_b) {
    magnitude = lead_a <=> lead_b;
  } else {
    // With equal leading positions the exponents differ by no more than the digit counts do, so
    // this scaling stays small even for huge exponents.
    std::int64_t e = std::min(exponent_, other.exponent_);
    Coefficient a = coefficient_ * pow10(exponent_ - e);
    Coefficient b = other.coefficient_ * pow10(other.exponent_ - e);
    magnitude = a < b ? std::strong_ordering::less : a > b ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  // Among negatives the larger magnitude is the smaller number, so the order is reversed.
  if (!negative_) return magnitude;
  return magnitude == std::strong_ordering::less ? std::strong_ordering::greater
         : magnitude == std::strong_ordering::greater ? std::strong_ordering::less
                                                      : std::strong_ordering::equal;
}

bool Decimal::operator==(const Decimal& other) const {
  // Normalised, so equal values have equal fields.
  return negative_ == other.negative_ && exponent_ == other.exponent_ && coefficient_ == other.coefficient_;
}

std::string Decimal::to_plain_string() const {
  if (is_zero()) return "0";
  std::string digits = coefficient_.str();
  const std::int64_t n = static_cast<std::int64_t>(digits.size());
  // Position of the point counted from the left of the digits.
  const std::int64_t point = n + exponent_;
  std::string out;
  if (negative_) out.push_back('-');
  // 5 with exponent -3 has point -2, so two zeros go between "0." and the digit: 0.005.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < n) {
    // 255 with exponent -1 has n 3 and point 2, so it splits into "25" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    // 1 with exponent 3 has n 1 and point 4, so three zeros follow the digit. The text therefore
    // grows with the exponent.
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  }
  return out;
}

}  // namespace tessaloy::types
