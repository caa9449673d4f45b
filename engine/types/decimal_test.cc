/*
 * Checks parsing, plain text, ordering, arithmetic and digit counts of Decimal. The hand-written
 * cases aim at edges such as leading zeros, negative zero, opposite signs and values longer than
 * 38 digits. A table of generated cases then compares every operation with precomputed answers,
 * and also holds the separate number-text functions to the same canonical text and order.
 */
#include "engine/types/decimal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/types/number.h"

namespace tessaloy::types {
namespace {

// A failed parse is recorded as a test failure and zero is returned, so the remaining checks in
// the calling test still run.
Decimal d(std::string_view text) {
  auto r = Decimal::parse(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Decimal();
}

TEST(Decimal, ParseAndPlainText) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"}, {"-0", "0"}, {"0.000", "0"}, {"025", "25"}, {"0025.500", "25.5"},
           {"1E+3", "1000"}, {"1e-3", "0.001"}, {"-12.50", "-12.5"}, {"+7", "7"}, {".5", "0.5"},
           {"5.", "5"}, {"123456789012345678901234567890123456789012", "123456789012345678901234567890123456789012"},
       }) {
    EXPECT_EQ(d(in).to_plain_string(), out) << in;
  }
}

TEST(Decimal, ParseErrors) {
  EXPECT_EQ(Decimal::parse("").error(), "Failed to parse empty string");
  // These fail at different steps: "." has no digits, "1e" and "1e+" end before an exponent digit,
  // "1 " stops where only an exponent may follow, and "1e5-3" breaks off inside the exponent.
  for (std::string bad : {"abc", "1.2.3", "1e", "1e+", "--1", " 1", "1 ", ".", "1e5-3"})
    EXPECT_EQ(Decimal::parse(bad).error(), "invalid digit found in string") << bad;
  EXPECT_EQ(Decimal::parse("1e99999999999").error(), "exponent out of range");
}

TEST(Decimal, CompareIsExact) {
  EXPECT_EQ(d("1"), d("1.0"));
  // 10 with exponent -1 normalises to 1 with exponent 0, the same fields as "1".
  EXPECT_EQ(d("1"), d("10E-1"));
  EXPECT_EQ(d("-0"), d("0"));
  EXPECT_LT(d("-10"), d("-1.5"));
  // Both have leading position 1, so this reaches the aligned comparison, 15 against 10, and then
  // the reversal for negatives.
  EXPECT_LT(d("-1.5"), d("-1"));
  EXPECT_LT(d("-1"), d("0"));
  EXPECT_LT(d("0"), d("1e-130"));
  EXPECT_LT(d("1.5"), d("10"));
  // Differ only in the 38th digit.
  EXPECT_LT(d("1.0000000000000000000000000000000000001"), d("1.0000000000000000000000000000000000002"));
  // Both leading digits stand at position 126, so the size of the exponents alone cannot decide
  // the order.
  EXPECT_GT(d("9.9999999999999999999999999999999999999E+125"), d("1e125"));
}

TEST(Decimal, AddAndSubtractKeepEveryDigit) {
  EXPECT_EQ((d("1.5") + d("1.5")).to_plain_string(), "3");
  EXPECT_EQ((d("10") - d("0.25")).to_plain_string(), "9.75");
  // Full cancellation must give plain zero with no sign.
  EXPECT_EQ((d("5") - d("5")).to_plain_string(), "0");
  EXPECT_EQ((d("-1") + d("0.5")).to_plain_string(), "-0.5");
  // Aligning to exponent 0 turns 1e40 into a 41-digit coefficient, so the final 1 survives beyond
  // 38 digits.
  EXPECT_EQ((d("1e40") + d("1")).to_plain_string(), "1" + std::string(39, '0') + "1");
  EXPECT_EQ((d("0.1") + d("0.2")), d("0.3"));
  EXPECT_EQ((-d("2")).to_plain_string(), "-2");
  // This magnitude is one more than the largest signed 64-bit value, so negating it as a signed
  // integer would overflow.
  EXPECT_EQ(Decimal::from_int(std::numeric_limits<std::int64_t>::min()).to_plain_string(), "-9223372036854775808");
}

}  // namespace
}  // namespace tessaloy::types

// Cases computed by Python's decimal module (testdata/gen_decimal_cases.py): order, exact
// sum and difference, and the canonical text of both operands.
namespace tessaloy::types {
namespace {

TEST(Decimal, AgreesWithPythonDecimal) {
  // Without the environment variable the path is relative to the working directory, which must
  // then be the source root.
  std::string path = std::string(std::getenv("QUORVANE_SOURCE_DIR") ? std::getenv("QUORVANE_SOURCE_DIR") : ".") + "/engine/types/testdata/decimal_cases.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot open " << path;
  std::string a, b, sum, diff, ca, cb;
  int cmp = 0, lines = 0;
  // Each case is seven fields separated by white space. A field that cannot be read ends the loop
  // early, which the line count at the end detects.
  while (in >> a >> b >> cmp >> sum >> diff >> ca >> cb) {
    ++lines;
    ASSERT_TRUE(validate_dynamo_number(a)) << a;
    ASSERT_TRUE(validate_dynamo_number(b)) << b;
    Decimal da = d(a), db = d(b);
    EXPECT_EQ((da <=> db), (cmp < 0 ? std::strong_ordering::less : cmp > 0 ? std::strong_ordering::greater
                                                                          : std::strong_ordering::equal))
        << a << " " << b;
    EXPECT_EQ((da + db).to_plain_string(), sum) << a << " + " << b;
    EXPECT_EQ((da - db).to_plain_string(), diff) << a << " - " << b;
    EXPECT_EQ(da.to_plain_string(), ca) << a;
    EXPECT_EQ(normalize_dynamo_number(a), ca) << a;
    EXPECT_EQ(normalize_dynamo_number(b), cb) << b;
    // compare promises only the sign of its result, so it is reduced to -1, 0 or 1 before being
    // matched with cmp. The sort texts must order as plain strings exactly as the numbers do.
    int sorted = normalize_number_for_sort(a).compare(normalize_number_for_sort(b));
    EXPECT_EQ((sorted > 0) - (sorted < 0), cmp) << a << " " << b;
  }
  // Without this check an empty or shortened case file would pass.
  EXPECT_EQ(lines, 3000);
}

}  // namespace
}  // namespace tessaloy::types

namespace tessaloy::types {
namespace {

TEST(Decimal, DigitCount) {
  EXPECT_EQ(d("0").digit_count(), 0u);
  EXPECT_EQ(d("9").digit_count(), 1u);
  EXPECT_EQ(d("10").digit_count(), 1u);  // normalised to 1E1
  EXPECT_EQ(d("99").digit_count(), 2u);
  EXPECT_EQ(d("12345678901234567890123456789012345678").digit_count(), 38u);
  EXPECT_EQ(d("99999999999999999999999999999999999999").digit_count(), 38u);
  std::string nines(120, '9');
  // The estimate from the bit length is already right here: 399 bits give 120, and the value is
  // still below 10^120.
  EXPECT_EQ(d(nines).digit_count(), 120u);
  // Here the estimate is one short: 203 bits give 61, and the comparison with 10^61 raises it to
  // 62.
  EXPECT_EQ(d("1" + std::string(60, '0') + "1").digit_count(), 62u);
}

}  // namespace
}  // namespace tessaloy::types
