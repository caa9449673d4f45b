/*
 * Pins the behaviour of the set helpers: equality of number sets, reading members as decimals, and
 * removing or adding members. Equality cases compare by numeric value, while removal and addition
 * compare exact texts, so 1 and 1.0 are equal in the first group and distinct in the other. Tables
 * hold the small cases, and loops build operands large enough to leave the linear search for the
 * hash set.
 */
#include "engine/expressions/value_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaloy::expressions {
namespace {

using Strings = AttributeValue::Strings;

struct NsCase {
  Strings left;
  Strings right;
  // Empty when a member of either set does not read as a number, an outcome kept apart from false.
  std::optional<bool> equal;
};

class NumberSetsEqual : public ::testing::TestWithParam<NsCase> {};

TEST_P(NumberSetsEqual, ComparesExactValuesInAnyOrder) {
  EXPECT_EQ(number_sets_equal(GetParam().left, GetParam().right), GetParam().equal);
  // The swapped call checks symmetry, and it moves an unreadable member to the other operand,
  // where a separate parse has to catch it.
  EXPECT_EQ(number_sets_equal(GetParam().right, GetParam().left), GetParam().equal);
}

// In the zero case both sets hold two members that sort to two equal zeros, so they match although
// the texts differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberSetsEqual,
    ::testing::Values(
        NsCase{{"1", "2"}, {"2.0", "1"}, true},
        NsCase{{"1", "2"}, {"1", "3"}, false},
        NsCase{{"100", "-0.5"}, {"1E2", "-5e-1"}, true},
        NsCase{{"0", "-0"}, {"0.000", "0"}, true},
        // Beyond the precision of a double: still different numbers.
        NsCase{{"12345678901234567890"}, {"12345678901234567891"}, false},
        NsCase{{"0.12345678901234567890123456789012345678"},
               {"0.12345678901234567890123456789012345679"}, false},
        NsCase{{"12345678901234567890"}, {"1.2345678901234567890E19"}, true},
        NsCase{{"1", "2"}, {"1"}, false},
        NsCase{{}, {}, true},
        // A member that does not read: no result (the comparison is false).
        NsCase{{"1", "x"}, {"1", "2"}, std::nullopt},
        NsCase{{" 1"}, {"1"}, std::nullopt}));

TEST(NumberSetMembersAsNumbers, KeepsOrderAndRefusesNonNumbers) {
  auto numbers = number_set_members_as_numbers({"3", "1.50", "-2"});
  ASSERT_TRUE(numbers.has_value());
  ASSERT_EQ(numbers->size(), 3u);
  EXPECT_EQ((*numbers)[0].to_plain_string(), "3");
  // The trailing zero of 1.50 is gone because the decimal, not the source text, is printed.
  EXPECT_EQ((*numbers)[1].to_plain_string(), "1.5");
  EXPECT_EQ((*numbers)[2].to_plain_string(), "-2");
  // One unreadable member discards the whole result, even though 1 had already been parsed.
  EXPECT_FALSE(number_set_members_as_numbers({"1", ""}).has_value());
}

struct RemoveMembersCase {
  Strings members;
  Strings remove;
  Strings expected;
};

class RemoveSetMembers : public ::testing::TestWithParam<RemoveMembersCase> {};

TEST_P(RemoveSetMembers, DropsExactMatchesKeepingOrder) {
  Strings members = GetParam().members;
  remove_set_members(members, GetParam().remove);
  EXPECT_EQ(members, GetParam().expected);
}

// The binary cases give the length explicitly, since a plain literal would end at its leading zero
// byte and leave both members empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveSetMembers,
    ::testing::Values(RemoveMembersCase{{"a", "b", "c", "d"}, {"c", "a"}, {"b", "d"}},
                      RemoveMembersCase{{"a", "b"}, {"b", "a"}, {}},
                      RemoveMembersCase{{"1"}, {"1.0"}, {"1"}},  // numbers compared as texts
                      RemoveMembersCase{{"a"}, {}, {"a"}},
                      RemoveMembersCase{{}, {"a"}, {}},
                      RemoveMembersCase{{std::string("\0\x01", 2), std::string("\0\x02", 2)},
                                 {std::string("\0\x02", 2)},
                                 {std::string("\0\x01", 2)}}));

// The operand gets the 67 multiples of 3 below 200 plus one absent member, 68 in all and past the
// limit of 16, so the hash set does the lookups.
TEST(RemoveSetMembers, LargeOperandSameResult) {
  Strings members, remove, expected;
  for (int k = 0; k < 200; ++k) {
    members.push_back("m" + std::to_string(k));
    if (k % 3 == 0) {
      remove.push_back("m" + std::to_string(k));
    } else {
      expected.push_back("m" + std::to_string(k));
    }
  }
  remove.push_back("not-there");
  remove_set_members(members, remove);
  EXPECT_EQ(members, expected);
}

}  // namespace
}  // namespace tessaloy::expressions

namespace tessaloy::expressions {
namespace {

// Small and large operands (the two ways of looking members up) give the same union: the
// stored members first in their order, then the new ones in the operand's order, each once.
TEST(AddSetMembers, UnionKeepsOrderAndTakesEachMemberOnce) {
  // The operands come to 7, 26, 28 and 752 members, so only size 3 takes the linear search.
  for (int size : {3, 16, 17, 500}) {
    AttributeValue::Strings members, add, expected;
    for (int k = 0; k < size; ++k) members.push_back("m" + std::to_string(k));
    expected = members;
    for (int k = size / 2; k < size * 2; ++k) {
      add.push_back("m" + std::to_string(k));
      if (k >= size) expected.push_back("m" + std::to_string(k));
    }
    add.push_back("m" + std::to_string(size));  // twice in the operand
    add.push_back(std::string("long member text beyond any short-string buffer ") + std::to_string(size));
    // Copied before the call below, which moves the texts out of the operand.
    expected.push_back(add.back());
    add_set_members(members, std::move(add));
    EXPECT_EQ(members, expected) << size;
  }
  AttributeValue::Strings numbers{"1"};
  add_set_members(numbers, {"1.0", "1"});  // compared as texts, as DELETE does
  EXPECT_EQ(numbers, (AttributeValue::Strings{"1", "1.0"}));
}

}  // namespace
}  // namespace tessaloy::expressions
