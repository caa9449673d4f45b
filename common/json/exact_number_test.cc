/*
 * Checks that numbers neither a 64-bit integer nor a double can hold exactly survive parsing and
 * writing digit for digit, while the others become native numbers.
 */
#include "common/json/exact_number.h"

#include <gtest/gtest.h>

#include "common/json/record.h"
#include "common/json/writer.h"

namespace common::json {
namespace {

TEST(ExactNumber, ATreeKeepsWhatNoNativeNumberHolds) {
  struct Case {
    const char* text;
    const char* written;  // compact form after a read
    bool kept;            // read as its digits
  };
  // The first two lie just outside the 64-bit ranges. 9007199254740993 is 2^53 + 1, which a double
  // would round, yet it is not kept as digits because an integer holds it. A native double loses
  // its spelling, so 1.5e3 comes back as 1500.0.
  const Case cases[] = {
      {"12345678901234567890123", "12345678901234567890123", true},
      {"-9223372036854775809", "-9223372036854775809", true},
      {"18446744073709551615", "18446744073709551615", false},  // u64
      {"9007199254740993", "9007199254740993", false},          // fits 64 bits
      {"3.14159265358979323846", "3.14159265358979323846", true},
      {"0.1", "0.1", false},
      {"1.5e3", "1500.0", false},
      {"1e400", "", false},  // out of range stays an error
      {"100.000000000000000000001", "100.000000000000000000001", true},
      {"-0", "-0.0", false},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    // An empty expected text marks input that must be refused; there is then no value to inspect.
    if (c.written[0] == '\0') {
      EXPECT_FALSE(v.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(is_exact_number(*v), c.kept) << c.text;
    EXPECT_EQ(to_string(*v), c.written) << c.text;
  }
}

TEST(ExactNumber, FromTextPicksTheMostExactForm) {
  EXPECT_TRUE(number_from_text("42")->is_number_unsigned());
  EXPECT_TRUE(number_from_text("-42")->is_number_integer());
  EXPECT_TRUE(number_from_text("2.5")->is_number_float());
  EXPECT_EQ(exact_number_text(*number_from_text("12345678901234567890123")), "12345678901234567890123");
  EXPECT_FALSE(number_from_text("abc").has_value());
  // Decimal value counts, not spelling: the trailing zero of 0.10 changes nothing, while digits
  // beyond 3.141592653589793 do.
  EXPECT_TRUE(f64_holds("1500", 1500.0));
  EXPECT_TRUE(f64_holds("0.10", 0.1));
  EXPECT_FALSE(f64_holds("3.141592653589793238", 3.141592653589793));
}

TEST(ExactNumber, NestedInsideDocumentsAndPrettyOutput) {
  auto v = parse(R"({"a":[1,12345678901234567890123,{"b":0.30000000000000000000001}]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(*v), R"({"a":[1,12345678901234567890123,{"b":0.30000000000000000000001}]})");
  EXPECT_NE(to_string_pretty(*v).find("12345678901234567890123"), std::string::npos);
}

}  // namespace
}  // namespace common::json
