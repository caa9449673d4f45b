/*
 * Checks the number routines against tables of texts with their expected parts, messages, plain
 * text and sort keys, then against each other. Twenty thousand random pairs compare the byte order
 * of the sort keys with the order given by Decimal, and a last group checks that the short way for
 * integers agrees with the long one. Most assertions print the input text, so a failing table row
 * can be told from its neighbours.
 */
#include "engine/types/number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/types/decimal.h"

namespace tessaloy::types {
namespace {

// Builds an expected key from its class byte, four exponent digits and leading digits, filling up
// to 40 places. The fill is '0' for zero and positive numbers and '9' for negative ones; digits
// must not be longer than 40.
std::string sortable(char cls, std::string exp, std::string digits, char fill) {
  digits.append(40 - digits.size(), fill);
  return std::string(1, cls) + exp + digits;
}

// An empty result means the text is valid, which is unambiguous because each failure carries a
// message.
std::string number_error(std::string_view text) {
  auto r = validate_dynamo_number(text);
  if (r) return "";
  return r.error().message();
}

TEST(NumberParts, SplitsDigitsAndExponent) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> digits;
    std::int32_t exponent;
  };
  // The last rows before "abc" show an exponent that is missing or only a sign: the mantissa is
  // still read, and "1" gives the exponent 1. "1e-130" gives -130 + 1 = -129, the lowest exponent
  // the validator takes.
  for (const Case& c : std::vector<Case>{
           {"123.45", {1, 2, 3, 4, 5}, 3},
           {"0.001", {1}, -2},
           {"1E+3", {1}, 4},
           {"1.50", {1, 5}, 1},
           {"007", {7}, 1},
           {"0", {}, 0},
           {"0.000", {}, 0},
           {"12345.6789", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 5},
           {"1e-130", {1}, -129},
           {"1e", {1}, 1},       // an exponent that does not read counts as 0
           {"1e+", {1}, 1},
           {"abc", {}, 0},
       }) {
    NumberParts p = parse_number_parts(c.text);
    EXPECT_EQ(p.digits, c.digits) << c.text;
    EXPECT_EQ(p.exponent, c.exponent) << c.text;
  }
}

TEST(NumberParts, ExponentBeyondThirtyTwoBitsSaturates) {
  // 99999999999 is below the 2^40 cap in read_exponent, so it is the final clamp to 32 bits that
  // gives the limit here.
  EXPECT_EQ(parse_number_parts("1e99999999999").exponent, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_number_parts("1e-99999999999").exponent, std::numeric_limits<std::int32_t>::min());
}

TEST(ValidateNumber, Messages) {
  const std::string overflow(kNumberOverflowMessage);
  const std::string underflow(kNumberUnderflowMessage);
  const std::string precise(kNumberTooPreciseMessage);
  // Spelled out instead of taken from the header's constant, so a change of wording there fails
  // this test; the three messages above follow their constants.
  const std::string nn = "The parameter cannot be converted to a numeric value: ";
  struct Case {
    std::string text;
    std::string error;  // empty: valid
  };
  // Pairs of rows stand on either side of each limit: exponents 125 and 126 at the top, -130 and
  // -131 at the bottom, 38 and 39 digits for precision. The two long texts with extra zeros hold
  // exactly 38 significant digits, and both miss the short integer way, one by its length and the
  // other by its point.
  for (const Case& c : std::vector<Case>{
           {"0", ""},
           {"-0.000", ""},
           {"1.5", ""},
           {" 42 ", ""},
           {".5", ""},
           {"5.", ""},
           {"9.9999999999999999999999999999999999999E+125", ""},
           {"1e126", overflow},
           {"1e-130", ""},
           {"1e-131", underflow},
           {"12345678901234567890123456789012345678", ""},
           {"123456789012345678901234567890123456789", precise},
           {"-12345678901234567890123456789012345678", ""},
           {"-123456789012345678901234567890123456789", precise},
           {"007", ""},
           {"-0", ""},
           {"1234567890123456789012345678901234567800000", ""},
           {"00001234567890123456789012345678901234567.8", ""},
           {"", "The parameter cannot be converted to a numeric value"},
           {"   ", "The parameter cannot be converted to a numeric value"},
           {"-", nn + "-"},
           {"+5", nn + "+5"},
           {"abc", nn + "abc"},
           {"-x", nn + "-x"},
           // Malformed texts are refused rather than read by their digits.
           {"1e5-3", nn + "1e5-3"},
           {"5+", nn + "5+"},
           {"1.2.3", nn + "1.2.3"},
           {"--5", nn + "--5"},
           // An exponent too large for 32 bits is out of range, not a small number.
           {"1e99999999999", overflow},
           {"1e-99999999999", underflow},
           {"0e99999999999", ""},
       }) {
    EXPECT_EQ(number_error(c.text), c.error) << c.text;
  }
}

TEST(ValidateNumberInDeser, Messages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The mark expected before the message in the error's to_string, which shows that the failure is
  // raised as a validation error.
  const std::string v = "VALIDATION:";
  const std::string nn = "The parameter cannot be converted to a numeric value: ";
  // The rows reach different exits. "" has its own branch; "-", "5+", "1.2.3" and "x" fail the
  // literal check; "1e5-3" gets past it by its e; "inf" and "+5" are literals that the number
  // rules then refuse.
  for (const Case& c : std::vector<Case>{
           {"1", ""},
           {"-0042", ""},
           {" 7 ", ""},
           {"-", v + nn + "-"},
           {"123456789012345678901234567890123456789", v + std::string(kNumberTooPreciseMessage)},
           {"", v + "The parameter cannot be converted to a numeric value"},
           {"5+", v + nn + "5+"},
           {"1.2.3", v + nn + "1.2.3"},
           {"x", v + nn + "x"},
           {"inf", v + nn + "inf"},
           {"1e5-3", v + nn + "1e5-3"},
           {"1e126", v + std::string(kNumberOverflowMessage)},
           {"+5", v + nn + "+5"},
       }) {
    auto r = validate_number_in_deser(c.text);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.text;
  }
}

TEST(NormalizeNumber, CanonicalText) {
  // "+7" and "" are here although the validator refuses both: the normalizer drops plus signs and
  // reads an empty text as zero. In the last row the exponent is -129, so 129 zeros come between
  // the point and the digit.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"},
           {"1", "1"},
           {"-1", "-1"},
           {"1.5", "1.5"},
           {"1.50", "1.5"},
           {"100", "100"},
           {"-100", "-100"},
           {"1E+3", "1000"},
           {"0.001", "0.001"},
           {"-0.00100", "-0.001"},
           {"+7", "7"},
           {"00.5", "0.5"},
           {"-0", "0"},
           {"0.0", "0"},
           {"00", "0"},
           {"-0.000", "0"},
           {" 42 ", "42"},
           {"", "0"},
           {"12345.6789", "12345.6789"},
           {"1e-130", "0." + std::string(129, '0') + "1"},
       }) {
    EXPECT_EQ(normalize_dynamo_number(in), out) << in;
  }
}

TEST(NormalizeNumber, SortableText) {
  // For -1.5 the exponent is 1, giving 4999 - 1 = 4998, and the digits 1 and 5 become 8 and 4 with
  // nines after them. Plain integers such as "100" and "-100" go the short way, while "1.5" and
  // "1E+3" go through the parts.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"0", sortable('1', "0000", "", '0')},
           {"1", sortable('2', "5001", "1", '0')},
           {"-1", sortable('0', "4998", "8", '9')},
           {"1.5", sortable('2', "5001", "15", '0')},
           {"-1.5", sortable('0', "4998", "84", '9')},
           {"100", sortable('2', "5003", "1", '0')},
           {"-100", sortable('0', "4996", "8", '9')},
           {"1E+3", sortable('2', "5004", "1", '0')},
           {"0.001", sortable('2', "4998", "1", '0')},
           {"-0.001", sortable('0', "5001", "8", '9')},
           {"12345.6789", sortable('2', "5005", "123456789", '0')},
           {"1e-130", sortable('2', "4871", "1", '0')},
           {"-0", zero_encoding()},
           {"0.0", zero_encoding()},
           {"-0.000", zero_encoding()},
       }) {
    EXPECT_EQ(normalize_number_for_sort(in), out) << in;
    EXPECT_EQ(normalize_number_for_sort(in).size(), 45u) << in;
  }
  // The zero rows above compare with zero_encoding() itself, so its text is checked literally
  // once.
  EXPECT_EQ(zero_encoding(), "1" + std::string(44, '0'));
}

TEST(NormalizeNumber, SortableTextsSortNumerically) {
  // Runs from the lowest valid number to the highest, with the smallest magnitudes on both sides
  // of zero. Comparing neighbours is enough, since string order is transitive.
  std::vector<std::string> ordered = {"-9.9999999999999999999999999999999999999E+125", "-10", "-1.5", "-1", "-1e-130", "0",
                                      "1e-130", "1", "1.5", "10", "9.9999999999999999999999999999999999999E+125"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
    EXPECT_LT(normalize_number_for_sort(ordered[i]), normalize_number_for_sort(ordered[i + 1]))
        << ordered[i] << " < " << ordered[i + 1];
}

// Random valid numbers: the byte order of their sortable texts is their exact order.
TEST(NormalizeNumber, SortableOrderMatchesDecimalOrderForRandomNumbers) {
  // The fixed seed makes each run draw the same raw values, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  auto random_number = [&]() {
    std::string s;
    if (rng() % 2) s.push_back('-');
    int digits = 1 + static_cast<int>(rng() % 38);
    // A point drawn at 0 or after the last digit is not written, so some of the texts are
    // integers.
    int point = static_cast<int>(rng() % (digits + 1));
    for (int i = 0; i < digits; ++i) {
      if (i == point && i > 0) s.push_back('.');
      // Few distinct digits, so that long shared prefixes and equal values occur.
      s.push_back(static_cast<char>('0' + rng() % 3));
    }
    // Exponents run from -100 to 99. With up to 38 digits this passes the valid range at both
    // ends: 38 integer digits with e99 can reach the exponent 137.
    if (rng() % 2) s += "e" + std::to_string(static_cast<int>(rng() % 200) - 100);
    return s;
  };
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string a = random_number(), b = random_number();
    // Out-of-range texts are left out, because their sort keys are not defined to be ordered.
    if (!validate_dynamo_number(a) || !validate_dynamo_number(b)) continue;
    auto da = Decimal::parse(a), db = Decimal::parse(b);
    // Has to come before the comparisons below, which dereference both results.
    ASSERT_TRUE(da && db) << a << " " << b;
    std::string sa = normalize_number_for_sort(a), sb = normalize_number_for_sort(b);
    ASSERT_EQ(sa.size(), 45u) << a;
    auto expected = *da <=> *db;
    // compare returns an int of which only the sign counts, so it is turned into an ordering that
    // can be set against the one from Decimal.
    auto got = sa.compare(sb) < 0 ? std::strong_ordering::less
               : sa.compare(sb) > 0 ? std::strong_ordering::greater
                                    : std::strong_ordering::equal;
    ASSERT_EQ(got, expected) << a << " vs " << b;
    // The canonical text is the same exact value.
    ASSERT_EQ(*Decimal::parse(normalize_dynamo_number(a)), *da) << a;
    ++compared;
  }
  // Guards against a test that passes because nearly every pair was skipped: more than half must
  // have been compared.
  EXPECT_GT(compared, 10000);
}

// Integers in their canonical text take a shorter way through the number routines: each
// must give what the same number written otherwise gives.
TEST(NormalizeNumber, CanonicalIntegersAgreeWithOtherSpellings) {
  struct Case {
    std::string text;
    bool canonical;
  };
  // The false rows each break one rule: 39 digits, a zero after the minus, leading zeros, a second
  // minus, no digits at all, a point, a space.
  for (const Case& c : std::vector<Case>{
           {"0", true},
           {"7", true},
           {"-7", true},
           {"120", true},
           {"-1000", true},
           {"12345678901234567890123456789012345678", true},
           {"-99999999999999999999999999999999999999", true},
           {"123456789012345678901234567890123456789", false},
           {"-0", false},
           {"007", false},
           {"--5", false},
           {"-", false},
           {"", false},
           {"1.0", false},
           {" 1", false},
       }) {
    EXPECT_EQ(is_canonical_integer(c.text), c.canonical) << c.text;
    // Some of these rows, such as "-" and "--5", are not numbers, so there is no other spelling to
    // compare.
    if (!c.canonical) continue;
    const std::string other = c.text + ".000";  // the same number, read through its parts
    EXPECT_EQ(normalize_dynamo_number(c.text), c.text);
    EXPECT_EQ(normalize_dynamo_number(other), c.text);
    // For "120" the short way takes the exponent from the length, 3, and drops the last zero.
    // "120.000" has three digits before the point and loses four zeros, so both end with the
    // digits 12 and the field 5003.
    EXPECT_EQ(normalize_number_for_sort(c.text), normalize_number_for_sort(other)) << c.text;
  }
}

TEST(TrimUnicodeWhitespace, TrimsNonAsciiSpaces) {
  // Mixes spaces of one, two and three bytes, so trimming has to move by whole code points at both
  // ends.
  EXPECT_EQ(trim_unicode_whitespace("\u00a0\u3000 42\t\u2028"), "42");
  // A letter of two bytes: the backward step goes from its last byte to its first, finds no space
  // and leaves it whole.
  EXPECT_EQ(trim_unicode_whitespace("\u00e9"), "\u00e9");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
}

}  // namespace
}  // namespace tessaloy::types
