#include "engine/expressions/reserved.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace tessaloy::expressions::reserved {
namespace {

TEST(ReservedKeywords, ListIsSortedUniqueUpperCase) {
  EXPECT_TRUE(std::is_sorted(RESERVED_KEYWORDS.begin(), RESERVED_KEYWORDS.end()));
  std::set<std::string_view> unique(RESERVED_KEYWORDS.begin(), RESERVED_KEYWORDS.end());
  EXPECT_EQ(unique.size(), 573u);
  EXPECT_EQ(RESERVED_KEYWORDS.front(), "ABORT");
  EXPECT_EQ(RESERVED_KEYWORDS.back(), "ZONE");
  for (std::string_view w : RESERVED_KEYWORDS) {
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        << w;
    EXPECT_TRUE(is_reserved_keyword(w)) << w;
  }
}

struct WordCase {
  std::string word;
  bool reserved;
};

class IsReservedKeyword : public ::testing::TestWithParam<WordCase> {};

TEST_P(IsReservedKeyword, UpperCasesThenLooksUp) {
  EXPECT_EQ(is_reserved_keyword(GetParam().word), GetParam().reserved) << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsReservedKeyword,
    ::testing::Values(
        WordCase{"size", true}, WordCase{"Size", true}, WordCase{"SIZE", true},
        WordCase{"sizes", false}, WordCase{"status", true}, WordCase{"sTaTuS", true},
        WordCase{"list", true}, WordCase{"FLATTERN", true}, WordCase{"inNter", true},
        WordCase{"zone", true}, WordCase{"abort", true}, WordCase{"zones", false},
        WordCase{"price", false}, WordCase{"", false}, WordCase{"_size", false},
        WordCase{"size ", false}, WordCase{"#size", false},
        // Full Unicode upper-casing: these characters upper-case to ASCII letters.
        WordCase{"\xC5\xBFize", true},            // long s: SIZE
        WordCase{"a\xC3\x9F" "ertion", true},      // sharp s: ASSERTION
        WordCase{"\xEF\xAC\x81le", true},          // ligature fi: FILE
        WordCase{"\xC4\xB1" "f", true},            // dotless i: IF
        WordCase{"\xEF\xAC\x86" "ate", true},      // ligature st: STATE
        WordCase{"o\xEF\xAC\x80set", true},        // ligature ff: OFFSET
        // ...and these do not.
        WordCase{"\xC4\xB0" "f", false},           // capital I with dot above
        WordCase{"\xEF\xBD\x93\xEF\xBD\x89\xEF\xBD\x9A\xEF\xBD\x85", false},  // fullwidth size
        WordCase{"\xE2\x84\xAA" "ey", false},      // Kelvin sign is already upper case
        WordCase{"s\xC3\xA9t", false},
        WordCase{"size\xFF", false},               // not UTF-8
        WordCase{std::string("si\0ze", 5), false}));

}  // namespace
}  // namespace tessaloy::expressions::reserved
