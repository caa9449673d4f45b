#include "common/encoding/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using common::encoding::decode;
using common::encoding::encode;

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, plus bytes that use "+", "/" and the high bit.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff", 2), "+/8="},
    {std::string("\x00", 1), "AA=="},
    {std::string("\x00\x00\x00", 3), "AAAA"},
    {std::string("\xff\xff\xff", 3), "////"},
};

TEST(Base64, EncodesAndDecodesVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(encode(v.bytes), v.text);
    auto r = decode(v.text);
    ASSERT_TRUE(r.ok()) << v.text << ": " << r.error();
    EXPECT_EQ(*r, v.bytes) << v.text;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len <= all.size(); ++len) {
    std::string bytes = all.substr(all.size() - len);  // end with 0xFF: exercises high bits
    auto r = decode(encode(bytes));
    ASSERT_TRUE(r.ok()) << len << ": " << r.error();
    EXPECT_EQ(*r, bytes) << len;
  }
}

struct Fault {
  std::string text;
  std::string error;
};

// One row per fault, and rows with several faults where the first reported is fixed.
const Fault kFaults[] = {
    // symbols outside the alphabet
    {"Zm-v", "Invalid symbol 45, offset 2."},
    {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
    {"Zm 9v", "Invalid symbol 32, offset 2."},
    {"Zm9v\n", "Invalid symbol 10, offset 4."},
    {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
    {"Zm9vYg\n", "Invalid symbol 10, offset 6."},
    {" Zm9v", "Invalid symbol 32, offset 0."},
    {"A\n", "Invalid symbol 10, offset 1."},
    {"!", "Invalid symbol 33, offset 0."},
    {"\xc3\xa9" "AA", "Invalid symbol 195, offset 0."},
    {std::string("AA\0A", 4), "Invalid symbol 0, offset 2."},
    {"Zm9v_w==", "Invalid symbol 95, offset 4."},
    // misplaced padding
    {"=", "Invalid symbol 61, offset 0."},
    {"====", "Invalid symbol 61, offset 0."},
    {"Z===", "Invalid symbol 61, offset 1."},
    {"Zg==Zg==", "Invalid symbol 61, offset 2."},
    {"Zg=a", "Invalid symbol 61, offset 2."},
    {"Zg===", "Invalid symbol 61, offset 2."},
    {"Zm9v====", "Invalid symbol 61, offset 4."},
    {"Zm9v=", "Invalid symbol 61, offset 4."},
    // a final group of one symbol
    {"Z", "Invalid input length: 1"},
    {"Zm9vY", "Invalid input length: 5"},
    {"Zm9vYmFyZ", "Invalid input length: 9"},
    // missing or short padding
    {"Zg", "Invalid padding"},
    {"Zg=", "Invalid padding"},
    {"Zm8", "Invalid padding"},
    {"Zm9vYg", "Invalid padding"},
    {"Zm9vYg=", "Invalid padding"},
    // non-zero unused bits
    {"Zh==", "Invalid last symbol 104, offset 1."},
    {"Zm9=", "Invalid last symbol 57, offset 2."},
    {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
    {"//==", "Invalid last symbol 47, offset 1."},
    // several faults: the order of checks decides
    {"!AAA\n", "Invalid symbol 10, offset 4."},   // trailing stray byte first
    {"!AAAA", "Invalid symbol 33, offset 0."},    // then the body, in order
    {"AAA!A", "Invalid symbol 33, offset 3."},
    {"Zh", "Invalid padding"},                    // padding before unused bits
    {"Z!", "Invalid symbol 33, offset 1."},       // symbols before padding
    {"Zg=!", "Invalid symbol 61, offset 2."},     // misplaced "=" before what follows it
};

TEST(Base64, ReportsTheFirstFault) {
  for (const auto& f : kFaults) {
    auto r = decode(f.text);
    ASSERT_FALSE(r.ok()) << "accepted: " << f.text;
    EXPECT_EQ(r.error(), f.error) << f.text;
  }
}

TEST(Base64, LargeInputRoundTrips) {
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
  std::string text = encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  auto r = decode(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, bytes);
  text[77777] = '*';
  auto bad = decode(text);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid symbol 42, offset 77777.");
}

}  // namespace
