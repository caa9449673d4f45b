/*
 * Checks how partition key values turn into hash prefixes, from the bytes fed to the digest up to
 * the six hex digits. Number texts are compared byte by byte in encoded form, while the digest
 * tests compare prefixes with each other, so no expected digest is written out here.
 */
#include "engine/storage/hash_prefix.h"

#include <gtest/gtest.h>

namespace tessaloy::storage {
namespace {

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a plain char may be signed, and a byte such as 0xC1 would then give
  // a negative index into d.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(HashPrefix, NumberKeyBytes) {
  struct Case {
    const char* number;
    const char* bytes;
  };
  // Worked case 123.45: the exponent is 3, odd, so the digits become 012345 and the first byte is
  // (3 + 1) / 2 + 192 = 0xC2; the pairs 01, 23 and 45 each gain 1, giving 02 18 2E. For -1 the
  // values are mirrored: 255 - 193 = 0x3E, 101 - 1 = 0x64, then the end byte 0x66.
  for (const Case& c : {Case{"1", "C1 02"}, Case{"10", "C1 0B"}, Case{"100", "C2 02"},
                        Case{"0.5", "C0 33"}, Case{"0.05", "C0 06"}, Case{"123.45", "C2 02 18 2E"},
                        Case{"-1", "3E 64 66"}, Case{"0", "80"}, Case{"-0", "80"},
                        Case{"0.000", "80"}, Case{"", "80"}, Case{"abc", "80"},
                        Case{"1.5", "C1 02 33"}, Case{"-1.5", "3E 64 33 66"},
                        Case{" 1 ", "C1 02"}, Case{"10E-1", "C1 02"}, Case{"1.50", "C1 02 33"},
                        Case{"15E-1", "C1 02 33"}}) {
    EXPECT_EQ(hex(number_key_bytes(c.number)), c.bytes) << c.number;
  }
}

TEST(HashPrefix, LongNegativeNumbersEndMarkerDependsOnPairCount) {
  // 38 digits, even exponent: 19 pairs, end byte 66.
  std::string even = number_key_bytes("-12345678901234567890123456789012345678");
  EXPECT_EQ(even.size(), 1u + 19u + 1u);
  EXPECT_EQ(static_cast<unsigned char>(even.back()), 0x66);
  // 38 digits, odd exponent: a leading 0 digit makes 20 pairs and no end byte.
  std::string odd = number_key_bytes("-1234567890123456789012345678901234567.8");
  EXPECT_EQ(odd.size(), 1u + 20u);
}

TEST(HashPrefix, EqualNumbersAndKindsHashAlike) {
  auto n = [](const char* t) { return compute_hash_prefix(AttributeValue::n(t)); };
  EXPECT_EQ(n("1"), n("1.0"));
  EXPECT_EQ(n("1"), n("10E-1"));
  EXPECT_EQ(n("1"), n(" 1 "));
  EXPECT_NE(n("1"), n("2"));
  EXPECT_EQ(n("0"), n("-0"));
  EXPECT_EQ(n("0"), hash_prefix_of_bytes(std::string(1, '\x80')));
  // The kind is not part of the input.
  EXPECT_EQ(compute_hash_prefix(AttributeValue::s("abc")),
            compute_hash_prefix(AttributeValue::b("abc")));
  // Both hash the constant alone: the empty text adds no bytes, and a boolean takes the branch
  // that hashes none.
  EXPECT_EQ(compute_hash_prefix(AttributeValue::s("")),
            compute_hash_prefix(AttributeValue::boolean(true)));
  for (const auto& v : {AttributeValue::s(""), AttributeValue::b(""), AttributeValue::s("x"),
                        AttributeValue::null()}) {
    std::string p = compute_hash_prefix(v);
    EXPECT_EQ(p.size(), 6u);
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(HashPrefix, FromKeyStrings) {
  EXPECT_EQ(hash_prefix_of_key_string("S:abc"), compute_hash_prefix(AttributeValue::s("abc")));
  EXPECT_EQ(hash_prefix_of_key_string("B:616263"), compute_hash_prefix(AttributeValue::s("abc")));
  // Half a byte cannot be decoded, so an odd count of hex digits gives no prefix.
  EXPECT_EQ(hash_prefix_of_key_string("B:6"), std::nullopt);
  EXPECT_EQ(hash_prefix_of_key_string("N:whatever"), std::nullopt);
}

}  // namespace
}  // namespace tessaloy::storage
